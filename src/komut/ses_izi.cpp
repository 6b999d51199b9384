// The player's sound-trace commands: the stored trace of a clip, a trace
// built at once for one clip, its listening copy, and the clip's blur and
// shake ranges for the time line.
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <system_error>

#include "app/app_state.h"
#include "defo/store.h"
#include "runtime/files.h"
#include "ses_olcumu/trace_store.h"

#include "app/app.h"
#include "app/command_args.h"
#include "komut/command_groups.h"
#include "ses_olcumu/trace_request.h"

namespace corvak::komut {
namespace {

app::CommandResult cmd_ses_izi(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  return app::with_catalogue(call, [id](db::Connection& db) -> app::CommandResult {
    auto trace = ses_olcumu::read_sound_trace(db, id);
    if (!trace) return std::unexpected(trace.error().message);
    // A clip without a stored trace is a normal case: the answer is null, while a failed read
    // gives an error.
    if (!*trace) return nullptr;
    return std::move(**trace);
  });
}

app::CommandResult cmd_ses_izi_iste(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  auto started = ses_olcumu::request_sound_trace(call.app, id);
  if (!started) return std::unexpected(std::move(started).error());
  return nlohmann::ordered_json(*started);
}

// A stored path is only read when it is a regular file inside the listening
// folder: the column must never open the rest of the disk to the page.
std::optional<std::string> listening_copy_bytes(const std::filesystem::path& stored,
                                                const std::filesystem::path& folder) {
  std::error_code ec;
  // Both paths are resolved first, so links and ".." steps are gone before they are compared. A
  // missing folder or file fails here and gives no bytes.
  const auto inside = std::filesystem::canonical(folder, ec);
  if (ec) return std::nullopt;
  const auto file = std::filesystem::canonical(stored, ec);
  if (ec) return std::nullopt;
  struct ::stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The paths are compared part by part, not as text. With the folder /a/iz, the file /a/iz/x
  // passes, while /a/iz2/x is refused at "iz2", although its text also begins with /a/iz.
  auto part = file.begin();
  for (const auto& f : inside) {
    if (part == file.end() || *part != f) return std::nullopt;
    ++part;
  }
  // A path equal to the folder itself has no part left and is refused; something must lie below
  // it.
  if (part == file.end()) return std::nullopt;
  // The resolved path is read, not the stored one, so the file opened is the one that was
  // compared.
  return read_whole_file(file);
}

app::CommandResult cmd_ses_dinleme(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  std::optional<std::string> stored;
  {
    // The lock covers only the look-up of the path. The file is read after this block, so a slow
    // disk does not hold up the catalogue.
    auto held = (*state)->catalogue.lock();
    if (!held) return std::unexpected(held.error());
    auto path = ses_olcumu::load_listening_copy(**held, id);
    if (!path) return std::unexpected(path.error().message);
    stored = std::move(*path);
  }
  // The bytes start out empty and stay so when no copy is stored, when the path is refused or when
  // the read gives nothing. The page gets an empty binary in all three cases, not an error.
  nlohmann::ordered_json::binary_t bytes;
  if (stored) {
    // The folder is worked out from the parent of the thumbnail folder, never from the stored path
    // that is to be tested against it.
    const auto folder = ses_olcumu::audio_trace_folder((*state)->thumbs_dir.parent_path());
    if (auto read = listening_copy_bytes(*stored, folder)) bytes.assign(read->begin(), read->end());
  }
  return nlohmann::ordered_json::binary(std::move(bytes));
}

app::CommandResult cmd_defolar(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  return app::with_catalogue(call, [id](db::Connection& db) -> app::CommandResult {
    auto ranges = defo::defect_ranges(db, id);
    if (!ranges) return std::unexpected(ranges.error().message);
    // Starting as an array keeps the answer a list: a clip without ranges gives [] and not null.
    auto answer = nlohmann::ordered_json::array();
    for (const auto& r : *ranges) {
      nlohmann::ordered_json range;
      range["bas_ms"] = r.bas_ms;
      range["son_ms"] = r.son_ms;
      range["tur"] = defo::defect_kind_text(r.tur);
      // JSON has no NaN or infinity, so such a value is sent as null and the range itself is kept.
      range["guc"] =
          std::isfinite(r.guc) ? nlohmann::ordered_json(r.guc) : nlohmann::ordered_json(nullptr);
      answer.push_back(std::move(range));
    }
    return answer;
  });
}

constexpr auto kSesIzi = std::to_array<BuiltCommand>({
    {"ses_izi", &cmd_ses_izi},
    {"ses_izi_iste", &cmd_ses_izi_iste},
    {"ses_dinleme", &cmd_ses_dinleme},
    {"defolar", &cmd_defolar},
});

}  // namespace

// The span points at a static table, so callers may keep it.
std::span<const BuiltCommand> ses_izi_commands() { return kSesIzi; }

}  // namespace corvak::komut
