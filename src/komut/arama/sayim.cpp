/*
 * Counts, for each filter chip, the clips it would keep within the current listing. The ids of
 * that listing are first written to two temp tables, one honouring the chosen tag and one ignoring
 * it, and the counters then restrict themselves to those ids. Rows from the search layer's
 * counters and from the two statements built here are appended to one vector, so the order of the
 * calls is the order of the rows. All of it must run on one connection, since temp tables are
 * visible only to the connection that made them.
 */
#include "komut/arama/sayim.h"

#include <sqlite3.h>

#include <algorithm>

#include "db/arama_suzgec.h"
#include "makine/coverage.h"
#include "makine/gates.h"
#include "search/filter_keys.h"

namespace corvak::komut {
namespace {

constexpr std::string_view kContextTable = "sayim_baglam";
constexpr std::string_view kUntaggedTable = "sayim_baglam_etiketsiz";
// Starts with AND because it is appended to an existing WHERE condition. The table name is spelled
// out again here and must change together with the constant above.
constexpr std::string_view kInContext = " AND f.id IN (SELECT id FROM temp.sayim_baglam)";
constexpr std::string_view kInUntagged = " AND f.id IN (SELECT id FROM temp.sayim_baglam_etiketsiz)";

std::string display(const db::SqliteError& error) { return error.message; }

// A statement built from clauses must not ask for values: only the builders'
// quoted clauses may be in it.
std::expected<db::Statement, std::string> prepare_unbound(db::Connection& db,
                                                          const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(display(stmt.error()));
  // SQLite reads an unbound parameter as NULL, so a stray placeholder would not fail but quietly
  // give wrong counts. Refusing the statement makes such a clause visible.
  if (sqlite3_bind_parameter_count(stmt->handle()) != 0)
    return std::unexpected(std::string("bad parameter or other API misuse: ") +
                           "the count statement must take no parameters");
  return std::move(*stmt);
}

// Adds one counter's rows, moving them out of its result. On an error `rows` is left as it was and
// the message is passed on.
std::expected<void, std::string> append(std::vector<CountRow>& rows,
                                        db::SqlResult<std::vector<CountRow>> more) {
  if (!more) return std::unexpected(display(more.error()));
  rows.insert(rows.end(), std::make_move_iterator(more->begin()),
              std::make_move_iterator(more->end()));
  return {};
}

// Counts clips per tag within the table that ignores the chosen tag. With the other table,
// choosing "deniz" would reduce every other tag's count to the clips that also carry "deniz".
std::expected<void, std::string> append_tag_counts(db::Connection& db,
                                                   const std::vector<std::string>& keys,
                                                   std::vector<CountRow>& rows) {
  std::string clauses;
  for (const std::string& key : keys) {
    // A key that yields no clause is passed over and does not narrow the count. The clauses are
    // joined by a space alone, so each must bring its own leading AND.
    const std::string clause = search::filter_clause_or_nothing(key);
    if (clause.empty()) continue;
    if (!clauses.empty()) clauses += ' ';
    clauses += clause;
  }
  auto stmt = prepare_unbound(
      db, "SELECT t.name, COUNT(DISTINCT f.id) FROM files f JOIN file_tags ft ON ft.file_id = f.id "
          "JOIN tags t ON t.id = ft.tag_id WHERE f.deleted_at IS NULL" +
              std::string(kInUntagged) + " " + clauses + " GROUP BY t.name");
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(display(row.error()));
    if (!*row) break;
    rows.push_back({0, "etiket:" + stmt->column_text(0), "", stmt->column_int64(1), {}, {}});
  }
  return {};
}

// Counts the clips matching the "link_isaretli" key. An aggregate without GROUP BY gives a row
// even when nothing matches, so the chip is added with a count of 0 instead of being left out.
std::expected<void, std::string> append_camera_markers(db::Connection& db,
                                                       std::vector<CountRow>& rows) {
  auto stmt = prepare_unbound(db, "SELECT COUNT(*) FROM files f WHERE f.deleted_at IS NULL " +
                                      search::filter_clause_sql("link_isaretli") +
                                      std::string(kInContext));
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(display(row.error()));
  rows.push_back({0, "link_isaretli", "", *row ? stmt->column_int64(0) : 0, {}, {}});
  return {};
}

}  // namespace

std::expected<void, std::string> create_count_context_table(db::Connection& db,
                                                            std::string_view table,
                                                            std::string_view state_word,
                                                            std::string_view tag,
                                                            std::int64_t collection,
                                                            const db::ListingView& context) {
  // Only the two fixed names ever reach the SQL text.
  if (table != kContextTable && table != kUntaggedTable)
    return std::unexpected("bilinmeyen sayım tablosu: " + std::string(table));
  const std::string name(table);
  // Emptying the table each time matters because it outlives the call: without the DELETE, ids of
  // the previous context would remain and the insert could collide with them on the primary key.
  if (auto made = db.exec("CREATE TEMP TABLE IF NOT EXISTS " + name +
                          " (id INTEGER PRIMARY KEY);DELETE FROM temp." + name + ";");
      !made)
    return std::unexpected(display(made.error()));
  // An empty tag or a collection of 0 switches its own condition off. EXISTS is used instead of a
  // join so that a clip matching several rows is still selected once, as the primary key requires.
  const std::string context_clause =
      "f.deleted_at IS NULL " + db::listing_where_sql(context, collection, tag) +
      " AND (?3 = '' OR EXISTS (SELECT 1 FROM file_tags xt JOIN tags xn ON xn.id = xt.tag_id "
      "WHERE xt.file_id = f.id AND xn.name = ?3))"
      " AND (?4 = 0 OR EXISTS (SELECT 1 FROM collection_items xc WHERE xc.file_id = f.id AND "
      "xc.collection_id = ?4))";
  const std::string state_clause = search::state_filter_clause(state_word, "id", "state", "?2");
  // The inner SELECT names the computed state, so the outer WHERE can test it as a plain column
  // next to the id.
  auto fill = db.prepare("INSERT INTO temp." + name + " (id)\nSELECT id FROM (SELECT f.id AS id, " +
                         std::string(db::kStateExpression) + " AS state FROM files f WHERE " +
                         context_clause + ")\nWHERE " + state_clause);
  if (!fill) return std::unexpected(display(fill.error()));
  // ?1 is unused; ?4 fixes the parameter count, so ?2 binds even when the
  // state clause does not ask for it.
  if (auto bound = fill->bind_all(nullptr, state_word, tag, collection); !bound)
    return std::unexpected(display(bound.error()));
  if (auto ran = fill->run(); !ran) return std::unexpected(display(ran.error()));
  return {};
}

std::expected<std::vector<CountRow>, std::string> count_filters_in_context(
    db::Connection& db, const std::vector<std::string>& count_keys, std::string_view language,
    std::string_view state_word, std::string_view tag, std::int64_t collection,
    const db::ListingView& context) {
  // SQLite's total counts rows inserted and deleted on this connection, temp tables included. If
  // each table goes from 40 ids to 25, the difference is 2 × (40 + 25) = 130, and that amount is
  // discounted.
  const auto before = static_cast<std::uint64_t>(sqlite3_total_changes64(db.handle()));
  if (auto made = create_count_context_table(db, kContextTable, state_word, tag, collection, context);
      !made)
    return std::unexpected(made.error());
  // The same context with an empty tag, which leaves the tag condition open; the collection and
  // the state word still apply.
  if (auto made = create_count_context_table(db, kUntaggedTable, state_word, "", collection, context);
      !made)
    return std::unexpected(made.error());
  const auto after = static_cast<std::uint64_t>(sqlite3_total_changes64(db.handle()));
  makine::discount_catalogue_changes(db, after > before ? after - before : 0);

  const search::FacetContext facets{count_keys, std::string(kInContext)};
  std::vector<CountRow> rows;
  if (auto done = append(rows, search::count_clips_per_filter(db, facets)); !done)
    return std::unexpected(done.error());
  // With speech switched off the three sound chips are dropped. This happens before the other
  // counters append, so just the rows of the first counter are examined.
  if (!makine::plugin_enabled(db, "speech")) {
    std::erase_if(rows, [](const CountRow& row) {
      return row.name == "windy" || row.name == "voiced" || row.name == "silent";
    });
  }
  if (auto done = append(rows, search::count_filter_facets(db, facets, state_word)); !done)
    return std::unexpected(done.error());
  if (auto done = append_tag_counts(db, count_keys, rows); !done)
    return std::unexpected(done.error());
  if (auto done = append(rows, search::count_clips_per_place(db, facets, language)); !done)
    return std::unexpected(done.error());
  const bool visual_on = makine::plugin_enabled(db, "visual");
  const bool speech_on = makine::plugin_enabled(db, "speech");
  // The counter is told which of the two channels are on, and is not called at all when both are
  // off.
  if (visual_on || speech_on) {
    if (auto done = append(rows, search::count_clips_per_sense_chip(db, facets, language,
                                                                    visual_on, speech_on));
        !done)
      return std::unexpected(done.error());
  }
  if (makine::plugin_enabled(db, "link")) {
    if (auto done = append_camera_markers(db, rows); !done) return std::unexpected(done.error());
  }
  return rows;
}

}  // namespace corvak::komut
