// The plugins panel: every plugin with its switch, readiness and model
// state, the two engine status records, stopping a running plugin and
// opening an installed plugin's folder.
#include <filesystem>
#include <string>

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/dispatcher.h"
#include "komut/eklenti/handlers.h"
#include "makine/coverage.h"
#include "makine/gates.h"
#include "makine/models.h"
#include "platform/desktop_open.h"
#include "plugin/cancel_requests.h"
#include "plugin/engine_status.h"
#include "plugin/store.h"
#include "runtime/error_text.h"
#include "surec/programs.h"

namespace corvak::komut::eklenti {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

// Decimal megabytes, the same unit the download command uses when it turns a model's size into
// bytes.
constexpr std::uint64_t kMB = 1'000'000;
// speech model 574, voice-activity model 3, speech encoder 1173, visual model 1000.
constexpr std::uint64_t kFixedSenseMB = 574 + 3 + 1173 + 1000;

// Rounds up so that a small remainder still shows: 0 bytes give 0, 1 byte gives 1, 1,000,000 give
// 1 and 1,000,001 give 2.
std::uint64_t mb_rounded_up(std::uint64_t bytes) { return (bytes + kMB - 1) / kMB; }

// The error_code overload answers false for a missing or unreadable path where the other one could
// throw.
bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The expected size comes from the digest table, looked up by URL. A source without an entry there
// is a programming error and throws, so a new source needs its table entry as well.
std::uint64_t expected_size(const makine::ModelSource& source) {
  const auto facts = makine::model_source_digest(source.url);
  if (!facts) throw std::logic_error("sabit E5 dosyası tabloda olmalı");
  return facts->size;
}

// What the complete set of analysis models takes, or what is still missing.
std::uint64_t sense_download_mb() {
  // Two different figures come out of this function. With all models ready it is the full size,
  // 2750 MB plus the text model files, and not zero; otherwise it is only what is still to be
  // fetched.
  const auto sources = makine::text_model_sources(makine::text_model_dir());
  if (makine::analysis_models_ready()) {
    makine::wait_speech_model_lock();
    makine::wait_visual_model_lock();
    std::uint64_t bytes = 0;
    // Bytes are summed first and rounded once. Three files of 400,000 bytes count as 2 MB, where
    // rounding each would give 3.
    for (const auto& source : sources) bytes += expected_size(source);
    return kFixedSenseMB + mb_rounded_up(bytes);
  }
  std::uint64_t mb = 0;
  makine::wait_speech_model_lock();
  if (!makine::speech_model_ready()) mb += 574;
  if (!regular_file(makine::vad_model_path())) mb += 3;
  // Linux builds of the speech helper have no separate encoder that could be
  // complete, so its share is always counted as still to come.
  mb += 1173;
  if (!makine::visual_model_ready()) {
    makine::wait_visual_model_lock();
    mb += 1000;
  }
  std::uint64_t missing = 0;
  for (const auto& source : sources) {
    const std::uint64_t size = expected_size(source);
    std::error_code ec;
    // A file counts as complete only at exactly the expected size. One of another size falls
    // through to the partial file check and is counted as missing.
    if (regular_file(source.hedef) && fs::file_size(source.hedef, ec) == size && !ec) continue;
    // The suffix is added to the full name and does not replace the extension: "a.bin" becomes
    // "a.bin.indiriliyor".
    const fs::path partial = source.hedef.string() + ".indiriliyor";
    if (regular_file(partial)) {
      // Only the rest of a partial file is counted: 400 of 1000 bytes leave 600. If its size
      // cannot be read, the whole file counts. The `have < size` test keeps the unsigned
      // subtraction from wrapping when the partial file is as large as expected or larger.
      const auto have = fs::file_size(partial, ec);
      if (ec)
        missing += size;
      else if (have < size)
        missing += size - have;
    } else {
      missing += size;
    }
  }
  return mb + mb_rounded_up(missing);
}

// `id` is only a view; the rows are built from string literals, which outlive them.
struct BuiltinRow {
  std::string_view id;
  std::vector<std::string> enables;
};

// The defaults describe a plugin without models or a helper program: nothing to fetch and ready to
// use. Rows such as "recall" or "link" keep them, while the three branches replace them with real
// checks.
ordered builtin_entry(db::Connection& db, const BuiltinRow& row, std::uint64_t sense_mb) {
  bool has_models = false, model_ready = true, runtime_available = true;
  std::error_code ec;
  if (row.id == "speech") {
    has_models = true;
    // Speech needs two files: the speech model and the voice-activity model. Either one missing
    // makes the row "missing".
    model_ready = makine::speech_model_ready() && fs::is_regular_file(makine::vad_model_path(), ec);
    runtime_available = makine::find_whisper_program().has_value();
  } else if (row.id == "visual") {
    has_models = true;
    model_ready = makine::visual_model_ready();
    runtime_available = embedder_program_path().has_value();
  } else if (row.id == "text") {
    // Here one helper program decides both flags. `has_models` stays false, so the model status
    // reads "none" even when the helper is absent.
    model_ready = runtime_available = regular_file(resolve_helper_program("corvak-ocr"));
  }
  ordered e;
  e["id"] = row.id;
  // Built-in rows carry a key such as "plugin.speech.name" here, while installed plugins carry the
  // name from their own definition.
  e["name"] = "plugin." + std::string(row.id) + ".name";
  e["kind"] = "builtin";
  e["enables"] = row.enables;
  e["scopes"] = ordered::array();
  e["needs"] = ordered::array();
  e["installed"] = true;
  e["enabled"] = makine::plugin_enabled(db, row.id);
  e["runnable"] = false;
  e["has_command"] = false;
  e["has_models"] = has_models;
  e["has_model_choice"] = false;
  e["model_required"] = has_models;
  e["model_ready"] = model_ready;
  e["model_selected"] = false;
  // `model_ready` is true by default for rows without models, so `has_models` must be tested too
  // or they would claim a model file.
  e["model_file_present"] = has_models && model_ready;
  e["model_status"] = !has_models ? "none" : model_ready ? "ready" : "missing";
  e["runtime_available"] = runtime_available;
  if (row.id == "speech") {
    makine::wait_speech_model_lock();
    // The sum of 574, 3 and 1173 from the fixed sizes above; a change there has to be repeated
    // here.
    e["download_mb"] = 1750;
  } else if (row.id == "visual") {
    makine::wait_visual_model_lock();
    e["download_mb"] = 1000;
  }
  // These three rows share one set of analysis models, so they report the same readiness and the
  // same remaining size.
  if (row.id == "speech" || row.id == "visual" || row.id == "text") {
    e["sense_model_ready"] = makine::analysis_models_ready();
    e["sense_download_mb"] = sense_mb;
  }
  return e;
}

// Optional members are left out of the object when they have no value, so a reader must expect
// absent keys and not nulls. The readiness is evaluated once and all state fields come from that
// one result.
ordered installed_entry(db::Connection& db, const plugin::KuruluEklenti& p) {
  const auto r = plugin::evaluate_plugin_readiness(db, p);
  const auto& t = p.tanim;
  ordered e;
  e["id"] = t.id;
  e["name"] = t.name;
  e["version"] = t.version;
  e["kind"] = "external";
  e["enables"] = t.enables;
  e["scopes"] = t.scopes;
  e["needs"] = t.needs;
  e["installed"] = true;
  e["enabled"] = true;
  if (t.description) e["description"] = *t.description;
  if (t.author) e["author"] = *t.author;
  e["runnable"] = r.runnable;
  e["has_command"] = r.has_command;
  e["has_models"] = r.has_models;
  // True only from two models on. A plugin with a single model can have `has_models` set and still
  // offer no choice.
  e["has_model_choice"] = t.models.size() > 1;
  e["model_required"] = r.model_required;
  e["model_ready"] = r.model_ready;
  e["model_selected"] = r.model_selected;
  e["model_file_present"] = r.model_file_present;
  e["model_status"] = r.model_status;
  e["runtime_available"] = r.runtime_available;
  if (r.reason) e["reason"] = *r.reason;
  if (r.selected_model) e["selected_model"] = *r.selected_model;
  return e;
}

}  // namespace

app::CommandResult cmd_plugin_catalog(const app::CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> app::CommandResult {
    // Worked out once for the whole list, because it checks files on disk and the same figure goes
    // into three rows.
    const std::uint64_t sense_mb = sense_download_mb();
    const BuiltinRow builtins[] = {
        {"speech", {"search_speech"}},
        {"visual", {"search_visual", "similar_clips", "match_moment"}},
        {"text", {"search_text"}},
        {"recall", {}},
        {"link", {}},
        {"go", {}},
        {"proof", {}},
    };
    ordered out = ordered::array();
    // Built-in rows come first, in table order, followed by the installed plugins in the order the
    // store lists them.
    for (const auto& row : builtins) out.push_back(builtin_entry(db, row, sense_mb));
    for (const auto& installed : plugin::list_installed_plugins())
      out.push_back(installed_entry(db, installed));
    return out;
  });
}

app::CommandResult cmd_plugins_status(const app::CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  auto engines = plugin::builtin_engines(**state);
  if (!engines) return std::unexpected(engines.error());
  ordered out = ordered::array();
  for (const auto& engine : *engines) {
    ordered e;
    e["id"] = engine.id;
    e["name"] = engine.name;
    e["purpose"] = engine.purpose;
    e["engine"] = engine.engine;
    e["model"] = engine.model;
    e["ready"] = engine.ready;
    // Unlike the optional members of the catalogue rows, `hint` is always present and is null when
    // empty. Both arms are wrapped in `ordered` because the conditional needs one common type.
    e["hint"] = engine.hint ? ordered(*engine.hint) : ordered(nullptr);
    e["produced"] = engine.produced;
    e["enables"] = engine.enables;
    out.push_back(std::move(e));
  }
  return out;
}

app::CommandResult cmd_plugin_cancel(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::string>(call, "id"));
  // The request is passed on by id and the answer is null in every case, so the caller does not
  // learn here whether something was running.
  plugin::plugin_cancel(id);
  return nullptr;
}

app::CommandResult cmd_plugin_reveal_folder(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::string>(call, "id"));
  // The id is only compared with the listed plugins; the folder that gets opened comes from the
  // matching entry and is never built from the argument.
  for (const auto& installed : plugin::list_installed_plugins()) {
    if (installed.tanim.id != id) continue;
    std::error_code ec;
    if (!fs::is_directory(installed.dir, ec))
      return std::unexpected(error_key_message("error.backend.plugin_folder_missing"));
    // The opener is started by its absolute path, never looked up on PATH.
    if (auto failed = open_with_desktop(installed.dir)) return std::unexpected(*failed);
    return nullptr;
  }
  return std::unexpected(std::string("Eklenti kurulu değil."));
}

}  // namespace corvak::komut::eklenti
