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

lib::CommandResult file_result(std::expected<isler::CatalogueFileResult, std::string> result) {
  if (!result) return std::unexpected(std::move(result).error());
  return isler::file_result_json(*result);
}

lib::CommandResult cmd_backup_name(const lib::CommandCall& call) {
  CORVAK_ARG(dir, lib::read_arg<std::string>(call, "dir"));
  return nlohmann::json(isler::backup_name(fs::path(dir), wall_seconds()));
}

lib::CommandResult cmd_backup_catalog(const lib::CommandCall& call) {
  CORVAK_ARG(dest, read_destination_arg(call, "dest"));
  return lib::with_catalogue(call, [&](db::Connection& db) -> lib::CommandResult {
    return file_result(isler::backup_catalogue_to(db, fs::path(dest), false));
  });
}

lib::CommandResult cmd_inspect_backup(const lib::CommandCall& call) {
  CORVAK_ARG(path, lib::read_arg<std::string>(call, "path"));
  auto summary = isler::inspect_catalogue_file(fs::path(path));
  if (!summary) return std::unexpected(std::move(summary).error());
  return isler::summary_json(*summary);
}

lib::CommandResult cmd_restore_backup(const lib::CommandCall& call) {
  CORVAK_ARG(path, lib::read_arg<std::string>(call, "path"));
  CORVAK_TRY(lib::call_state(call));
  return file_result(isler::restore_catalogue_from_backup(*call.app, fs::path(path)));
}

lib::CommandResult cmd_previous_catalog(const lib::CommandCall&) {
  auto summary = isler::previous_catalog();
  if (!summary) return nullptr;
  return isler::summary_json(*summary);
}

lib::CommandResult cmd_restore_previous(const lib::CommandCall& call) {
  CORVAK_TRY(lib::call_state(call));
  return file_result(isler::restore_previous(*call.app));
}

std::optional<std::int64_t> parse_whole_seconds(const std::string& text) {
  std::string_view t = text;
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.starts_with('+')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

lib::CommandResult cmd_backup_state(const lib::CommandCall& call) {
  std::optional<std::int64_t> stored;
  auto read = lib::with_catalogue(call, [&](db::Connection& db) -> lib::CommandResult {
    if (auto value = db::read_setting(db, "ui.catalogBackupAt"))
      stored = parse_whole_seconds(*value);
    return nullptr;
  });
  if (!read) return read;
  const auto stats = isler::job_archive_stats();
  std::optional<std::int64_t> son = stored;
  if (stats.newest) son = son ? std::max(*son, *stats.newest) : *stats.newest;
  nlohmann::ordered_json out;
  out["son"] = nlohmann::ordered_json(son);
  out["arsiv_adet"] = stats.count;
  out["arsiv_bayt"] = stats.bytes;
  return out;
}

lib::CommandResult cmd_job_history(const lib::CommandCall&) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& info : isler::recent_job_snapshots(isler::kHistoryLimit))
    rows.push_back(isler::job_snapshot_json(info));
  return rows;
}

lib::CommandResult cmd_job_create(const lib::CommandCall& call) {
  CORVAK_ARG(label, lib::read_optional_arg<std::string>(call, "label"));
  return lib::with_catalogue(call, [&](db::Connection& db) -> lib::CommandResult {
    const std::int64_t now = wall_seconds();
    auto info = isler::take_job_snapshot(db, now, label);
    if (!info) return std::unexpected(error_key_message("error.backend.job_archive_failed"));
    (void)db::write_setting(db, "ui.catalogBackupAt", std::to_string(now));
    return isler::job_snapshot_json(*info);
  });
}

lib::CommandResult cmd_job_restore(const lib::CommandCall& call) {
  CORVAK_ARG(name, lib::read_arg<std::string>(call, "name"));
  CORVAK_TRY(lib::call_state(call));
  auto path = isler::job_snapshot_path(name);
  if (!path) return std::unexpected(std::string(isler::kJobNotFound));
  return file_result(isler::restore_catalogue_from_backup(*call.app, *path));
}

lib::CommandResult cmd_job_delete(const lib::CommandCall& call) {
  CORVAK_ARG(name, lib::read_arg<std::string>(call, "name"));
  if (auto failed = isler::delete_job_snapshot(name)) return std::unexpected(std::move(*failed));
  return nullptr;
}

lib::CommandResult cmd_job_clear_all(const lib::CommandCall&) {
  return nlohmann::json(isler::clear_all_job_snapshots());
}

lib::CommandResult cmd_archived_job(const lib::CommandCall&) { return nullptr; }

lib::CommandResult cmd_corrupt_catalog(const lib::CommandCall&) {
  auto text = db::set_aside_catalogue_text();
  if (!text) return nullptr;
  return nlohmann::json(*text);
}

lib::CommandResult cmd_catalog_recovery_backup(const lib::CommandCall&) {
  if (!db::set_aside_catalogue_text()) return nullptr;
  for (const auto& file : isler::list_job_snapshot_files()) {
    if (isler::parse_job_snapshot_name(file.name)) continue;
    auto info = isler::read_job_snapshot(file);
    if (!info.okunamaz) return isler::job_snapshot_json(info);
  }
  return nullptr;
}

lib::CommandResult cmd_cache_summary(const lib::CommandCall& call) {
  auto state = lib::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  return isler::cache_summary(**state);
}

lib::CommandResult cmd_cache_clear(const lib::CommandCall& call) {
  CORVAK_ARG(boxes, lib::read_arg<std::vector<std::string>>(call, "boxes"));
  auto state = lib::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  auto freed = isler::cache_clear(**state, boxes);
  if (!freed) return std::unexpected(std::move(freed).error());
  return nlohmann::json(*freed);
}

lib::CommandResult cmd_permanent_shelves(const lib::CommandCall&) {
  return isler::permanent_shelves();
}

lib::CommandResult cmd_reset_scope(const lib::CommandCall& call) {
  CORVAK_ARG(kapsam, lib::read_arg<std::string>(call, "kapsam"));
  CORVAK_TRY(lib::call_state(call));
  auto result = isler::reset_catalogue_scope(*call.app, kapsam);
  if (!result) return std::unexpected(std::move(result).error());
  if (!*result) return nullptr;
  return nlohmann::json(**result);
}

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
