#include "kopya/decisions.h"

#include <nlohmann/json.hpp>

#include "db/savepoint.h"

namespace corvak::kopya {
namespace {

// Runs the work inside its own savepoint, rolled back on failure.
template <typename F>
Sql<void> in_savepoint(db::Connection& db, F&& work) {
  if (auto opened = db::open_savepoint(db); !opened) return opened;
  if (auto done = work(); !done) {
    db::rollback_savepoint(db);
    return done;
  }
  return db::release_savepoint(db);
}

}  // namespace

Sql<std::int64_t> set_states_in_savepoint(db::Connection& db,
                                          const std::vector<std::pair<Ids, std::string>>& entries,
                                          const std::vector<UndoRow>& extra_rows,
                                          std::int64_t now) {
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error());
  auto fail = [&](db::SqliteError error) -> Sql<std::int64_t> {
    db::rollback_savepoint(db);
    return std::unexpected(std::move(error));
  };
  std::vector<UndoRow> rows;
  for (const auto& [ids, state] : entries) {
    if (ids.empty()) continue;
    auto decided = katalog::apply_state_decision(db, ids, state, now);
    if (!decided) return fail(db::SqliteError::generic(std::move(decided).error()));
    rows.insert(rows.end(), decided->begin(), decided->end());
  }
  rows.insert(rows.end(), extra_rows.begin(), extra_rows.end());
  auto grup = katalog::write_undo_group(db, rows, now);
  if (!grup) return fail(grup.error());
  if (auto released = db::release_savepoint_durably(db); !released)
    return std::unexpected(released.error());
  return grup;
}

Sql<void> undo_group(db::Connection& db, std::int64_t grup, std::int64_t now) {
  struct Row {
    std::string tur;
    std::int64_t file_id;
    std::optional<std::string> onceki, sonraki;
  };
  std::vector<Row> rows;
  auto stmt = db.prepare(
      "SELECT tur, file_id, onceki, sonraki FROM eylemler WHERE grup = ?1 AND undone_at IS NULL "
      "ORDER BY id DESC");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, grup); !bound) return bound;
  auto listed = step_rows(*stmt, [&](db::Statement& s) {
    rows.push_back({s.column_text(0), s.column_int64(1), s.column_optional_text(2),
                    s.column_optional_text(3)});
  });
  if (!listed) return listed;
  return in_savepoint(db, [&]() -> Sql<void> {
    for (const auto& r : rows) {
      Sql<void> done;
      if (r.tur == "state" || r.tur == "rating") {
        done = insert_decision(db, {r.file_id}, r.tur, r.onceki, now);
      } else if (r.tur == "collection") {
        done = set_collection_item(db, std::stoll(r.onceki.value_or("0")), {r.file_id},
                                   r.sonraki != "1");
      } else if (r.tur == "kutucuk") {
        if (auto left = katalog::read_slot_reference(r.onceki)) {
          done = db.execute(
              "UPDATE cekim_kutucuklari SET file_id = ?2 WHERE id = ?1 AND file_id IS NULL",
              left->slot_id, r.file_id);
        }
      } else if (r.tur == "tag") {
        done = db.execute(
            "DELETE FROM file_tags WHERE file_id = ?1 AND tag_id = (SELECT id FROM tags WHERE name "
            "= ?2)",
            r.file_id, r.onceki);
      } else if (r.tur == "note") {
        done = set_file_note(db, {r.file_id}, r.onceki);
      } else if (r.tur == "title") {
        done = db.execute("UPDATE files SET title = ?2 WHERE id = ?1", r.file_id, r.onceki);
      } else if (r.tur == "scene" && r.sonraki) {
        if (auto scene = katalog::read_aralik_kaydi(*r.sonraki)) {
          done = db.execute("DELETE FROM clips WHERE id = ?1", scene->id);
        }
      }
      if (!done) return done;
    }
    return db.execute("UPDATE eylemler SET undone_at = ?2 WHERE grup = ?1", grup, now);
  });
}

}  // namespace corvak::kopya
