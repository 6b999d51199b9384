/*
 * Builds the closing summary of the catalogue: how many live files fall in each decision group, a
 * few preview images for the main groups, and how much lies under roots that can't be reached. SQL
 * conditions come from the scope helpers and are pasted into two counting queries, one that can
 * also fetch thumbnails and one restricted to path prefixes. The summary fills its fields through
 * pointers paired with conditions, so a new group needs a field, a condition and a JSON key. The
 * first failing query ends the summary with its error, so no partial result is returned.
 */
#include "katalog/kapanis.h"

#include <algorithm>
#include <array>

#include "katalog/scopes.h"
#include "platform/volumes.h"
#include "runtime/try.h"

namespace corvak::katalog {
namespace {

// A scope name without a condition becomes a test that matches no row, so its count is 0 and the
// SQL stays valid.
std::string scope_or_nothing(std::string_view scope) {
  return katalog::scope_condition_sql(scope).value_or("0 = 1");
}

// The root with one "/" after it, so "Card" never takes in "Card A".
std::string root_prefix(const std::string& root) {
  // A root already ending in "/" stays as it is; a second slash would make a prefix that ordinary
  // paths don't start with.
  if (root.ends_with('/')) return root;
  return root + "/";
}

}  // namespace

// The condition is pasted in as SQL, so it must be our own text and name the files table as f. The
// count covers every live match, while thumbs holds only files with a thumbnail or atlas path, so
// it can be shorter than both count and limit.
db::SqlResult<CategorySummary> count_with_thumbnails(db::Connection& db,
                                                     const std::string& condition,
                                                     std::size_t limit) {
  CategorySummary out;
  auto count = db.query_int64("SELECT COUNT(*) FROM files f WHERE f.deleted_at IS NULL AND (" +
                              condition + ")");
  if (!count) return std::unexpected(std::move(count).error());
  out.count = *count;
  if (limit == 0) return out;
  // Files with the newest decision come first; those without one rank as 0 and fall back to the
  // higher id. With decision 12 on file 5 and none on 7 and 9, the order is 5, 9, 7.
  auto stmt = db.prepare(
      "SELECT f.thumb_path, f.atlas_path, f.atlas_hucre_w, f.atlas_hucre_h, f.atlas_sutun, "
      "f.atlas_hucre_sayisi "
      "FROM files f WHERE f.deleted_at IS NULL AND (" +
      condition +
      ") AND (f.thumb_path IS NOT NULL OR f.atlas_path IS NOT NULL) "
      "ORDER BY COALESCE((SELECT MAX(d.id) FROM decisions d WHERE d.file_id = f.id), 0) DESC, f.id "
      "DESC "
      "LIMIT ?1");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  CORVAK_TRY(stmt->bind(1, static_cast<std::int64_t>(limit)));
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) break;
    // Filled by position: the SELECT's columns and the thumbnail's fields must keep the same
    // order.
    out.thumbs.push_back({stmt->column_optional_text(0), stmt->column_optional_text(1),
                          stmt->column_optional_int64(2), stmt->column_optional_int64(3),
                          stmt->column_optional_int64(4), stmt->column_optional_int64(5)});
  }
  return out;
}

// Here scope is a finished SQL condition, not a scope name.
db::SqlResult<std::int64_t> count_in_scope_and(db::Connection& db, const std::string& scope,
                                               std::span<const std::string> roots) {
  // Without roots the OR list would be empty, and "AND ()" is not valid SQL.
  if (roots.empty()) return 0;
  // Compared as bound text: a LIKE pattern would read "%" and "_" in a folder
  // name as wildcards and ignore letter case.
  std::string under;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    if (i > 0) under += " OR ";
    // Each root's number appears twice but is bound once. Bound as "/V/Card/", 8 characters, it
    // rejects "/V/Card A/x.mp4", whose first 8 are "/V/Card ". Joining with OR counts a file under
    // two nested roots once.
    under += "substr(f.path, 1, length(?" + n + ")) = ?" + n;
  }
  auto stmt = db.prepare("SELECT COUNT(*) FROM files f WHERE f.deleted_at IS NULL AND (" + scope +
                         ") AND (" + under + ")");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  for (std::size_t i = 0; i < roots.size(); ++i)
    CORVAK_TRY(stmt->bind(static_cast<int>(i + 1), root_prefix(roots[i])));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row).error());
  return *row ? stmt->column_int64(0) : 0;
}

std::vector<std::string> volume_names(std::span<const std::string> roots) {
  std::vector<std::string> names;
  for (const auto& root : roots) names.push_back(volume_name_of(root));
  // The sort must come first, as unique drops only neighbouring repeats; two roots on one volume
  // then give one name.
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

db::SqlResult<ClosingSummary> summarise_closing(db::Connection& db,
                                                std::span<const std::string> unreachable) {
  ClosingSummary s;
  const std::string state(katalog::current_state_sql);
  // A NULL state would make NOT IN yield NULL and drop the row; the empty string keeps such files
  // in the foldered group.
  const std::string foldered = std::string(katalog::foldered_sql) + " AND COALESCE(" + state +
                               ", '') NOT IN ('reject', 'maybe')";
  const std::array<std::pair<CategorySummary*, std::string>, 3> groups{{
      {&s.foldered, foldered},
      {&s.rejected, scope_or_nothing("reject")},
      {&s.maybe, state + " = 'maybe'"},
  }};
  for (const auto& [into, condition] : groups) {
    auto group = count_with_thumbnails(db, condition, kThumbsPerGroup);
    if (!group) return std::unexpected(std::move(group).error());
    *into = std::move(*group);
  }
  // Limit 0 stops after the count, so no thumbnail query runs for these two.
  for (auto [into, scope] : std::array<std::pair<std::int64_t*, std::string_view>, 2>{
           {{&s.listede_sirada, "liste_sirada"}, {&s.listede_maybe, "liste_maybe"}}}) {
    auto group = count_with_thumbnails(db, scope_or_nothing(scope), 0);
    if (!group) return std::unexpected(std::move(group).error());
    *into = group->count;
  }
  if (unreachable.empty()) return s;
  UnreachableSummary& u = s.ulasilamayan;
  for (auto [into, scope] : std::array<std::pair<std::int64_t*, std::string_view>, 6>{{
           {&u.foldered, "folders"},
           {&u.rejected, "reject"},
           {&u.maybe, "maybe"},
           {&u.sirada, "sirada"},
           {&u.listede_sirada, "liste_sirada"},
           {&u.listede_maybe, "liste_maybe"},
       }}) {
    auto count = count_in_scope_and(db, scope_or_nothing(scope), unreachable);
    if (!count) return std::unexpected(std::move(count).error());
    *into = *count;
  }
  // The volumes are named only when one of these four counts is above zero; the two listede counts
  // don't take part.
  if (u.foldered + u.rejected + u.maybe + u.sirada > 0) u.birimler = volume_names(unreachable);
  return s;
}

namespace {

// An empty optional becomes JSON null, so its key is still written.
nlohmann::ordered_json optional_json(const auto& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

nlohmann::ordered_json category_json(const CategorySummary& c) {
  // Made an array explicitly, so a group without thumbnails gives [] and not null.
  nlohmann::ordered_json thumbs = nlohmann::ordered_json::array();
  for (const auto& t : c.thumbs)
    thumbs.push_back({{"thumb_path", optional_json(t.thumb_path)},
                      {"atlas_path", optional_json(t.atlas_path)},
                      {"atlas_hucre_w", optional_json(t.atlas_hucre_w)},
                      {"atlas_hucre_h", optional_json(t.atlas_hucre_h)},
                      {"atlas_sutun", optional_json(t.atlas_sutun)},
                      {"atlas_hucre_sayisi", optional_json(t.atlas_hucre_sayisi)}});
  return {{"count", c.count}, {"thumbs", std::move(thumbs)}};
}

}  // namespace

nlohmann::ordered_json to_json(const ClosingSummary& s) {
  const UnreachableSummary& u = s.ulasilamayan;
  return {{"foldered", category_json(s.foldered)},
          {"rejected", category_json(s.rejected)},
          {"maybe", category_json(s.maybe)},
          {"listede_sirada", s.listede_sirada},
          {"listede_maybe", s.listede_maybe},
          {"ulasilamayan",
           {{"foldered", u.foldered},
            {"rejected", u.rejected},
            {"maybe", u.maybe},
            {"sirada", u.sirada},
            {"listede_sirada", u.listede_sirada},
            {"listede_maybe", u.listede_maybe},
            {"birimler", u.birimler}}}};
}

}  // namespace corvak::katalog
