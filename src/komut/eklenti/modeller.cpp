// The model files of plugins: listing, choosing, removing and downloading
// them over HTTPS into the plugin's folder, and pausing a download.
#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/dispatcher.h"
#include "app/on_blocking.h"
#include "db/settings.h"
#include "indirme/indirme.h"
#include "komut/eklenti/handlers.h"
#include "makine/image_engine.h"
#include "makine/models.h"
#include "makine/progress.h"
#include "platform/download_space.h"
#include "platform/path_queries.h"
#include "plugin/store.h"
#include "runtime/error_text.h"

namespace corvak::komut::eklenti {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

constexpr std::string_view kNotInstalled = "Eklenti kurulu değil.";
constexpr std::string_view kSpeechModel = "turbo";
constexpr std::string_view kVisualModel = "siglip2-base-p16-384";

// These ids are handled apart from installed plugins throughout this file. The other built-in rows
// of the catalogue are not included and go through the normal lookup.
bool sense_builtin(std::string_view id) { return id == "speech" || id == "visual" || id == "text"; }

app::CommandResult refuse_key(std::string_view key) {
  return std::unexpected(error_key_message(key));
}

// The match is moved out of the temporary list, so the returned entry owns its data and outlives
// the loop. Empty means no installed plugin has that id.
std::optional<plugin::KuruluEklenti> installed(std::string_view id) {
  for (auto& p : plugin::list_installed_plugins())
    if (p.tanim.id == id) return std::move(p);
  return std::nullopt;
}

std::optional<plugin::ModelSecenegi> option_of(const plugin::KuruluEklenti& p,
                                               std::string_view model) {
  for (auto& option : plugin::plugin_model_options(p.tanim))
    if (option.id == model) return std::move(option);
  return std::nullopt;
}

// Owns copies of all three parts, so a path can be used together with the plugin and option it was
// derived from without keeping any list alive.
struct ModelFile {
  plugin::KuruluEklenti plugin;
  plugin::ModelSecenegi option;
  fs::path path;
};

// The plugin's model and its file; the error text for a plugin that is
// missing or built in, and the given ones for an unknown model or a file
// name that is not valid.
std::expected<ModelFile, std::string> find_model_file(std::string_view id, std::string_view model,
                                                      std::string unknown_model,
                                                      std::string bad_file_name) {
  // The checks run from the outside in: built-in, plugin, model, file name. The first that fails
  // decides the error text.
  if (sense_builtin(id))
    return std::unexpected(error_key_message("error.backend.plugin_model_missing"));
  auto p = installed(id);
  if (!p) return std::unexpected(error_key_message("error.backend.plugin_missing"));
  auto option = option_of(*p, model);
  if (!option) return std::unexpected(std::move(unknown_model));
  auto path = plugin::plugin_model_path(*p, *option);
  if (!path) return std::unexpected(std::move(bad_file_name));
  return ModelFile{std::move(*p), std::move(*option), std::move(*path)};
}

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Does nothing for any model other than the built-in speech one.
void reset_speech_model_state(std::string_view model) {
  if (model == kSpeechModel) makine::wait_speech_model_lock();
}

// The next visual request starts a new engine with the chosen model.
void reset_visual_model_state(std::string_view model) {
  if (model != kVisualModel) return;
  // The model lock is waited for before the engine is stopped; keep this order.
  makine::wait_visual_model_lock();
  makine::stop_image_engine(false);
}

}  // namespace

app::CommandResult cmd_plugin_models(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::string>(call, "id"));
  // Built-ins answer with an empty list and not with an error, unlike an id that is not installed.
  if (sense_builtin(id)) return ordered::array();
  const auto p = installed(id);
  if (!p) return std::unexpected(std::string(kNotInstalled));
  std::optional<plugin::ModelSecenegi> chosen;
  // Only the chosen model is read inside the catalogue callback. The file checks for the rows run
  // after it has returned.
  auto looked = app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    chosen = plugin::selected_plugin_model(db, *p);
    return nullptr;
  });
  if (!looked) return looked;
  ordered rows = ordered::array();
  for (const auto& option : plugin::plugin_model_options(p->tanim)) {
    const auto path = plugin::plugin_model_path(*p, option);
    ordered row;
    row["id"] = option.id;
    row["label"] = option.label;
    row["size_mb"] = option.size_mb;
    row["ram_gb"] = option.ram_gb;
    row["does"] = option.does;
    // An invalid file name gives no path; the row is still listed, just as not installed.
    row["installed"] = path && regular_file(*path);
    // With no model chosen, every row gets false.
    row["selected"] = chosen && chosen->id == option.id;
    row["downloadable"] = option.url.has_value();
    rows.push_back(std::move(row));
  }
  return rows;
}

app::CommandResult cmd_plugin_select_model(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::string>(call, "id"));
  CORVAK_ARG(model, app::read_arg<std::string>(call, "model"));
  // Speech and visual accept exactly one model each and store it under their own setting,
  // "speech.quality" or "search.quality". "text" passes this test but matches neither branch, so
  // any model is refused for it.
  if (sense_builtin(id)) {
    return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
      if (id == "speech" && model == kSpeechModel) {
        reset_speech_model_state(model);
        if (auto done = db::write_setting(db, "speech.quality", model); !done)
          return std::unexpected(done.error().message);
        return nullptr;
      }
      if (id == "visual" && model == kVisualModel) {
        reset_visual_model_state(model);
        if (auto done = db::write_setting(db, "search.quality", model); !done)
          return std::unexpected(done.error().message);
        return nullptr;
      }
      return refuse_key("error.backend.plugin_model_missing");
    });
  }
  const auto p = installed(id);
  if (!p) return std::unexpected(std::string(kNotInstalled));
  // The model must be among the plugin's options before it is stored, so the setting cannot be
  // given an unknown name here.
  if (!option_of(*p, model)) return refuse_key("error.backend.plugin_model_missing");
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    // For a plugin "abc" the key is "plugin.abc.model". It lies under the prefix "plugin.abc."
    // that uninstalling clears, so the choice goes away with the plugin.
    if (auto done = db::write_setting(db, "plugin." + id + ".model", model); !done)
      return std::unexpected(done.error().message);
    return nullptr;
  });
}

app::CommandResult cmd_plugin_remove_model(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::string>(call, "id"));
  CORVAK_ARG(model, app::read_arg<std::string>(call, "model"));
  const auto file =
      find_model_file(id, model, "Bu eklentide öyle bir model yok.", "Model dosya adı geçersiz.");
  if (!file) return std::unexpected(file.error());
  std::error_code ec;
  const auto status = fs::status(file->path, ec);
  // A file that is not there counts as removed, so repeating the command succeeds.
  if (!fs::exists(status)) return nullptr;
  // Needed because fs::remove would also delete an empty directory.
  if (!fs::is_regular_file(status))
    return std::unexpected(std::string("Model yolu geçerli bir dosya değil."));
  // False without an error code means the file vanished after the check above, which is the wanted
  // result; only a real error is reported.
  if (!fs::remove(file->path, ec) && ec) return std::unexpected(ec.message());
  return nullptr;
}

app::CommandResult cmd_plugin_download_model(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::string>(call, "id"));
  CORVAK_ARG(model, app::read_arg<std::string>(call, "model"));
  // Here an unknown model and an invalid file name share one message, while removal tells them
  // apart.
  const std::string missing = error_key_message("error.backend.plugin_model_missing");
  const auto file = find_model_file(id, model, missing, missing);
  if (!file) return std::unexpected(file.error());
  const plugin::ModelSecenegi* option = &file->option;
  const fs::path* path = &file->path;
  // A file already in place ends the command successfully before the URL and the disk space are
  // looked at. Only its presence is tested, not its size.
  if (regular_file(*path)) return nullptr;
  if (!option->url) return refuse_key("error.backend.model_url_missing");
  // Model files come over HTTPS only: the scheme is checked exactly.
  if (option->url->size() < 8 || !option->url->starts_with("https://"))
    return refuse_key("error.backend.model_url_invalid");
  // Zero means there is no size to compare with, so only the general check of the data volume is
  // made. Otherwise megabytes become bytes, 574 giving 574,000,000. The two checks answer in
  // opposite ways: the first returns a value when it refuses, the second when it accepts.
  if (option->size_mb == 0) {
    if (auto refused = check_data_volume_space()) return std::unexpected(*refused);
  } else if (auto space = check_download_space(option->size_mb * 1'000'000); !space) {
    return std::unexpected(space.error());
  }
  // For plugin "abc" and model "small" this is "plugin:abc:small". The same id goes to the
  // downloader and to the progress reports, and its prefix is the one the pause command accepts.
  const std::string download_id = "plugin:" + id + ":" + option->id;
  app::App* app = call.app.get();
  // The job borrows this function's locals by reference, which holds only while the function waits
  // here for it. `cmd_plugin_run` copies its captures instead.
  auto outcome = app::on_blocking<indirme::Outcome>(
      call,
      [&] {
        return indirme::download_model_file(
            download_id, option->label, *option->url, *path,
            [&](std::uint64_t done, std::uint64_t total) {
              makine::report_progress(app, {download_id, "model_download", done, total});
            });
      },
      "plugin_download_model");
  // An error at this level means the job itself did not complete; it returns without the closing
  // progress report.
  if (!outcome) return std::unexpected(outcome.error());
  // Sent before the outcome is examined, so a failed download also closes its progress at 1 of 1.
  makine::report_progress(app, {download_id, "model_download", 1, 1});
  // Only the string alternative of the outcome is an error; anything else is answered with null.
  if (const auto* failed = std::get_if<std::string>(&*outcome)) return std::unexpected(*failed);
  return nullptr;
}

app::CommandResult cmd_pause_download(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::string>(call, "id"));
  // Ids without the "plugin:" prefix, which is 7 characters long, are ignored and still answered
  // with null. The call only requests the pause and does not wait for the download to stop.
  if (id.size() >= 7 && id.starts_with("plugin:")) indirme::request_download_pause(id);
  return nullptr;
}

}  // namespace corvak::komut::eklenti
