#include "katalog/scopes.h"

#include "search/filter_keys.h"

namespace corvak::katalog {

namespace {

std::string sirada_condition() {
  return "NOT (" + std::string(foldered_sql) + " OR " + std::string(exported_sql) +
         ") AND COALESCE(" + std::string(current_state_sql) + ", '') NOT IN ('maybe', 'reject')";
}

}  // namespace

std::optional<std::string> scope_condition_sql(std::string_view keyword) {
  const std::string state(current_state_sql);
  if (keyword == "all") return "1 = 1";
  if (keyword == "maybe") return state + " = 'maybe'";
  if (keyword == "reject") return state + " = 'reject'";
  if (keyword == "reviewed") return state + " IS NOT NULL";
  if (keyword == "folders")
    return std::string(foldered_sql) + " AND COALESCE(" + state +
           ", '') NOT IN ('reject', 'maybe')";
  // The search engine's own "teslim" filter, so the two never drift apart.
  if (keyword == "teslim") return search::state_filter_clause("teslim", "f.id", state, "''");
  if (keyword == "sirada") return sirada_condition();
  if (keyword == "liste_maybe") return state + " = 'maybe' AND " + std::string(slot_sql);
  // The queued clips that sit in a list: the queued test with slots not
  // counting as folders (a slot alone would otherwise exclude every clip).
  if (keyword == "liste_sirada")
    return std::string(slot_sql) +
           " AND NOT EXISTS (SELECT 1 FROM collection_items ci WHERE ci.file_id = f.id) AND NOT " +
           std::string(exported_sql) + " AND COALESCE(" + state +
           ", '') NOT IN ('maybe', 'reject')";
  return std::nullopt;
}

}  // namespace corvak::katalog
