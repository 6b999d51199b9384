// Rejecting 5,000 clips, each in a collection and a shot-list slot, with
// set_state's writer against the same statements run directly on SQLite in
// one transaction (target: at most 1.5 times as long); and undoing that
// rejection with undo_last against the same appends and updates run directly
// (target: at most twice as long).
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "db/migration.h"
#include "db/search_rows.h"
#include "db/sqlite.h"
#include "katalog/decisions.h"
#include "katalog/undo_commands.h"

namespace corvak {
namespace {

// Four benchmarks share one pattern: build an in-memory catalogue once, restore its rows while the
// timer is paused, then time one whole rejection or undo of all the clips. The restore is needed
// because a pass uses up its starting point: a rejection takes clips out of collections and slots,
// and an undo closes the group it reverts. The two bare variants spell out in SQL what they expect
// of the seeded data and of the undo rows, so the seed, the writer's row format and those
// statements must change together. A failed step aborts the process instead of printing a
// misleading time.
constexpr int kClips = 5000;

db::Connection make_catalogue() {
  auto db = db::Connection::open_in_memory();
  if (!db || !db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted) ||
      !db->exec("PRAGMA foreign_keys = ON"))
    std::abort();
  // One script in one transaction; without the BEGIN, each INSERT would commit on its own.
  std::string sql = "BEGIN;";
  for (int i = 1; i <= kClips; ++i) {
    const std::string id = std::to_string(i);
    sql += "INSERT INTO files (id, path, file_name, size, created_at) VALUES (" + id + ", '/m/c" +
           id + ".mov', 'c" + id + ".mov', 1, 1);";
  }
  // Ids 1 to 10 are exactly the results of id % 10 + 1 in reset(): clip 9 goes to collection 10,
  // clip 10 to collection 1.
  for (int c = 1; c <= 10; ++c)
    sql += "INSERT INTO collections (id, name, created_at) VALUES (" + std::to_string(c) +
           ", 'Klasör " + std::to_string(c) + "', 1);";
  // The id 1 is used by the slots in reset(), and 1 and 7 come back in the ":1:7" text of the bare
  // rejection's slot rows.
  sql += "INSERT INTO cekim_listeleri (id, ad, sira, created_at) VALUES (1, 'Liste', 0, 7);";
  sql += "COMMIT;";
  if (!db->exec(sql)) std::abort();
  return std::move(*db);
}

// Every clip back in its collection and its slot, with no decision or undo row.
void reset(db::Connection& db) {
  std::string sql =
      "BEGIN; DELETE FROM decisions; DELETE FROM eylemler; DELETE FROM collection_items; "
      "DELETE FROM cekim_kutucuklari;";
  sql +=
      "INSERT INTO collection_items (collection_id, file_id, sort_order) SELECT id % 10 + 1, "
      "id, id FROM files;";
  // A slot gets the id of its clip, so clip 42 sits in slot 42. The bare undo relies on this when
  // it refills slots.
  sql +=
      "INSERT INTO cekim_kutucuklari (id, liste_id, sira, ad, file_id) SELECT id, 1, id, "
      "'k', id FROM files;";
  sql += "COMMIT;";
  if (!db.exec(sql)) std::abort();
  // The rows above were written with plain SQL, so the search rows are rebuilt here for each pass
  // to start from matching ones.
  std::vector<std::int64_t> all;
  for (int i = 1; i <= kClips; ++i) all.push_back(i);
  if (!db::refresh_search_rows(db, all)) std::abort();
}

std::vector<std::int64_t> all_ids() {
  std::vector<std::int64_t> ids;
  for (int i = 1; i <= kClips; ++i) ids.push_back(i);
  return ids;
}

void BM_SetStateReject(benchmark::State& state) {
  db::Connection db = make_catalogue();
  const auto ids = all_ids();
  for (auto _ : state) {
    // Without the reset, a second pass would find the collections and slots already emptied and
    // would measure less work.
    state.PauseTiming();
    reset(db);
    state.ResumeTiming();
    if (!katalog::set_state_for_files(db, ids, "reject", 100)) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_SetStateReject)->Unit(benchmark::kMillisecond);

// The same reads and writes without the writer's layers: one transaction,
// one prepared statement per kind of write (the search rows are rebuilt by the
// same function, which is not what is measured here).
void BM_BareSqliteReject(benchmark::State& state) {
  db::Connection db = make_catalogue();
  const auto ids = all_ids();
  // Built once outside the loop, so the bare time does not include making this text.
  const std::string list = katalog::id_list_text(ids);
  // Unwraps a result or aborts. A void result has no value to move out, so if constexpr drops the
  // return for it; otherwise the value is handed back, such as the statement from prepare() or the
  // bool from step().
  auto must = [](auto&& result) {
    if (!result) std::abort();
    if constexpr (!std::is_void_v<typename std::decay_t<decltype(result)>::value_type>)
      return std::move(*result);
  };
  for (auto _ : state) {
    state.PauseTiming();
    reset(db);
    state.ResumeTiming();
    must(db.exec("BEGIN"));
    // The state column is selected for its cost but not kept: reset() deleted the decisions, so
    // the undo rows below write nullopt as the earlier value.
    std::vector<std::pair<std::int64_t, std::string>> previous;
    {
      auto read = must(db.prepare("SELECT f.id, " + std::string(katalog::current_state_sql) +
                                  " FROM files f WHERE f.id IN (" + list + ")"));
      while (must(read.step())) previous.emplace_back(read.column_int64(0), "");
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> members;
    {
      auto read = must(db.prepare(
          "SELECT file_id, collection_id FROM collection_items WHERE file_id IN (" + list + ")"));
      while (must(read.step())) members.emplace_back(read.column_int64(0), read.column_int64(1));
    }
    // These statements are prepared once per pass, inside the timed part, and then reused for each
    // clip.
    auto insert = must(db.prepare(
        "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (?1, 'state', 'reject', "
        "100)"));
    auto leave = must(db.prepare("DELETE FROM collection_items WHERE file_id = ?1"));
    auto slots = must(db.prepare("SELECT id, liste_id FROM cekim_kutucuklari WHERE file_id = ?1"));
    auto empty = must(db.prepare("UPDATE cekim_kutucuklari SET file_id = NULL WHERE id = ?1"));
    auto undo = must(db.prepare(
        "INSERT INTO eylemler (grup, tur, file_id, onceki, sonraki, created_at) VALUES (1, ?1, ?2, "
        "?3, ?4, 100)"));
    for (auto id : ids) {
      // SQLite refuses to bind to a statement that has been stepped and not reset, so reset()
      // comes first on each turn.
      insert.reset();
      must(insert.bind(1, id));
      must(insert.run());
    }
    for (auto id : ids) {
      leave.reset();
      must(leave.bind(1, id));
      must(leave.run());
    }
    must(db::refresh_search_rows(db, ids));
    // Slot ids are gathered before any slot is emptied, because the UPDATE changes file_id, the
    // very column the SELECT searches by.
    std::vector<std::int64_t> emptied;
    for (auto id : ids) {
      slots.reset();
      must(slots.bind(1, id));
      while (must(slots.step())) emptied.push_back(slots.column_int64(0));
    }
    for (auto slot : emptied) {
      empty.reset();
      must(empty.bind(1, slot));
      must(empty.run());
    }
    // One statement serves three kinds of undo row. Clip 42 yields ("state", 42, none, "reject"),
    // ("collection", 42, "3", "0") and ("kutucuk", 42, "42:1:7", none); in the last kind the file
    // argument carries the slot id.
    auto row = [&](const char* tur, std::int64_t file, std::optional<std::string> before,
                   std::optional<std::string> after) {
      undo.reset();
      must(undo.bind_all(tur, file, before, after));
      must(undo.run());
    };
    for (const auto& [id, before] : previous) row("state", id, std::nullopt, "reject");
    for (const auto& [file, collection] : members)
      row("collection", file, std::to_string(collection), "0");
    for (auto slot : emptied) row("kutucuk", slot, std::to_string(slot) + ":1:7", std::nullopt);
    must(db.exec("COMMIT"));
  }
  // The rate counts clips, not rows: one clip costs a decision, a membership, a slot and three
  // undo rows.
  state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_BareSqliteReject)->Unit(benchmark::kMillisecond);

// Every clip in its collection and slot, then rejected: one live group of
// 5,000 state, 5,000 collection and 5,000 slot rows.
void reject_all(db::Connection& db) {
  // Clearing the old undo rows first leaves the new rejection as the one group there is to undo.
  reset(db);
  if (!katalog::set_state_for_files(db, all_ids(), "reject", 100)) std::abort();
}

void BM_UndoLastReject(benchmark::State& state) {
  db::Connection db = make_catalogue();
  for (auto _ : state) {
    state.PauseTiming();
    reject_all(db);
    state.ResumeTiming();
    auto undone = katalog::undo_last(db, 200);
    // The second test also stops on a call that succeeded but returned an empty or false value.
    if (!undone || !*undone) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_UndoLastReject)->Unit(benchmark::kMillisecond);

// The same reads, appends and updates without the engine's layers.
void BM_BareSqliteUndo(benchmark::State& state) {
  db::Connection db = make_catalogue();
  const auto ids = all_ids();
  auto must = [](auto&& result) {
    if (!result) std::abort();
    if constexpr (!std::is_void_v<typename std::decay_t<decltype(result)>::value_type>)
      return std::move(*result);
  };
  for (auto _ : state) {
    state.PauseTiming();
    reject_all(db);
    state.ResumeTiming();
    must(db.exec("BEGIN"));
    struct Row {
      std::int64_t id, file_id;
      std::string tur;
      std::optional<std::string> onceki;
    };
    // The group is read completely before any write, since the marking loop updates undone_at,
    // which this query filters on.
    std::vector<Row> rows;
    {
      auto read = must(db.prepare(
          "SELECT id, file_id, tur, onceki FROM eylemler WHERE grup = 1 AND undone_at IS NULL "
          "ORDER BY id"));
      while (must(read.step()))
        rows.push_back({read.column_int64(0), read.column_int64(1), read.column_text(2),
                        read.column_optional_text(3)});
    }
    // The newest decision is the one that counts, hence the descending id. Its value is stepped to
    // for the cost of the read and not compared.
    auto current = must(db.prepare(
        "SELECT value FROM decisions WHERE file_id = ?1 AND kind = 'state' ORDER BY id DESC LIMIT "
        "1"));
    // Undoing appends a decision with a NULL value; the 'reject' row stays in the table.
    auto decide =
        must(db.prepare("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (?1, "
                        "'state', NULL, 200)"));
    // A clip comes back at the end of its collection. For an emptied collection MAX is NULL,
    // COALESCE makes it 0, and the first clip gets sort_order 1, the next 2. An existing
    // membership is left alone.
    auto join = must(db.prepare(
        "INSERT OR IGNORE INTO collection_items (collection_id, file_id, sort_order) VALUES (?1, "
        "?2, (SELECT COALESCE(MAX(sort_order), 0) + 1 FROM collection_items WHERE collection_id = "
        "?1))"));
    auto refill = must(db.prepare("UPDATE cekim_kutucuklari SET file_id = ?2 WHERE id = ?1"));
    auto mark = must(db.prepare("UPDATE eylemler SET undone_at = 200 WHERE id = ?1"));
    for (const auto& r : rows) {
      if (r.tur == "state") {
        current.reset();
        must(current.bind(1, r.file_id));
        must(current.step());
        decide.reset();
        must(decide.bind(1, r.file_id));
        must(decide.run());
      } else if (r.tur == "collection") {
        join.reset();
        must(join.bind_all(std::stoll(*r.onceki), r.file_id));
        must(join.run());
      } else {
        refill.reset();
        // The slot id is the text before the first colon: "42:1:7" gives 42.
        must(refill.bind_all(std::stoll(r.onceki->substr(0, r.onceki->find(':'))), r.file_id));
        must(refill.run());
      }
    }
    for (const auto& r : rows) {
      mark.reset();
      must(mark.bind(1, r.id));
      must(mark.run());
    }
    must(db::refresh_search_rows(db, ids));
    must(db.exec("COMMIT"));
  }
  state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_BareSqliteUndo)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvak
