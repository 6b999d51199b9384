// The camera manager, the camera prompt for unknown signatures, and the list
// of scanned source folders.
#include "komut/tarama/tarama.h"

#include "app/app.h"
#include "app/command_args.h"
#include "db/camera_clocks.h"
#include "db/file_rows.h"
#include "db/savepoint.h"
#include "db/search_rows.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"
#include "scan/camera_signatures.h"
#include "search/facets.h"

namespace corvak::komut::tarama {
namespace {

using app::CommandCall;
using app::CommandResult;
using json = nlohmann::json;

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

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
  if (auto applied = db::reapply_camera_clocks(db, *clock); !applied)
    write_log_line("uyarı", fill_in("kamera saati uygulanamadı: {}", applied.error().message));
}

db::SqlResult<std::vector<std::int64_t>> ids_of(db::Connection& db, std::string_view sql,
                                                std::string_view value) {
  std::vector<std::int64_t> ids;
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(value));
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ids.push_back(stmt->column_int64(0));
  }
  return ids;
}

}  // namespace

CommandResult cmd_list_cameras(const CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> CommandResult {
    auto items = search::count_clips_per_camera(db);
    if (!items) return std::unexpected(items.error().message);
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
  if (new_name.empty())
    return std::unexpected(app::invalid_args_text("name", call.name, "empty camera name"));
  auto flag = take_mutation_flag(call);
  const bool flag_taken = flag && *flag;
  return app::with_catalogue(call, [&](db::Connection& db) -> CommandResult {
    auto old_name = db.query_optional_text("SELECT display_name FROM cameras WHERE id = ?1", id);
    if (!old_name) return std::unexpected(old_name.error().message);
    if (!db.query_int64("SELECT 1 FROM cameras WHERE id = ?1", id))
      return std::unexpected(std::string("Query returned no rows"));
    const std::string old = old_name->value_or("");
    auto ids = ids_of(
        db,
        "SELECT f.id FROM files f JOIN cameras c ON c.raw_key = f.camera_raw\n              WHERE "
        "c.display_name = ?1 COLLATE NOCASE",
        old);
    if (!ids) return std::unexpected(ids.error().message);
    if (auto done = db.execute("UPDATE cameras SET display_name = ?2, source = 'user'\n          "
                               "WHERE display_name = ?1 COLLATE NOCASE",
                               old, new_name);
        !done)
      return std::unexpected(done.error().message);
    auto refreshed = db::refresh_search_rows(db, *ids);
    clock_step(db, flag_taken);
    if (!refreshed) return std::unexpected(refreshed.error().message);
    return nullptr;
  });
}

CommandResult cmd_forget_camera(const CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  return app::with_catalogue(call, [&](db::Connection& db) -> CommandResult {
    if (!db.query_int64("SELECT 1 FROM cameras WHERE id = ?1", id))
      return std::unexpected(std::string("Query returned no rows"));
    auto name = db.query_optional_text("SELECT display_name FROM cameras WHERE id = ?1", id);
    if (!name) return std::unexpected(name.error().message);
    auto done = db.execute(
        "DELETE FROM cameras\n          WHERE display_name = ?1 COLLATE NOCASE\n            AND "
        "NOT EXISTS (SELECT 1 "
        "FROM files f\n                             WHERE f.camera_raw = cameras.raw_key\n         "
        "                 "
        "     AND f.deleted_at IS NULL)",
        name->value_or(""));
    if (!done) return std::unexpected(done.error().message);
    return db.changes();
  });
}

CommandResult cmd_unknown_sources(const CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> CommandResult {
    auto signatures = scan::unknown_camera_signatures(db);
    if (!signatures) return std::unexpected(signatures.error().message);
    json out = json::array();
    for (const auto& s : *signatures)
      out.push_back({{"signature", s.signature},
                     {"sample", s.sample},
                     {"count", s.count},
                     {"thumbs", json::array()}});
    for (auto& item : out) {
      auto thumbs = db.prepare(
          "SELECT thumb_path FROM files\n          WHERE signature = ?1 AND thumb_path IS NOT NULL "
          "AND deleted_at IS "
          "NULL\n          ORDER BY id LIMIT ?2");
      if (!thumbs || !thumbs->bind_all(item["signature"].get<std::string>(), 3)) continue;
      json list = json::array();
      bool failed = false;
      for (;;) {
        auto row = thumbs->step();
        if (!row) failed = true;
        if (!row || !*row) break;
        list.push_back(thumbs->column_text(0));
      }
      if (!failed) item["thumbs"] = std::move(list);
    }
    return out;
  });
}

CommandResult cmd_assign_source_camera(const CommandCall& call) {
  CORVAK_ARG(signature, app::read_arg<std::string>(call, "signature"));
  CORVAK_ARG(name, app::read_arg<std::string>(call, "name"));
  auto flag = take_mutation_flag(call);
  const bool flag_taken = flag && *flag;
  return app::with_catalogue(call, [&](db::Connection& db) -> CommandResult {
    const std::string camera = trimmed(name);
    if (!camera.empty()) {
      if (auto begun = db.exec("SAVEPOINT corvak_islem"); !begun)
        return std::unexpected(begun.error().message);
      auto done = db.execute(
          "INSERT OR IGNORE INTO cameras (raw_key, display_name, source) VALUES (?1, ?1, 'user')",
          camera);
      if (done)
        done = db.execute(
            "INSERT INTO camera_rules (signature, camera_raw) VALUES (?1, ?2)\n         ON "
            "CONFLICT(signature) DO "
            "UPDATE SET camera_raw = excluded.camera_raw",
            signature, camera);
      if (done)
        done = db.execute(
            "UPDATE files SET camera_raw = ?2 WHERE signature = ?1 AND camera_raw IS NULL",
            signature, camera);
      if (!done) {
        (void)db.exec("ROLLBACK TO corvak_islem; RELEASE corvak_islem");
        return std::unexpected(done.error().message);
      }
      if (auto released = db::release_savepoint(db); !released)
        return std::unexpected(released.error().message);
      auto ids = ids_of(db, "SELECT id FROM files WHERE signature = ?1", signature);
      if (!ids) return std::unexpected(ids.error().message);
      if (auto refreshed = db::refresh_search_rows(db, *ids); !refreshed) {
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
    if (auto done = db.execute("DELETE FROM sources WHERE id = ?1", id); !done)
      return std::unexpected(done.error().message);
    return nullptr;
  });
}

}  // namespace corvak::komut::tarama
