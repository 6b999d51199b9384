// The camera manager, the camera prompt for unknown signatures, and the list
// of scanned source folders.
#include "komut/tarama/tarama.h"

#include "app/app.h"
#include "app/command_args.h"
#include "db/camera_clocks.h"
#include "db/cameras.h"
#include "db/file_rows.h"
#include "db/search_rows.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "scan/camera_signatures.h"
#include "search/facets.h"

namespace corvak::komut::tarama {
namespace {

using app::CommandCall;
using app::CommandResult;
using json = nlohmann::json;

// Strips whitespace at both ends and keeps what lies between, inner spaces included. For " Kamera
// 2\t" first is 1 and last is 8, so substr(1, 8) gives "Kamera 2". Empty or all-blank text gives
// an empty string, which the callers test for.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

// Never fails the command: without a state it gives nullopt, and a hold that was not won tests
// false. Callers therefore check both layers with `flag && *flag`.
std::optional<app::FlagHold> take_mutation_flag(const CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::nullopt;
  return app::FlagHold::try_take((*state)->mutation_running);
}

// Clips now under a camera with a stored clock offset get corrected times;
// only the holder of the mutation flag does it.
void clock_step(db::Connection& db, bool flag_taken) {
  db::CameraClock* clock = db::installed_camera_clock();
  if (!flag_taken || !clock) return;
  // A failure is only logged, since the camera change that led here has already been made and its
  // own answer must not depend on the clocks.
  if (auto applied = db::reapply_camera_clocks(db, *clock); !applied)
    write_log_line("uyarı", fill_in("kamera saati uygulanamadı: {}", applied.error().message));
}

}  // namespace

CommandResult cmd_list_cameras(const CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> CommandResult {
    auto items = search::count_clips_per_camera(db);
    if (!items) return std::unexpected(items.error().message);
    // Starts as an array so that a catalogue without cameras answers [] and not null. The ordered
    // type keeps each object's keys in the order they were inserted, where plain json sorts them
    // by name.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : *items) out.push_back(item);
    return out;
  });
}

CommandResult cmd_rename_camera(const CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(name, app::read_arg<std::string>(call, "name"));
  // A blank name would leave clips under a camera nobody can see or pick.
  const std::string new_name = trimmed(name);
  // Tested before the flag and the catalogue are touched, so a name such as "  " has no effect on
  // either.
  if (new_name.empty())
    return std::unexpected(app::invalid_args_text("name", call.name, "empty camera name"));
  // Declared outside the lambda so that the hold lasts until the catalogue call has returned. Not
  // getting it does not refuse the rename; only the clock step is skipped.
  auto flag = take_mutation_flag(call);
  const bool flag_taken = flag && *flag;
  return app::with_catalogue(call, [&](db::Connection& db) -> CommandResult {
    auto ids = db::rename_camera(db, id, new_name);
    if (!ids) return std::unexpected(ids.error().message);
    // The result is looked at only after the clock step: the clips are under the new name by now,
    // so their times are corrected even when the search rows could not be refreshed.
    auto refreshed = db::refresh_search_rows(db, *ids);
    clock_step(db, flag_taken);
    if (!refreshed) return std::unexpected(refreshed.error().message);
    return nullptr;
  });
}

CommandResult cmd_forget_camera(const CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  return app::with_catalogue(call, [&](db::Connection& db) -> CommandResult {
    auto forgotten = db::forget_camera(db, id);
    if (!forgotten) return std::unexpected(forgotten.error().message);
    return *forgotten;
  });
}

CommandResult cmd_unknown_sources(const CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> CommandResult {
    auto signatures = scan::unknown_camera_signatures(db);
    if (!signatures) return std::unexpected(signatures.error().message);
    json out = json::array();
    // Every entry gets an empty thumbs array first, so the key is there whatever the picture
    // lookup below does.
    for (const auto& s : *signatures)
      out.push_back({{"signature", s.signature},
                     {"sample", s.sample},
                     {"count", s.count},
                     {"thumbs", json::array()}});
    // A failed read leaves the signature without pictures.
    for (auto& item : out)
      if (auto thumbs = db::signature_thumbnails(db, item["signature"].get<std::string>(), 3))
        item["thumbs"] = *thumbs;
    return out;
  });
}

CommandResult cmd_assign_source_camera(const CommandCall& call) {
  CORVAK_ARG(signature, app::read_arg<std::string>(call, "signature"));
  CORVAK_ARG(name, app::read_arg<std::string>(call, "name"));
  auto flag = take_mutation_flag(call);
  const bool flag_taken = flag && *flag;
  return app::with_catalogue(call, [&](db::Connection& db) -> CommandResult {
    // Unlike in a rename, a blank name is no error: nothing is assigned, the clock step still runs
    // and the answer is null. The signature is passed on untrimmed, as it has to match the stored
    // one.
    const std::string camera = trimmed(name);
    if (!camera.empty()) {
      auto ids = db::assign_signature_camera(db, signature, camera);
      if (!ids) return std::unexpected(ids.error().message);
      if (auto refreshed = db::refresh_search_rows(db, *ids); !refreshed) {
        // Run before the early return too, because the assignment itself has succeeded and only
        // the refresh failed.
        clock_step(db, flag_taken);
        return std::unexpected(refreshed.error().message);
      }
    }
    clock_step(db, flag_taken);
    return nullptr;
  });
}

CommandResult cmd_list_sources(const CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> CommandResult {
    auto rows = db::load_source_rows(db);
    // A failed read is reported as an error, so an empty array always means that there are no
    // source folders.
    if (!rows) return std::unexpected(rows.error().message);
    json out = json::array();
    for (const auto& r : *rows)
      out.push_back({{"id", r.id},
                     {"path", r.path},
                     {"last_scan_at", r.last_scan_at},
                     {"last_count", r.last_count},
                     {"total_count", r.total_count}});
    return out;
  });
}

CommandResult cmd_forget_source(const CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  return app::with_catalogue(call, [&](db::Connection& db) -> CommandResult {
    // Success answers null, whereas forgetting a camera hands back the value the database call
    // gave.
    if (auto done = db::forget_source(db, id); !done) return std::unexpected(done.error().message);
    return nullptr;
  });
}

}  // namespace corvak::komut::tarama
