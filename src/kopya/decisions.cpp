#include "kopya/decisions.h"

#include <nlohmann/json.hpp>

#include "db/savepoint.h"
#include "db/search_rows.h"
#include "olcum/usage_counts.h"

namespace corvak::kopya {
namespace {

constexpr std::string_view kStateOf =
    "(SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = 'state' ORDER BY d.id "
    "DESC LIMIT 1)";

// Runs a statement over an id list written into it (decimal digits only) and
// hands every row to the reader.
template <typename F>
Sql<void> each_row(db::Connection& db, const std::string& sql, F&& read) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  return step_rows(*stmt, read);
}

Sql<std::map<std::int64_t, std::string>> id_text_map(db::Connection& db, const std::string& sql) {
  std::map<std::int64_t, std::string> out;
  auto done = each_row(db, sql, [&](db::Statement& s) {
    if (auto v = s.column_optional_text(1)) out[s.column_int64(0)] = *v;
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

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

Sql<std::optional<std::string>> state_of(db::Connection& db, std::int64_t id) {
  return db.query_optional_text(
      "SELECT value FROM decisions WHERE file_id = ?1 AND kind = 'state' ORDER BY id DESC LIMIT 1",
      id);
}

}  // namespace

std::string id_list_text(const Ids& ids) {
  std::string s;
  for (auto id : ids) {
    if (!s.empty()) s += ',';
    s += std::to_string(id);
  }
  return s;
}

Sql<std::map<std::int64_t, std::string>> file_state_flags(db::Connection& db, const Ids& ids) {
  if (ids.empty()) return std::map<std::int64_t, std::string>{};
  return id_text_map(db, "SELECT f.id, " + std::string(kStateOf) + " FROM files f WHERE f.id IN (" +
                             id_list_text(ids) + ")");
}

Sql<std::vector<std::pair<std::int64_t, std::int64_t>>> collection_memberships(db::Connection& db,
                                                                               const Ids& ids) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  if (ids.empty()) return out;
  std::string sql = "SELECT file_id, collection_id FROM collection_items WHERE file_id IN (";
  for (std::size_t i = 0; i < ids.size(); ++i) sql += i ? ",?" : "?";
  sql += ")";
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto b = stmt->bind(static_cast<int>(i) + 1, ids[i]); !b) return std::unexpected(b.error());
  }
  auto done = step_rows(
      *stmt, [&](db::Statement& r) { out.emplace_back(r.column_int64(0), r.column_int64(1)); });
  if (!done) return std::unexpected(done.error());
  return out;
}

Sql<void> set_collection_item(db::Connection& db, std::int64_t collection_id, const Ids& ids,
                              bool add) {
  return in_savepoint(db, [&]() -> Sql<void> {
    for (auto id : ids) {
      auto done =
          add ? db.execute(
                    "INSERT OR IGNORE INTO collection_items (collection_id, file_id, sort_order) "
                    "VALUES (?1, ?2, (SELECT COALESCE(MAX(sort_order), -1) + 1 FROM "
                    "collection_items WHERE collection_id = ?1))",
                    collection_id, id)
              : db.execute("DELETE FROM collection_items WHERE collection_id = ?1 AND file_id = ?2",
                           collection_id, id);
      if (!done) return done;
    }
    auto refreshed = db::refresh_search_rows(db, ids);
    if (!refreshed) return std::unexpected(refreshed.error());
    return {};
  });
}

Sql<void> insert_decision(db::Connection& db, const Ids& ids, const std::string& kind,
                          const std::optional<std::string>& value, std::int64_t now) {
  return in_savepoint(db, [&]() -> Sql<void> {
    for (auto id : ids) {
      auto done = db.execute(
          "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (?1, ?2, ?3, ?4)", id,
          kind, value, now);
      if (!done) return done;
    }
    return {};
  });
}

Sql<std::map<std::int64_t, std::string>> current_ratings(db::Connection& db, const Ids& ids) {
  if (ids.empty()) return std::map<std::int64_t, std::string>{};
  return id_text_map(
      db,
      "SELECT f.id, (SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = 'rating' "
      "ORDER BY d.id DESC LIMIT 1) FROM files f WHERE f.id IN (" +
          id_list_text(ids) + ")");
}

Sql<std::map<std::int64_t, std::string>> read_notes_by_ids(db::Connection& db, const Ids& ids) {
  if (ids.empty()) return std::map<std::int64_t, std::string>{};
  return id_text_map(db, "SELECT id, note FROM files WHERE id IN (" + id_list_text(ids) + ")");
}

Sql<std::map<std::int64_t, std::string>> read_titles_by_ids(db::Connection& db, const Ids& ids) {
  if (ids.empty()) return std::map<std::int64_t, std::string>{};
  return id_text_map(db, "SELECT id, title FROM files WHERE id IN (" + id_list_text(ids) + ")");
}

Sql<void> set_file_note(db::Connection& db, const Ids& ids,
                        const std::optional<std::string>& note) {
  return in_savepoint(db, [&]() -> Sql<void> {
    for (auto id : ids) {
      if (auto done = db.execute("UPDATE files SET note = ?2 WHERE id = ?1", id, note); !done)
        return done;
    }
    auto refreshed = db::refresh_search_rows(db, ids);
    if (!refreshed) return std::unexpected(refreshed.error());
    return {};
  });
}

Sql<std::int64_t> set_states_in_savepoint(db::Connection& db,
                                          const std::vector<std::pair<Ids, std::string>>& entries,
                                          const std::vector<UndoRow>& extra_rows,
                                          std::int64_t now) {
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error());
  auto work = [&]() -> Sql<std::int64_t> {
    std::vector<UndoRow> rows;
    Ids touched;
    for (const auto& [ids, state] : entries) {
      for (auto id : ids) {
        auto before = state_of(db, id);
        if (!before) return std::unexpected(before.error());
        if (auto d = insert_decision(db, {id}, "state", state, now); !d)
          return std::unexpected(d.error());
        rows.push_back({"state", id, *before, state});
        if (state != "reject") continue;
        // A rejected clip leaves its collections and its shot-list slots.
        auto member = collection_memberships(db, {id});
        if (!member) return std::unexpected(member.error());
        for (const auto& [file, collection] : *member) {
          if (auto r = set_collection_item(db, collection, {file}, false); !r)
            return std::unexpected(r.error());
          rows.push_back({"collection", file, std::to_string(collection), "0"});
        }
        std::vector<std::int64_t> slots;
        auto listed =
            each_row(db, "SELECT id FROM cekim_kutucuklari WHERE file_id = " + std::to_string(id),
                     [&](db::Statement& s) { slots.push_back(s.column_int64(0)); });
        if (!listed) return std::unexpected(listed.error());
        for (auto slot : slots) {
          if (auto r =
                  db.execute("UPDATE cekim_kutucuklari SET file_id = NULL WHERE id = ?1", slot);
              !r) {
            return std::unexpected(r.error());
          }
          rows.push_back({"slot", id, std::to_string(slot), std::nullopt});
        }
        touched.push_back(id);
      }
    }
    rows.insert(rows.end(), extra_rows.begin(), extra_rows.end());
    auto grup = db.query_int64("SELECT COALESCE(MAX(grup), 0) + 1 FROM eylemler");
    if (!grup) return grup;
    for (const auto& r : rows) {
      auto done = db.execute(
          "INSERT INTO eylemler (grup, tur, file_id, onceki, sonraki, created_at) VALUES (?1, ?2, "
          "?3, ?4, ?5, ?6)",
          *grup, r.tur, r.file_id, r.onceki, r.sonraki, now);
      if (!done) return std::unexpected(done.error());
    }
    if (!touched.empty()) {
      if (auto r = db::refresh_search_rows(db, touched); !r) return std::unexpected(r.error());
    }
    return grup;
  };
  auto grup = work();
  if (!grup) {
    db::rollback_savepoint(db);
    return grup;
  }
  if (auto released = db::release_savepoint_durably(db); !released)
    return std::unexpected(released.error());
  return grup;
}

void record_state_decision(const Ids& ids, const std::string& state) {
  if (state != "keep" && state != "maybe" && state != "reject") return;
  add_usage_count("karar." + state, ids.size());
}

Sql<void> undo_group(db::Connection& db, std::int64_t grup, std::int64_t now) {
  std::vector<UndoRow> rows;
  auto listed = each_row(db,
                         "SELECT tur, file_id, onceki, sonraki FROM eylemler WHERE grup = " +
                             std::to_string(grup) + " AND undone_at IS NULL ORDER BY id DESC",
                         [&](db::Statement& s) {
                           rows.push_back({s.column_text(0), s.column_int64(1),
                                           s.column_optional_text(2), s.column_optional_text(3)});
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
      } else if (r.tur == "slot") {
        done = db.execute(
            "UPDATE cekim_kutucuklari SET file_id = ?2 WHERE id = ?1 AND file_id IS NULL",
            std::stoll(r.onceki.value_or("0")), r.file_id);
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
        const auto scene = nlohmann::json::parse(*r.sonraki, nullptr, false);
        if (scene.is_object() && scene.contains("id")) {
          done = db.execute("DELETE FROM clips WHERE id = ?1", scene["id"].get<std::int64_t>());
        }
      }
      if (!done) return done;
    }
    return db.execute("UPDATE eylemler SET undone_at = ?2 WHERE grup = ?1", grup, now);
  });
}

}  // namespace corvak::kopya
