#include "search/suzgec.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "db/search_rows.h"
#include "dil_kaydi/normalize.h"
#include "runtime/fill.h"
#include "runtime/text.h"
#include "runtime/try.h"
#include "search/filter_keys.h"

namespace corvak::search {
namespace {

constexpr std::string_view kCamerasListing = "SELECT id, display_name FROM cameras";
constexpr std::string_view kTagsListing = "SELECT id, name FROM tags";
constexpr std::string_view kCollectionsListing = "SELECT id, name FROM collections";

db::SqlResult<db::Statement> prepare_without_parameters(db::Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (sqlite3_bind_parameter_count(stmt->handle()) != 0)
    return std::unexpected(db::SqliteError{SQLITE_RANGE, SQLITE_RANGE, "invalid parameter count"});
  return stmt;
}

// The ids the statement returns, as a set.
db::SqlResult<std::unordered_set<std::int64_t>> returned_ids(db::Statement& stmt) {
  auto ids = statement_ids(stmt);
  if (!ids) return std::unexpected(std::move(ids).error());
  return std::unordered_set<std::int64_t>(ids->begin(), ids->end());
}

Ids kept_in_order(std::span<const std::int64_t> ids, const std::unordered_set<std::int64_t>& kept) {
  Ids out;
  out.reserve(ids.size());
  for (const std::int64_t id : ids) {
    if (kept.contains(id)) out.push_back(id);
  }
  return out;
}

db::SqlResult<Ids> sieve(db::Connection& db, std::string_view sql,
                         std::span<const std::int64_t> ids) {
  auto stmt = prepare_without_parameters(db, sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  auto kept = returned_ids(*stmt);
  if (!kept) return std::unexpected(std::move(kept).error());
  return kept_in_order(ids, *kept);
}

// The filter keys' clauses, each "AND …", joined by spaces.
std::string key_clauses(std::span<const std::string> keys) {
  std::string clauses;
  for (const std::string& key : keys) {
    if (&key != &keys.front()) clauses += ' ';
    clauses += search::filter_clause_or_nothing(key);
  }
  return clauses;
}

std::int64_t milliseconds_saturated(std::int64_t seconds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (seconds > kMax / 1000) return kMax;
  if (seconds < kMin / 1000) return kMin;
  return seconds * 1000;
}

struct NamedCondition {
  std::string_view kind;  // the condition's `tur`
  std::string_view listing;
  std::string_view fragment;  // with {} for the id list
};

constexpr NamedCondition kCameraCondition{
    "camera", kCamerasListing,
    " AND EXISTS (SELECT 1 FROM cameras cm WHERE cm.raw_key = f.camera_raw\n"
    "                           AND cm.display_name IN (SELECT display_name FROM cameras WHERE id "
    "IN ({})))"};
constexpr NamedCondition kTagCondition{
    "tag", kTagsListing,
    " AND EXISTS (SELECT 1 FROM file_tags ft WHERE ft.file_id = f.id AND ft.tag_id IN ({}))"};
constexpr NamedCondition kFolderCondition{
    "folder", kCollectionsListing,
    " AND EXISTS (SELECT 1 FROM collection_items ci\n"
    "                           WHERE ci.file_id = f.id AND ci.collection_id IN ({}))"};

std::string date_fragment(std::string_view format, std::uint32_t value) {
  return fill_in(" AND CAST(strftime('{}', {}) AS INTEGER) = {}", format,
                 search::kCaptureDayArguments, value);
}

}  // namespace

db::SqlResult<Ids> statement_ids(db::Statement& stmt) {
  Ids ids;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return ids;
    ids.push_back(stmt.column_int64(0));
  }
}

db::SqlResult<std::string> name_condition_ids(db::Connection& db, std::string_view listing_sql,
                                              std::string_view condition) {
  auto stmt = prepare_without_parameters(db, listing_sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  std::string list;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) break;
    if (stmt->column_type(0) != SQLITE_INTEGER || stmt->column_type(1) != SQLITE_TEXT) continue;
    if (fold_case_turkish(stmt->column_text(1)).find(condition) == std::string::npos) continue;
    if (!list.empty()) list += ',';
    list += std::to_string(stmt->column_int64(0));
  }
  return list.empty() ? std::string("NULL") : list;
}

db::SqlResult<Ids> filter_ids_by_keys(db::Connection& db, std::span<const std::int64_t> ids,
                                      std::span<const std::string> keys) {
  const Ids unchanged(ids.begin(), ids.end());
  if (ids.empty() || keys.empty()) return unchanged;
  const std::string clauses = key_clauses(keys);
  if (trim_white(clauses).empty()) return unchanged;
  return sieve(db,
               "SELECT f.id FROM files f\n          WHERE f.id IN (" + db::id_list(ids) +
                   ") AND f.deleted_at IS NULL " + clauses,
               ids);
}

void merge_flag(std::unordered_map<std::int64_t, bool>& flags, std::int64_t id, bool flag) {
  const auto [entry, added] = flags.try_emplace(id, flag);
  if (!added) entry->second = entry->second && flag;
}

bool has_field_conditions(const search::SearchQuery& query) {
  return query.camera || query.tag || query.folder || query.min_secs || query.max_secs ||
         query.month || query.day || query.year || query.relative_day;
}

namespace {

// Each position of a list of ids, ordered by its id (then by position).
std::vector<std::pair<std::int64_t, std::uint32_t>> positions_by_id(
    std::span<const std::int64_t> ids) {
  std::vector<std::pair<std::int64_t, std::uint32_t>> order(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) order[i] = {ids[i], static_cast<std::uint32_t>(i)};
  std::ranges::sort(order);
  return order;
}

// The ids a condition sieve looks at, ascending and each once: files are
// then visited in table order, and a repeated id is looked up only once.
std::vector<std::int64_t> distinct_ids(
    std::span<const std::pair<std::int64_t, std::uint32_t>> order) {
  std::vector<std::int64_t> sorted;
  sorted.reserve(order.size());
  for (const auto& [id, position] : order)
    if (sorted.empty() || sorted.back() != id) sorted.push_back(id);
  return sorted;
}

// A statement whose only parameter ?1 takes the (sorted, distinct) ids.
db::SqlResult<db::Statement> prepare_over_ids(db::Connection& db, std::string_view sql,
                                              std::span<const std::int64_t> sorted) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (sqlite3_bind_parameter_count(stmt->handle()) != 1)
    return std::unexpected(db::SqliteError{SQLITE_RANGE, SQLITE_RANGE, "invalid parameter count"});
  CORVAK_TRY(stmt->bind(1, db::json_id_array(sorted)));
  return stmt;
}

// What the sieve said of each position of the list: bit 1 kept by the
// conditions, bit 2 kept by the filter keys as well.
constexpr std::uint8_t kConditioned = 1;
constexpr std::uint8_t kKeyed = 2;

// Steps the sieve statement (the id, then with `keyed` the keys' 0/1) and
// marks every position that holds a returned id. Rows come in the order of
// the array, ascending, so one pass over `order` finds them.
db::SqlResult<std::vector<std::uint8_t>> sieve_marks(
    db::Statement& stmt, std::span<const std::pair<std::int64_t, std::uint32_t>> order,
    bool keyed) {
  std::vector<std::uint8_t> marks(order.size(), 0);
  const auto by_id = [](const std::pair<std::int64_t, std::uint32_t>& p) { return p.first; };
  std::size_t at = 0;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return marks;
    const std::int64_t id = stmt.column_int64(0);
    if (at < order.size() && order[at].first > id)
      at = 0;  // out of order: look again from the start
    at = static_cast<std::size_t>(
        std::ranges::lower_bound(order.begin() + static_cast<std::ptrdiff_t>(at), order.end(), id,
                                 {}, by_id) -
        order.begin());
    const std::uint8_t mark = kConditioned | (keyed && stmt.column_int64(1) == 1 ? kKeyed : 0);
    for (std::size_t i = at; i < order.size() && order[i].first == id; ++i)
      marks[order[i].second] = mark;
  }
}

// The ids, in their order (repeats kept), whose mark has `bit`.
Ids marked_in_order(std::span<const std::int64_t> ids, const std::vector<std::uint8_t>& marks,
                    std::uint8_t bit) {
  Ids out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i)
    if ((marks[i] & bit) != 0) out.push_back(ids[i]);
  return out;
}

// The conditions as " AND …" clauses over f; adds the kinds of the named
// conditions whose name matched no row to `not_found`.
db::SqlResult<std::string> condition_clauses(db::Connection& db, const search::SearchQuery& query,
                                             std::vector<std::string>& not_found) {
  std::string sql;
  const std::pair<const NamedCondition&, const std::optional<std::string>&> named[] = {
      {kCameraCondition, query.camera},
      {kTagCondition, query.tag},
      {kFolderCondition, query.folder}};
  for (const auto& [condition, value] : named) {
    if (!value) continue;
    // The parser keeps names as typed; both sides are compared folded.
    auto matching = name_condition_ids(db, condition.listing, fold_case_turkish(*value));
    if (!matching) return std::unexpected(std::move(matching).error());
    if (*matching == "NULL") not_found.emplace_back(condition.kind);
    sql += fill_in(condition.fragment, *matching);
  }
  if (query.min_secs)
    sql += fill_in(" AND f.duration_ms >= {}", milliseconds_saturated(*query.min_secs));
  if (query.max_secs)
    sql += fill_in(" AND f.duration_ms <= {}", milliseconds_saturated(*query.max_secs));
  if (query.month) sql += date_fragment("%m", *query.month);
  if (query.day) sql += date_fragment("%d", *query.day);
  if (query.year) sql += date_fragment("%Y", *query.year);
  if (query.relative_day) {
    sql += fill_in(" AND strftime('%Y-%m-%d', {}) = date('now', 'localtime', '-{} day')",
                   search::kCaptureDayArguments, *query.relative_day);
  }
  return sql;
}

void flag_not_found(search::SearchQuery& query, const std::vector<std::string>& not_found) {
  for (search::QueryCondition& condition : query.conditions)
    condition.bulunamadi = std::ranges::find(not_found, condition.tur) != not_found.end();
}

// The condition sieve's statement over the ids in ?1, with `columns` after
// its id; marks the named conditions that matched no row.
db::SqlResult<std::string> condition_statement(db::Connection& db, search::SearchQuery& query,
                                               std::string_view columns) {
  std::vector<std::string> not_found;
  auto clauses = condition_clauses(db, query, not_found);
  if (!clauses) return std::unexpected(std::move(clauses).error());
  flag_not_found(query, not_found);
  // The array drives the join: each id is one look-up by row id, with no
  // temporary index built from the array first.
  return "SELECT f.id" + std::string(columns) +
         " FROM json_each(?1) j CROSS JOIN files f ON f.id = j.value"
         " WHERE f.deleted_at IS NULL" +
         *clauses;
}

// The scope's state, collection and tag tests over the file whose id is
// `id_column` and whose newest state is `state_column`: a test of its own
// and two " AND …" clauses (empty when there is none). The keyword itself
// never reaches the text: only the fixed 'maybe' or 'reject' do.
struct ScopeClauses {
  std::string state;
  std::string collection;
  std::string tag;  // binds the tag name as ?1
  bool narrows() const { return state != "1 = 1" || !collection.empty() || !tag.empty(); }
};

ScopeClauses scope_clauses(const Kapsam& scope, std::string_view id_column,
                           std::string_view state_column) {
  const std::string_view keyword_literal = scope.filter == "maybe"    ? "'maybe'"
                                           : scope.filter == "reject" ? "'reject'"
                                                                      : "";
  ScopeClauses out;
  out.state = search::state_filter_clause(scope.filter, id_column, state_column, keyword_literal);
  if (scope.collection >= 1) {
    out.collection = fill_in(
        "AND EXISTS (SELECT 1 FROM collection_items ci WHERE ci.file_id = {} AND "
        "ci.collection_id = {})",
        id_column, scope.collection);
  }
  if (!scope.tag.empty()) {
    out.tag = fill_in(
        "AND EXISTS (SELECT 1 FROM file_tags ft JOIN tags t ON t.id = ft.tag_id WHERE ft.file_id "
        "= {} AND t.name = ?1)",
        id_column);
  }
  return out;
}

}  // namespace

db::SqlResult<Ids> apply_conditions(db::Connection& db, search::SearchQuery& query,
                                    std::span<const std::int64_t> ids) {
  if (ids.empty()) return Ids{};
  auto sieved = apply_conditions_and_keys(db, query, ids, {});
  if (!sieved) return std::unexpected(std::move(sieved).error());
  return std::move(sieved->conditioned);
}

db::SqlResult<SievedIds> apply_conditions_and_keys(db::Connection& db, search::SearchQuery& query,
                                                   std::span<const std::int64_t> ids,
                                                   std::span<const std::string> keys) {
  if (ids.empty()) return SievedIds{};
  const std::string clauses = key_clauses(keys);
  const bool keyed = !trim_white(clauses).empty();
  // Every clause is "AND" and one parenthesised or AND-joined test, so the
  // column is 1 exactly where the same clauses in a WHERE keep the row; as a
  // CASE test the clauses stop at the first that fails, as in a WHERE.
  auto sql = condition_statement(db, query,
                                 keyed ? ", CASE WHEN 1 " + clauses + " THEN 1 ELSE 0 END" : "");
  if (!sql) return std::unexpected(std::move(sql).error());
  const auto order = positions_by_id(ids);
  auto stmt = prepare_over_ids(db, *sql, distinct_ids(order));
  if (!stmt) return std::unexpected(std::move(stmt).error());
  auto marks = sieve_marks(*stmt, order, keyed);
  if (!marks) return std::unexpected(std::move(marks).error());
  SievedIds out;
  out.conditioned = marked_in_order(ids, *marks, kConditioned);
  out.keyed = keyed ? marked_in_order(ids, *marks, kKeyed) : out.conditioned;
  return out;
}

db::SqlResult<Ids> apply_scope(db::Connection& db, std::span<const std::int64_t> ids,
                               const Kapsam& scope) {
  if (ids.empty()) return Ids{};
  const ScopeClauses clauses = scope_clauses(scope, "k.id", "k.state");
  Ids kept(ids.begin(), ids.end());
  if (clauses.narrows()) {
    const std::string sql = fill_in(
        "SELECT k.id FROM (\n           SELECT f.id AS id,\n                  {} AS state\n"
        "             FROM files f\n            WHERE f.id IN ({}) AND f.deleted_at IS NULL\n"
        "         ) k WHERE ({}) {} {}",
        kStateExpression, db::id_list(ids), clauses.state, clauses.collection, clauses.tag);
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt).error());
    if (!clauses.tag.empty()) {
      CORVAK_TRY(stmt->bind(1, scope.tag));
    }
    auto returned = returned_ids(*stmt);
    if (!returned) return std::unexpected(std::move(returned).error());
    kept = kept_in_order(ids, *returned);
  }
  return filter_ids_by_keys(db, kept, scope.filters);
}

namespace {
constexpr std::int64_t kTableBytesPerId = 8;
constexpr std::int64_t kSmallTable = 65536;
}  // namespace

db::SqlResult<LibraryStatement> library_statement(db::Connection& db,
                                                  const search::SearchQuery& query,
                                                  std::span<const std::string> keys,
                                                  const std::optional<Kapsam>& scope) {
  LibraryStatement out;
  // Read before anything else: a commit after it moves the version, and a
  // kept sieve is worked out again.
  auto version = db.query_int64("PRAGMA data_version");
  if (!version) return std::unexpected(std::move(version).error());
  out.data_version = *version;
  auto conditions = condition_clauses(db, query, out.not_found);
  if (!conditions) return std::unexpected(std::move(conditions).error());
  // Each part is "AND" and one parenthesised or AND-joined test, as in the
  // one-statement sieve of conditions and keys, so a CASE test of them keeps
  // exactly what the same clauses in a WHERE keep.
  const std::string key_tests = key_clauses(keys);
  const bool keyed = !trim_white(key_tests).empty();
  std::string scope_tests;
  if (scope) {
    const ScopeClauses clauses =
        scope_clauses(*scope, "f.id", "(" + std::string(kStateExpression) + ")");
    if (clauses.narrows())
      scope_tests = "AND (" + clauses.state + ") " + clauses.collection + " " + clauses.tag;
    // Read as filter_ids_by_keys reads them, and only when it would be.
    if (!scope->filters.empty()) {
      const std::string scope_keys = key_clauses(scope->filters);
      if (!trim_white(scope_keys).empty()) scope_tests += " " + scope_keys;
    }
    out.tag = scope->tag;
  }
  const std::string scoped =
      scope_tests.empty() ? std::string("2") : "CASE WHEN 1 " + scope_tests + " THEN 2 ELSE 1 END";
  const std::string mark =
      keyed ? "CASE WHEN 1 " + key_tests + " THEN " + scoped + " ELSE 0 END" : scoped;
  out.sql = "SELECT f.id, " + mark + " FROM files f WHERE f.deleted_at IS NULL" + *conditions;
  if (out.sql.find("'now'") == std::string::npos &&
      out.sql.find("corvak_birim_oneki") == std::string::npos) {
    const char* zone = std::getenv("TZ");
    out.kept_as = out.sql + '\0' + out.tag + '\0' + (zone ? zone : "(none)");
  }
  return out;
}

std::shared_ptr<const LibrarySieve> kept_answer(const KeptLibrarySieve& kept,
                                                const LibraryStatement& statement) {
  if (!kept.sieve || statement.kept_as.empty() || kept.data_version != statement.data_version ||
      kept.statement != statement.kept_as)
    return nullptr;
  return kept.sieve;
}

db::SqlResult<std::shared_ptr<const LibrarySieve>> run_library_statement(db::Connection& db,
                                                                         LibraryStatement statement,
                                                                         KeptLibrarySieve* kept) {
  if (kept) *kept = KeptLibrarySieve{};
  auto stmt = db.prepare(statement.sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  const bool binds_tag = !statement.tag.empty();
  if (sqlite3_bind_parameter_count(stmt->handle()) != (binds_tag ? 1 : 0))
    return std::unexpected(db::SqliteError{SQLITE_RANGE, SQLITE_RANGE, "invalid parameter count"});
  if (binds_tag) {
    CORVAK_TRY(stmt->bind(1, statement.tag));
  }
  LibrarySieve out;
  out.not_found = std::move(statement.not_found);
  std::vector<std::pair<std::int64_t, std::uint8_t>> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) break;
    rows.emplace_back(stmt->column_int64(0), static_cast<std::uint8_t>(stmt->column_int64(1)));
  }
  // Usually in row-id order already; an index the planner chose may give another.
  if (!std::ranges::is_sorted(rows)) std::ranges::sort(rows);
  out.ids.reserve(rows.size());
  out.marks.reserve(rows.size());
  for (const auto& [id, row_mark] : rows) {
    out.ids.push_back(id);
    out.marks.push_back(row_mark);
  }
  // A table of at most a few bytes per kept clip is looked up far faster
  // than the sorted ids are searched.
  if (!out.ids.empty() && out.ids.front() >= 0 &&
      out.ids.back() < kTableBytesPerId * static_cast<std::int64_t>(out.ids.size()) + kSmallTable) {
    out.by_id.assign(static_cast<std::size_t>(out.ids.back()) + 1, 0);
    for (std::size_t i = 0; i < out.ids.size(); ++i)
      out.by_id[static_cast<std::size_t>(out.ids[i])] = static_cast<std::uint8_t>(out.marks[i] + 1);
  }
  auto sieve = std::make_shared<const LibrarySieve>(std::move(out));
  if (kept && !statement.kept_as.empty())
    *kept = KeptLibrarySieve{std::move(statement.kept_as), statement.data_version, sieve};
  return sieve;
}

LibrarySieve::Kept LibrarySieve::sieve(search::SearchQuery& query,
                                       std::span<const std::int64_t> list) const {
  Kept out;
  if (list.empty()) return out;
  flag_not_found(query, not_found);
  out.conditioned.reserve(list.size());
  out.kept.reserve(list.size());
  for (const std::int64_t id : list) {
    std::uint8_t mark = 0;
    if (!by_id.empty()) {
      if (id < 0 || static_cast<std::uint64_t>(id) >= by_id.size()) continue;
      mark = by_id[static_cast<std::size_t>(id)];
      if (mark == 0) continue;
      --mark;
    } else {
      const auto at = std::ranges::lower_bound(ids, id);
      if (at == ids.end() || *at != id) continue;
      mark = marks[static_cast<std::size_t>(at - ids.begin())];
    }
    out.conditioned.push_back(id);
    if (mark == 2) out.kept.push_back(id);
  }
  return out;
}

}  // namespace corvak::search
