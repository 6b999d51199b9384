// The editing-application link's commands: the clip preview's ranges, the
// camera markers, the camera chapters, the default editing program, the
// camera clocks, the project export and its data-kind report. Arguments are read here; the work is
// in src/link/.
#include <array>

#include "app/app_state.h"
#include "app/command_args.h"
#include "db/cameras.h"
#include "db/savepoint.h"
#include "db/settings.h"
#include "isler/backup.h"
#include "komut/command_groups.h"
#include "komut/hedef_arg.h"
#include "link/clip_ranges.h"
#include "link/kamera_isaret.h"
#include "link/kamera_saati.h"
#include "link/parca.h"
#include "link/proje.h"
#include "link/saat_tahmini.h"
#include "link/toplama.h"
#include "makine/gates.h"
#include "runtime/clock.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"
#include "runtime/text.h"
#include "runtime/try.h"
#include "transfer/run.h"

namespace corvak::komut::link {
namespace {

using ojson = nlohmann::ordered_json;

// The name under which makine::plugin_enabled is asked in with_link_plugin.
constexpr std::string_view kLinkPlugin = "link";
constexpr std::string_view kDefaultProgramKey = "plugin.link.varsayilan_program";
// The values cmd_link_ayar_yaz accepts, compared exactly and with case: "fcp" passes, "FCP" does
// not. Reading the setting does not check against this list.
constexpr std::array<std::string_view, 3> kPrograms = {"fcp", "resolve", "premiere"};

std::string preview_failed() { return error_key_message("error.backend.preview_failed"); }
std::string plugin_disabled() { return error_key_message("error.plugin.disabled"); }

// The four range edits answer one keyed error whatever went wrong, a broken
// lock included.
app::CommandResult range_edit(const app::CommandCall& call,
                              const std::function<db::SqlResult<ojson>(db::Connection&)>& work) {
  // State, lock and work fail into the same message, so the cause of an SQL error is lost here on
  // purpose of the keyed answer. The lock is held until the function returns, which covers the
  // whole of work.
  auto state = app::call_state(call);
  if (!state) return std::unexpected(preview_failed());
  auto held = (*state)->catalogue.lock();
  if (!held) return std::unexpected(preview_failed());
  auto done = work(**held);
  if (!done) return std::unexpected(preview_failed());
  return std::move(*done);
}

// A link command under the lock, refused while the link plugin is off.
app::CommandResult with_link_plugin(
    const app::CommandCall& call, const std::function<app::CommandResult(db::Connection&)>& work) {
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    // Checked under the same lock that work then runs in, so no other holder of the lock can
    // switch the plugin off between the check and the work.
    if (!makine::plugin_enabled(db, kLinkPlugin)) return std::unexpected(plugin_disabled());
    return work(db);
  });
}

app::CommandResult cmd_add_clip_range(const app::CommandCall& call) {
  CORVAK_ARG(file_id, app::read_arg<std::int64_t>(call, "file_id"));
  CORVAK_ARG(start_ms, app::read_arg<std::int64_t>(call, "start_ms"));
  CORVAK_ARG(end_ms, app::read_arg<std::int64_t>(call, "end_ms"));
  return range_edit(call, [&](db::Connection& db) -> db::SqlResult<ojson> {
    // Goes through the variant that also records an undo; the answer is the new range's id, which
    // the update and delete commands take back as id.
    auto id =
        corvak::link::insert_clip_range_with_undo(db, file_id, start_ms, end_ms, wall_seconds());
    if (!id) return std::unexpected(id.error());
    return ojson(*id);
  });
}

// A read, so it does not go through range_edit: the SQL message itself reaches the page. A clip
// without ranges gives an empty array, not null.
app::CommandResult cmd_clip_ranges(const app::CommandCall& call) {
  CORVAK_ARG(file_id, app::read_arg<std::int64_t>(call, "file_id"));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto ranges = corvak::link::clip_ranges(db, file_id);
    if (!ranges) return std::unexpected(ranges.error().message);
    ojson out = ojson::array();
    for (const auto& r : *ranges) out.push_back(corvak::link::to_json(r));
    return out;
  });
}

// Turns a result without a value into JSON null, so that the edits with nothing to report fit the
// callback type of range_edit. An error passes through unchanged, and range_edit then replaces it.
db::SqlResult<ojson> null_answer(db::SqlResult<void> done) {
  if (!done) return std::unexpected(done.error());
  return ojson(nullptr);
}

// Both the range's id and its clip's id go to the statement, so callers must send the pair that
// belongs together. The order of start_ms and end_ms is not checked here.
app::CommandResult cmd_update_clip_range(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(file_id, app::read_arg<std::int64_t>(call, "file_id"));
  CORVAK_ARG(start_ms, app::read_arg<std::int64_t>(call, "start_ms"));
  CORVAK_ARG(end_ms, app::read_arg<std::int64_t>(call, "end_ms"));
  return range_edit(call, [&](db::Connection& db) {
    return null_answer(
        corvak::link::update_clip_range(db, id, file_id, start_ms, end_ms, wall_seconds()));
  });
}

// Takes title and note together, both required: to change one, the caller sends the other's
// present text along with it.
app::CommandResult cmd_update_clip_range_details(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(file_id, app::read_arg<std::int64_t>(call, "file_id"));
  CORVAK_ARG(title, app::read_arg<std::string>(call, "title"));
  CORVAK_ARG(note, app::read_arg<std::string>(call, "note"));
  return range_edit(call, [&](db::Connection& db) {
    return null_answer(
        corvak::link::update_clip_range_details(db, id, file_id, title, note, wall_seconds()));
  });
}

app::CommandResult cmd_delete_clip_range(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(file_id, app::read_arg<std::int64_t>(call, "file_id"));
  return range_edit(call, [&](db::Connection& db) {
    return null_answer(corvak::link::delete_clip_range(db, id, file_id, wall_seconds()));
  });
}

// Needs the link plugin, unlike the range commands. No markers gives an empty array.
app::CommandResult cmd_link_kamera_isaretleri(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  return with_link_plugin(call, [&](db::Connection& db) -> app::CommandResult {
    auto markers = corvak::link::load_camera_markers(db, id);
    if (!markers) return std::unexpected(markers.error().message);
    ojson out = ojson::array();
    for (const auto& m : *markers) out.push_back(corvak::link::to_json(m));
    return out;
  });
}

app::CommandResult cmd_link_parca(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  return with_link_plugin(call, [&](db::Connection& db) -> app::CommandResult {
    auto group = corvak::link::chapter_group(db, id);
    if (!group) return std::unexpected(group.error().message);
    // Three outcomes are kept apart: a failed read is an error, a clip with no chapter group is
    // null, and a group is an object.
    if (!*group) return ojson(nullptr);
    return corvak::link::to_json(**group);
  });
}

app::CommandResult cmd_link_ayar_oku(const app::CommandCall& call) {
  return with_link_plugin(call, [&](db::Connection& db) -> app::CommandResult {
    auto stored = db::load_setting(db, kDefaultProgramKey);
    if (!stored) return std::unexpected(stored.error().message);
    // Null tells the page that no default was chosen; the same null sent to cmd_link_ayar_yaz as
    // an absent program restores that state.
    if (!*stored) return ojson(nullptr);
    return ojson(**stored);
  });
}

app::CommandResult cmd_link_ayar_yaz(const app::CommandCall& call) {
  CORVAK_ARG(program, app::read_optional_arg<std::string>(call, "program"));
  return with_link_plugin(call, [&](db::Connection& db) -> app::CommandResult {
    db::SqlResult<void> done;
    // An absent program deletes the row instead of storing an empty value, which is what lets the
    // reader tell "none chosen" from a choice.
    if (!program) {
      done = db::delete_setting(db, kDefaultProgramKey);
    } else if (std::ranges::find(kPrograms, *program) == kPrograms.end()) {
      // Leaves before done is looked at and before anything is written, so the earlier default
      // stays in place.
      return std::unexpected(fill_in("bilinmeyen program: {}", *program));
    } else {
      done = db::write_setting(db, kDefaultProgramKey, *program);
    }
    if (!done) return std::unexpected(done.error().message);
    return ojson(nullptr);
  });
}

app::CommandResult cmd_kamera_saatleri(const app::CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // Without the turn flag a transfer may be writing: the rows are still
  // answered, the offsets are not applied again.
  const auto turn = app::FlagHold::try_take(transfer::transfer_running_flag());
  // The flag is tried before the catalogue lock, in the same order as in cmd_kamera_saati_yaz.
  // Locals are destroyed in reverse, so the lock is let go first and the flag, if taken, after it.
  auto held = (*state)->catalogue.lock();
  if (!held) return std::unexpected(std::move(held).error());
  db::Connection& db = **held;
  // The offsets are applied before the estimate, so the rows below are computed from clips that
  // already carry them. A failure here ends the command, while a busy flag only skips the step.
  if (turn)
    if (auto applied = db::reapply_camera_clocks(db, corvak::link::link_camera_clock()); !applied)
      return std::unexpected(applied.error().message);
  auto rows = corvak::link::estimate_camera_clocks(db);
  if (!rows) return std::unexpected(rows.error().message);
  ojson out = ojson::array();
  for (const auto& row : *rows) out.push_back(corvak::link::to_json(row));
  return out;
}

// Sets one offset for every key that shares the camera's display name, then applies it to that
// name's clips and gives the number of clips from that step. It opens no savepoint of its own: the
// caller must, because a failure midway leaves earlier keys written.
db::SqlResult<std::int64_t> write_camera_clock(db::Connection& db, const std::string& anahtar,
                                               std::int64_t fark) {
  auto name = db::camera_display_name(db, anahtar);
  if (!name) return std::unexpected(name.error());
  // Taken once, so all keys written in this call carry the same time.
  const std::int64_t stamp = wall_seconds();
  auto keys = corvak::link::camera_keys_for_name(db, *name);
  if (!keys) return std::unexpected(keys.error());
  // The given key must be written even when the name lookup does not list it, but not twice
  // because of letter case. With keys ["cam-a", "cam-b"], "CAM-A" folds to "cam-a", is found and
  // adds nothing; "cam-c" is appended as a third key.
  const std::string folded = ascii_lower(anahtar);
  if (std::ranges::none_of(*keys, [&](const std::string& k) { return ascii_lower(k) == folded; }))
    keys->push_back(anahtar);
  // Returns at the first failed write; the keys already written are taken back by the caller's
  // rollback.
  for (const std::string& key : *keys)
    CORVAK_TRY(corvak::link::write_clock_offset(db, key, fark, stamp));
  auto applied = corvak::link::apply_camera_clock(db, *name);
  if (!applied) return std::unexpected(applied.error());
  return applied->clips;
}

app::CommandResult cmd_kamera_saati_yaz(const app::CommandCall& call) {
  CORVAK_ARG(anahtar, app::read_arg<std::string>(call, "anahtar"));
  CORVAK_ARG(fark, app::read_arg<std::int64_t>(call, "fark"));
  // The bounds are inclusive on both sides: an offset of exactly kMaxClockOffset or its negative
  // is accepted. Checked before the flag and the lock are taken.
  if (fark > corvak::link::kMaxClockOffset || fark < -corvak::link::kMaxClockOffset)
    return std::unexpected(fill_in("geçersiz saat farkı: {}", fark));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // Here the flag is required, unlike in cmd_kamera_saatleri: applying an offset changes clips a
  // running transfer may be working on, so the command is refused as busy. The hold lasts until
  // the command returns.
  const auto turn = app::FlagHold::try_take(transfer::transfer_running_flag());
  if (!turn) return std::unexpected(error_key_message("error.backend.busy_mutation"));
  auto held = (*state)->catalogue.lock();
  if (!held) return std::unexpected(std::move(held).error());
  db::Connection& db = **held;
  // Groups the offsets of all keys and their effect on the clips, so the camera does not end with
  // only some keys changed.
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  auto changed = write_camera_clock(db, anahtar, fark);
  if (!changed) {
    db::rollback_savepoint(db);
    // The error was kept in changed, so rolling back first does not lose the message.
    return std::unexpected(changed.error().message);
  }
  if (auto released = db::release_savepoint(db); !released)
    return std::unexpected(released.error().message);
  return ojson(*changed);
}

app::CommandResult cmd_link_hazirla(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<std::vector<std::int64_t>>(call, "ids"));
  CORVAK_ARG(hedef, read_destination_arg(call, "hedef"));
  CORVAK_ARG(proje, app::read_arg<std::string>(call, "proje"));
  CORVAK_ARG(bicim, app::read_arg<std::string>(call, "bicim"));
  CORVAK_ARG(sozluk_json, app::read_arg<nlohmann::json>(call, "sozluk"));
  CORVAK_ARG(kisalar, app::read_optional_arg<std::string>(call, "kisalar"));
  // The dictionary is read before the state is asked for, so a malformed one is reported without
  // any work done.
  auto sozluk = corvak::link::read_sozluk(sozluk_json);
  if (!sozluk) return std::unexpected(std::move(sozluk).error());
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // The arguments are moved into the request and must not be used below this line; the order
  // follows the members of LinkRequest.
  const corvak::link::LinkRequest request{std::move(ids),   std::move(hedef),   std::move(proje),
                                          std::move(bicim), std::move(*sozluk), std::move(kisalar)};
  // Receives guarded access to the catalogue and not a held lock, so this command does not itself
  // keep the lock for the length of the export.
  auto result =
      corvak::link::prepare_link_project(db::guarded_access((*state)->catalogue), request);
  if (!result) return std::unexpected(std::move(result).error());
  return corvak::link::to_json(*result);
}

app::CommandResult cmd_link_kayip(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<std::vector<std::int64_t>>(call, "ids"));
  // Used only as a gate: the empty work succeeds at once and its answer is thrown away. The lock
  // is released again when it returns, so the selection below can take its own access; holding it
  // here would be in the way.
  auto enabled = with_link_plugin(call, [](db::Connection&) -> app::CommandResult { return {}; });
  if (!enabled) return enabled;
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // The copies are looked at on disk after the lock is released.
  auto selection =
      corvak::link::select_link_clips(db::guarded_access((*state)->catalogue), ids, "");
  // A failed selection is answered as an error, so link_report only sees a complete one.
  if (!selection) return std::unexpected(std::move(selection).error());
  return corvak::link::link_report(*selection);
}

constexpr auto kLink = std::to_array<BuiltCommand>({
    {"add_clip_range", &cmd_add_clip_range},
    {"clip_ranges", &cmd_clip_ranges},
    {"update_clip_range", &cmd_update_clip_range},
    {"update_clip_range_details", &cmd_update_clip_range_details},
    {"delete_clip_range", &cmd_delete_clip_range},
    {"link_kamera_isaretleri", &cmd_link_kamera_isaretleri},
    {"link_parca", &cmd_link_parca},
    {"link_ayar_oku", &cmd_link_ayar_oku},
    {"link_ayar_yaz", &cmd_link_ayar_yaz},
    {"kamera_saatleri", &cmd_kamera_saatleri},
    {"kamera_saati_yaz", &cmd_kamera_saati_yaz},
    {"link_hazirla", &cmd_link_hazirla},
    {"link_kayip", &cmd_link_kayip},
});

}  // namespace

// Hands out a view of the static table; nothing is copied and the caller owns nothing.
std::span<const BuiltCommand> link_commands() { return kLink; }

}  // namespace corvak::komut::link
