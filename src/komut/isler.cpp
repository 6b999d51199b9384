// Catalogue backups, restore, previous catalogue, snapshots and storage.
#include "komut/command_groups.h"

#include <array>
#include <charconv>

#include "app/app.h"
#include "app/command_args.h"
#include "db/catalogue_open.h"
#include "db/settings.h"
#include "isler/backup.h"
#include "isler/reset.h"
#include "isler/restore.h"
#include "isler/snapshots.h"
#include "isler/storage.h"
#include "komut/hedef_arg.h"
#include "runtime/clock.h"
#include "runtime/error_text.h"
#include "runtime/json_fields.h"
#include "runtime/try.h"

namespace corvak::komut {
namespace {
namespace fs = std::filesystem;

// The common ending of the commands that write or replace a catalogue file: an error text passes
// through unchanged, a result becomes JSON.
app::CommandResult file_result(std::expected<isler::CatalogueFileResult, std::string> result) {
  if (!result) return std::unexpected(std::move(result).error());
  return isler::file_result_json(*result);
}

app::CommandResult cmd_backup_name(const app::CommandCall& call) {
  CORVAK_ARG(dir, app::read_arg<std::string>(call, "dir"));
  return nlohmann::json(isler::backup_name(fs::path(dir), wall_seconds()));
}

// The copy is made under the catalogue lock in the data folder and written to
// its destination after the lock is let go: a share that stops answering
// holds up the backup alone.
app::CommandResult cmd_backup_catalog(const app::CommandCall& call) {
  CORVAK_ARG(dest, read_destination_arg(call, "dest"));
  // Lives outside the lambda so that the copy outlasts the catalogue lock. It is filled only when
  // the local copy succeeded, and the nullptr the lambda returns merely says so.
  std::optional<isler::LocalCatalogueCopy> copy;
  auto made = app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto local = isler::copy_catalogue_locally(db, fs::path(dest));
    if (!local) return std::unexpected(std::move(local).error());
    copy = std::move(*local);
    return nullptr;
  });
  // This return must stay ahead of the next line: after a failure copy is empty and must not be
  // dereferenced.
  if (!made) return made;
  return file_result(isler::place_catalogue_copy(*copy, fs::path(dest)));
}

app::CommandResult cmd_inspect_backup(const app::CommandCall& call) {
  CORVAK_ARG(path, app::read_arg<std::string>(call, "path"));
  auto summary = isler::inspect_catalogue_file_answering(fs::path(path));
  if (!summary) return std::unexpected(std::move(summary).error());
  return isler::summary_json(*summary);
}

app::CommandResult cmd_restore_backup(const app::CommandCall& call) {
  CORVAK_ARG(path, app::read_arg<std::string>(call, "path"));
  // A call whose state cannot be had ends here, before the restore is handed call.app.
  CORVAK_TRY(app::call_state(call));
  return file_result(isler::restore_catalogue_from_backup(*call.app, fs::path(path)));
}

app::CommandResult cmd_previous_catalog(const app::CommandCall&) {
  auto summary = isler::previous_catalog();
  // Having no previous catalogue is an ordinary answer, null, and not an error.
  if (!summary) return nullptr;
  return isler::summary_json(*summary);
}

app::CommandResult cmd_restore_previous(const app::CommandCall& call) {
  CORVAK_TRY(app::call_state(call));
  return file_result(isler::restore_previous(*call.app));
}

// Reads the whole text as a signed 64-bit number, with one optional leading plus: "+17" gives 17
// and "-5" gives -5, while "", "+", "++5" and " 5" give nothing.
std::optional<std::int64_t> parse_whole_seconds(const std::string& text) {
  std::string_view t = text;
  // std::from_chars does not accept a plus sign, so it is taken off by hand.
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.starts_with('+')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // Success alone is not enough, because from_chars stops at the first character it cannot use:
  // "12a" yields 12 with end at the "a" and is refused by the second test. A number too large for
  // 64 bits, such as 9223372036854775808, is refused by the first.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

app::CommandResult cmd_backup_state(const app::CommandCall& call) {
  std::optional<std::int64_t> stored;
  // Only the setting is read under the catalogue lock; the archive is counted after it is let go.
  // A setting that is missing or is no whole number leaves stored empty and is not an error.
  auto read = app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    if (auto value = db::read_setting(db, "ui.catalogBackupAt"))
      stored = parse_whole_seconds(*value);
    return nullptr;
  });
  if (!read) return read;
  const auto stats = isler::job_archive_stats();
  std::optional<std::int64_t> son = stored;
  // The later of the two times wins: a stored 100 and a newest snapshot of 250 give 250. If only
  // one is known it is used alone, and with neither "son" is null.
  if (stats.newest) son = son ? std::max(*son, *stats.newest) : *stats.newest;
  nlohmann::ordered_json out;
  out["son"] = nlohmann::ordered_json(son);
  out["arsiv_adet"] = stats.count;
  out["arsiv_bayt"] = stats.bytes;
  return out;
}

app::CommandResult cmd_job_history(const app::CommandCall&) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  // The number of rows is bounded by kHistoryLimit, and they keep the order in which they are
  // returned.
  for (const auto& info : isler::recent_job_snapshots(isler::kHistoryLimit))
    rows.push_back(isler::job_snapshot_json(info));
  return rows;
}

app::CommandResult cmd_job_create(const app::CommandCall& call) {
  CORVAK_ARG(label, app::read_optional_arg<std::string>(call, "label"));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    // The time is read once, so the snapshot and the saved backup time carry the same second.
    const std::int64_t now = wall_seconds();
    auto info = isler::take_job_snapshot(db, now, label);
    // A failed snapshot returns before the backup time is written, so that time never speaks of a
    // snapshot that was not made. A failed write of the time is ignored: the snapshot exists by
    // then, and cmd_backup_state also looks at the newest snapshot itself.
    if (!info) return std::unexpected(error_key_message("error.backend.job_archive_failed"));
    (void)db::write_setting(db, "ui.catalogBackupAt", std::to_string(now));
    return isler::job_snapshot_json(*info);
  });
}

app::CommandResult cmd_job_restore(const app::CommandCall& call) {
  CORVAK_ARG(name, app::read_arg<std::string>(call, "name"));
  CORVAK_TRY(app::call_state(call));
  // The name is resolved by job_snapshot_path and not joined to a folder here. A name without a
  // path answers kJobNotFound; otherwise the restore is the same one that cmd_restore_backup runs.
  auto path = isler::job_snapshot_path(name);
  if (!path) return std::unexpected(std::string(isler::kJobNotFound));
  return file_result(isler::restore_catalogue_from_backup(*call.app, *path));
}

app::CommandResult cmd_job_delete(const app::CommandCall& call) {
  CORVAK_ARG(name, app::read_arg<std::string>(call, "name"));
  // The sense is reversed from most calls here: a value is the error text, and an empty answer
  // means the snapshot was deleted.
  if (auto failed = isler::delete_job_snapshot(name)) return std::unexpected(std::move(*failed));
  return nullptr;
}

app::CommandResult cmd_job_clear_all(const app::CommandCall&) {
  return nlohmann::json(isler::clear_all_job_snapshots());
}

app::CommandResult cmd_archived_job(const app::CommandCall&) { return nullptr; }

app::CommandResult cmd_corrupt_catalog(const app::CommandCall&) {
  auto text = db::set_aside_catalogue_text();
  if (!text) return nullptr;
  return nlohmann::json(*text);
}

app::CommandResult cmd_catalog_recovery_backup(const app::CommandCall&) {
  // A recovery backup is offered only while there is a set-aside catalogue to report; otherwise
  // the files are not even listed.
  if (!db::set_aside_catalogue_text()) return nullptr;
  for (const auto& file : isler::list_job_snapshot_files()) {
    // Names that parse as job snapshots are the ones skipped: the search is for a file in the same
    // listing whose name does not fit that pattern. The first readable one in listing order is the
    // answer.
    if (isler::parse_job_snapshot_name(file.name)) continue;
    auto info = isler::read_job_snapshot(file);
    // An unreadable file does not end the search; the next candidate is tried, and null is
    // returned when none is left.
    if (!info.okunamaz) return isler::job_snapshot_json(info);
  }
  return nullptr;
}

app::CommandResult cmd_cache_summary(const app::CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // The first star opens the checked result and the second reaches the state itself, so the test
  // above has to come first.
  return isler::cache_summary(**state);
}

app::CommandResult cmd_cache_clear(const app::CommandCall& call) {
  CORVAK_ARG(boxes, app::read_arg<std::vector<std::string>>(call, "boxes"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  auto freed = isler::cache_clear(**state, boxes);
  if (!freed) return std::unexpected(std::move(freed).error());
  return nlohmann::json(*freed);
}

app::CommandResult cmd_permanent_shelves(const app::CommandCall&) {
  return isler::permanent_shelves();
}

app::CommandResult cmd_reset_scope(const app::CommandCall& call) {
  CORVAK_ARG(kapsam, app::read_arg<std::string>(call, "kapsam"));
  CORVAK_TRY(app::call_state(call));
  auto result = isler::reset_catalogue_scope(*call.app, kapsam);
  if (!result) return std::unexpected(std::move(result).error());
  // The result has three outcomes: an error text, success with nothing to report, which answers
  // null, and success with a value. The inner value may be read only after both tests.
  if (!*result) return nullptr;
  return nlohmann::json(**result);
}

// Each row ties the name a command is called by to its function. A new command needs a row here to
// be part of what isler_commands hands out; the array takes its length from the rows.
constexpr auto kIsler = std::to_array<BuiltCommand>({
    {"backup_name", &cmd_backup_name},
    {"backup_catalog", &cmd_backup_catalog},
    {"inspect_backup", &cmd_inspect_backup},
    {"restore_backup", &cmd_restore_backup},
    {"previous_catalog", &cmd_previous_catalog},
    {"restore_previous", &cmd_restore_previous},
    {"backup_state", &cmd_backup_state},
    {"job_history", &cmd_job_history},
    {"job_create", &cmd_job_create},
    {"job_restore", &cmd_job_restore},
    {"job_delete", &cmd_job_delete},
    {"job_clear_all", &cmd_job_clear_all},
    {"archived_job", &cmd_archived_job},
    {"corrupt_catalog", &cmd_corrupt_catalog},
    {"catalog_recovery_backup", &cmd_catalog_recovery_backup},
    {"cache_summary", &cmd_cache_summary},
    {"cache_clear", &cmd_cache_clear},
    {"permanent_shelves", &cmd_permanent_shelves},
    {"reset_scope", &cmd_reset_scope},
});

}  // namespace

std::span<const BuiltCommand> isler_commands() { return kIsler; }

}  // namespace corvak::komut
