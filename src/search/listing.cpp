/*
 * Turns a ListingRequest into one SQL statement and runs it for whole rows or for ids alone. The
 * statement nests two selects: the inner one reads files as f and applies words, tag, collection,
 * scope and filter keys; the outer one reads that result as video, applies the state filter and
 * sorts. A clause written for one level therefore cannot move to the other without changing its
 * alias. Both readers bind the same four values and share the ORDER BY, which keeps their orders
 * alike.
 */
#include "search/listing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "db/each_row.h"
#include "db/search_rows.h"
#include "platform/memory_advice.h"
#include "runtime/try.h"
#include "search/filter_keys.h"

namespace corvak::search {
namespace {

using namespace std::string_view_literals;

// The key comes from the request but the expression from this table, so no sort text of a caller
// reaches the SQL. "width" sorts by picture area: 1920 x 1080 counts as 2073600. States sort as
// unset, maybe, keep, reject, then any other value.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kSortColumns = {{
    {"file_name", "file_name COLLATE NOCASE"},
    {"created_at", "created_at"},
    {"duration_ms", "duration_ms"},
    {"fps", "fps"},
    {"size", "size"},
    {"tags", "tags COLLATE NOCASE"},
    {"disk", "path COLLATE NOCASE"},
    {"width", "(width * height)"},
    {"codec", "codec COLLATE NOCASE"},
    {"state",
     "CASE WHEN state IS NULL OR state = '' THEN 0 WHEN state = 'maybe' THEN 1 WHEN state = "
     "'keep' THEN 2 WHEN state = 'reject' THEN 3 ELSE 4 END"},
    {"rating", "rating"},
    {"camera", "camera COLLATE NOCASE"},
}};

// SQLite holds NULL to be smaller than any value, so an ascending sort would open with the clips
// that lack one; for these keys order_clause puts a term in front that prevents it.
constexpr std::array kMissingLast = {"fps"sv,   "size"sv,   "tags"sv,
                                     "width"sv, "camera"sv, "duration_ms"sv};

// Gives "4,9" for {4, 9}. An empty list would give an empty text, but listing_where_sql answers
// that case before calling.
std::string id_list(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (const auto id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

// Shot lists and duplicates have an order of their own and ignore sort and dir. Every order ends
// on id, so clips with equal values keep one fixed order from run to run. A shot list token that
// does not parse falls through to the normal sort, where there is nothing to order, as its scope
// clause is "AND 0".
std::string order_clause(const ListingRequest& r) {
  if (const auto list_id = parse_shot_list_token(r.view.scope))
    return "(SELECT ck.sira FROM cekim_kutucuklari ck WHERE ck.liste_id = " +
           std::to_string(*list_id) + " AND ck.file_id = video.id) ASC, id ASC";
  // Copies share a content_id and so stand together, the largest picture first, then the largest
  // file, then the lowest id.
  if (r.view.scope == "dupes") return "content_id, (width * height) DESC, size DESC, id ASC";
  const std::string c = sort_column(r.sort);
  const std::string d = is_ascending(r.dir) ? "ASC" : "DESC";
  // Sort "fps" with dir "asc" gives "CASE WHEN fps IS NULL THEN 1 ELSE 0 END, fps ASC, id ASC".
  // The CASE term stays ascending whatever d is, which keeps missing values last both ways.
  if (sorts_missing_last(r.sort))
    return "CASE WHEN " + c + " IS NULL THEN 1 ELSE 0 END, " + c + " " + d + ", id " + d;
  return c + " " + d + ", id " + d;
}

}  // namespace

std::string sort_column(std::string_view sort) {
  for (const auto& [key, column] : kSortColumns)
    if (key == sort) return std::string(column);
  return "shot_at";
}

bool sorts_missing_last(std::string_view sort) {
  for (const auto key : kMissingLast)
    if (key == sort) return true;
  return false;
}

bool is_ascending(std::string_view dir) {
  if (dir.size() != 3) return false;
  // Setting bit 0x20 turns an ASCII capital into its small letter: 'A' is 0x41 and becomes 0x61.
  // Any other text, the empty one included, means descending.
  return (dir[0] | 0x20) == 'a' && (dir[1] | 0x20) == 's' && (dir[2] | 0x20) == 'c';
}

std::optional<std::int64_t> parse_shot_list_token(std::string_view text) {
  constexpr std::string_view kPrefix = "cekim_listesi:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = text.substr(kPrefix.size());
  if (digits.empty()) return std::nullopt;
  // from_chars would accept a leading minus, so the characters are checked first. After that a
  // value beyond 64 bits sets ec and "0" fails the test for a positive value, while "007" is taken
  // as 7.
  for (const char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value <= 0) return std::nullopt;
  return value;
}

std::string listing_where_sql(const ListingView& view, std::int64_t collection,
                              std::string_view tag, std::string_view ids_parameter) {
  const std::string& scope = view.scope;
  if (scope.starts_with("cekim_listesi:")) {
    const auto id = parse_shot_list_token(scope);
    // A malformed token has to list nothing; an empty clause here would let every clip through.
    if (!id) return "AND 0";
    return "AND EXISTS (SELECT 1 FROM cekim_kutucuklari ck WHERE ck.liste_id = " +
           std::to_string(*id) + " AND ck.file_id = f.id)";
  }
  // The count includes the clip itself, so more than 1 means at least one other live copy.
  if (scope == "dupes")
    return "AND (f.content_id IS NOT NULL AND (SELECT COUNT(*) FROM files f2 WHERE f2.content_id "
           "= f.content_id AND f2.deleted_at IS NULL) > 1)";
  if (scope.starts_with("date:"))
    return search::capture_day_condition(std::string_view(scope).substr(5));
  if (scope == "inbox") {
    // With a tag or a collection chosen, the inbox scope adds no limit of its own and the other
    // conditions decide.
    if (!tag.empty() || collection != 0) return "";
    return "AND " + search::inbox_condition();
  }
  if (scope == "arama" || scope == "retake" || scope == "similar" || scope == "semantic") {
    // A missing or empty set matches nothing, so a search without results shows no clips instead
    // of the whole catalogue.
    if (!view.ids || view.ids->empty()) return "AND 0";
    // Read through json_each, the set leaves the statement text the same whatever ids it holds.
    // listing_statement_of names no parameter and gets the ids written out, which is why it needs
    // only four bound values.
    if (!ids_parameter.empty())
      return "AND f.id IN (SELECT value FROM json_each(" + std::string(ids_parameter) + "))";
    return "AND f.id IN (" + id_list(*view.ids) + ")";
  }
  return search::filter_clause_sql(scope);
}

std::string listing_ids_json(const ListingView& view) {
  return view.ids ? db::json_id_array(*view.ids) : std::string("[]");
}

namespace {

// The listing's statement with `outer` as its outer result columns.
std::string listing_statement_of(const ListingRequest& r, std::string_view outer) {
  std::string filters;
  for (const auto& key : r.view.filters) {
    if (!filters.empty()) filters += ' ';
    filters += search::filter_clause_or_nothing(key);
  }
  // Each test on ?1, ?3 and ?4 switches itself off for an empty text or 0. Words may stand
  // anywhere in the file name, the note or a tag name, whereas ?3 has to equal a tag name. EXISTS
  // keeps a clip with several matching tags to one row, where a join would repeat it.
  return std::string(search::KOPYA_SAYILARI_CTE) + "SELECT " + std::string(outer) +
         " FROM (SELECT " + std::string(search::kClipColumns) +
         ", f.created_at AS created_at FROM files f WHERE f.deleted_at IS NULL"
         " AND (?1 = '' OR f.file_name LIKE '%' || ?1 || '%' OR f.note LIKE '%' || ?1 || '%' OR "
         "EXISTS (SELECT 1 FROM file_tags qt JOIN tags qn ON qn.id = qt.tag_id WHERE qt.file_id = "
         "f.id AND qn.name LIKE '%' || ?1 || '%'))"
         " AND (?3 = '' OR EXISTS (SELECT 1 FROM file_tags xt JOIN tags xn ON xn.id = xt.tag_id "
         "WHERE xt.file_id = f.id AND xn.name = ?3))"
         " AND (?4 = 0 OR EXISTS (SELECT 1 FROM collection_items xc WHERE xc.file_id = f.id AND "
         "xc.collection_id = ?4)) " +
         listing_where_sql(r.view, r.collection, r.tag) + " " + filters + ") AS video WHERE " +
         search::state_filter_clause(r.filter, "id", "state", "?2") + " ORDER BY " +
         order_clause(r);
}

}  // namespace

std::string listing_statement(const ListingRequest& r) { return listing_statement_of(r, "*"); }

// ORDER BY can still use the other columns, since they belong to video even when the outer select
// yields only id.
std::string listing_ids_statement(const ListingRequest& r) { return listing_statement_of(r, "id"); }

db::SqlResult<std::vector<std::int64_t>> list_ids(db::Connection& db, const ListingRequest& r) {
  auto stmt = db.prepare(listing_ids_statement(r));
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(r.query, r.filter, r.tag, r.collection));
  return db::first_column_int64s(*stmt);
}

db::SqlResult<std::vector<search::VideoRow>> list(db::Connection& db, const ListingRequest& r) {
  auto stmt = db.prepare(listing_statement(r));
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind_all(r.query, r.filter, r.tag, r.collection));
  // A row is large: each is filled where it stays, in room for every live
  // file (the count comes from an index), so none is moved while growing;
  // and that much fresh memory is first touched far faster in huge pages.
  auto live = db.prepare("SELECT COUNT(*) FROM files WHERE deleted_at IS NULL");
  if (!live) return std::unexpected(live.error());
  CORVAK_TRY(live->step());
  std::vector<search::VideoRow> rows;
  rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(live->column_int64(0), 0)));
  // The advice needs the buffer that reserve has just made, and comes before the first row is
  // written into it.
  platform::advise_huge_pages(rows.data(), rows.capacity() * sizeof(search::VideoRow));
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    CORVAK_TRY(search::map_row_into(*stmt, rows.emplace_back()));
  }
  // With room for 10000 rows, 3000 are under half and the spare room is offered back; 6000 keep
  // it, as shrinking can mean moving every row.
  if (rows.size() < rows.capacity() / 2) rows.shrink_to_fit();  // a narrow view
  return rows;
}

}  // namespace corvak::search
