#include "search/fts.h"

namespace corvak::search {

std::string_view fts_ranked_live_files_sql() {
  return "SELECT s.file_id FROM search_fts s\n"
         "           JOIN files f ON f.id = s.file_id AND f.deleted_at IS NULL\n"
         "          WHERE search_fts MATCH ?1\n"
         "          ORDER BY bm25(search_fts) LIMIT ?2";
}

std::string_view fts_matching_files_sql() {
  return "SELECT file_id FROM search_fts WHERE search_fts MATCH ?1";
}

std::string fts_files_among_sql(std::string_view id_list) {
  return "SELECT file_id FROM search_fts WHERE search_fts MATCH ?1 AND file_id IN (" +
         std::string(id_list) + ")";
}

std::string fts_file_condition(std::string_view expression) {
  return "f.id IN (SELECT file_id FROM search_fts WHERE search_fts MATCH '" + std::string(expression) +
         "')";
}

std::string_view fts_live_file_count_sql() {
  return "SELECT COUNT(DISTINCT s.file_id) FROM search_fts s JOIN files f ON f.id = s.file_id "
         "WHERE f.deleted_at IS NULL AND search_fts MATCH ?1";
}

}  // namespace corvak::search
