/*
 * Builds SQL fragments as text; nothing runs here. clip_status_sql combines the other three and
 * applies them to the file `f` and to a rival copy `k`.
 */
#include "db/library_sql.h"

namespace corvak::db {
namespace {

std::string fill(std::string_view pattern, std::string_view alias) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "{}") == 0) {
      out += alias;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

// A file without a state decision, or whose newest one is NULL, gives '', so the NOT IN and <>
// tests in clip_status_sql never meet NULL.
std::string state_sql(std::string_view a) {
  return fill(
      "COALESCE((SELECT d.value FROM decisions d WHERE d.file_id = {}.id AND d.kind = 'state' "
      "ORDER BY d.id DESC "
      "LIMIT 1), '')",
      a);
}

std::string volume_prefix_sql(std::string_view a) { return fill("corvak_birim_oneki({}.path)", a); }

// The weights 4, 2 and 1 let the first difference decide: an unused file outside the 'kart'
// volumes scores 4 and beats one on such a volume that is in a collection and kept, 2 + 1 = 3. The
// added '/' keeps /kart1 from matching /kart10.
std::string keep_priority_sql(std::string_view a) {
  return "((CASE WHEN EXISTS (SELECT 1 FROM birimler bk WHERE bk.tur = 'kart' AND substr(" +
         std::string(a) + ".path, 1, length(bk.yol) + 1) = bk.yol || '/') THEN 0 ELSE 4 END) + " +
         fill(
             "(CASE WHEN EXISTS (SELECT 1 FROM collection_items ci2 WHERE ci2.file_id = {}.id) OR "
             "EXISTS "
             "(SELECT 1 FROM export_items ei2 WHERE ei2.file_id = {}.id) THEN 2 ELSE 0 END) + ",
             a) +
         "(CASE WHEN " + state_sql(a) + " IN ('keep', 'maybe') THEN 1 ELSE 0 END))";
}

// Equal priorities fall back to the id: of two otherwise equal copies 3 and 8, only 8 meets the
// condition.
std::string clip_status_sql() {
  return "(f.content_id IS NOT NULL AND f.size > 0 AND " + state_sql("f") +
         " NOT IN ('reject', 'keep', 'maybe') AND NOT EXISTS (SELECT 1 FROM collection_items ci "
         "WHERE ci.file_id = "
         "f.id) AND NOT EXISTS (SELECT 1 FROM export_items ei WHERE ei.file_id = f.id) AND EXISTS "
         "(SELECT 1 FROM "
         "files k WHERE k.content_id = f.content_id AND k.id <> f.id AND k.deleted_at IS NULL AND "
         "k.size = f.size "
         "AND " +
         volume_prefix_sql("k") + " = " + volume_prefix_sql("f") + " AND " + state_sql("k") +
         " <> 'reject' AND (" + keep_priority_sql("k") + " > " + keep_priority_sql("f") + " OR (" +
         keep_priority_sql("k") + " = " + keep_priority_sql("f") + " AND k.id < f.id))))";
}

}  // namespace corvak::db
