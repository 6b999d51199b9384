/*
 * Reads the tags with their clip counts as chips, and counts the automatic filter chips within the
 * listing the page shows. auto_filter_chips first has auto_filter_context resolve the scope and
 * its similar clips, then counts against that result, so a failed look-up ends the call before any
 * counting.
 */
#include "katalog/listings.h"

#include "katalog/statements.h"
#include "search/benzerlik.h"
#include "search/sayim.h"

namespace corvak::katalog {

search::FilterChip read_tag_row(const db::Statement& row) {
  return {row.column_int64(0), "",           row.column_text(1),
          row.column_int64(2), std::nullopt, std::nullopt};
}

db::SqlResult<std::vector<search::FilterChip>> list_tags_with_counts(db::Connection& db) {
  // Both joins are outer and the deleted_at test sits in the join condition, not in a WHERE. A tag
  // whose clips are all deleted therefore keeps its row, and COUNT(f.id) skips the NULL and gives
  // 0.
  auto read = db.prepare(
      "SELECT t.id, t.name, COUNT(f.id)\n"
      "         FROM tags t\n"
      "         LEFT JOIN file_tags ft ON ft.tag_id = t.id\n"
      "         LEFT JOIN files f ON f.id = ft.file_id AND f.deleted_at IS NULL\n"
      "         GROUP BY t.id ORDER BY t.name COLLATE NOCASE");
  if (!read) return std::unexpected(read.error());
  std::vector<search::FilterChip> out;
  auto done = each_row(*read, [&](db::Statement& row) { out.push_back(read_tag_row(row)); });
  if (!done) return std::unexpected(done.error());
  return out;
}

std::expected<search::ListingView, std::string> auto_filter_context(
    db::Connection& db, const AutoFilterRequest& request) {
  auto similar = search::similar_clips(db, request.scope, request.anchor);
  if (!similar) return std::unexpected(std::move(similar).error());
  return search::ListingView{request.scope, {}, std::move(*similar)};
}

std::expected<std::vector<search::FilterChip>, std::string> auto_filter_chips(
    db::Connection& db, const AutoFilterRequest& request) {
  auto context = auto_filter_context(db, request);
  if (!context) return std::unexpected(std::move(context).error());
  return search::count_filters_in_context(db, request.filters, request.dil, request.filter,
                                          request.tag, request.collection, *context);
}

}  // namespace corvak::katalog
