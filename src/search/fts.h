#pragma once
// The one place that writes statements over the full-text index `search_fts`:
// the search's channels, its filter keys and the scene sense hand in an FTS5
// expression they built and take the statement from here.
#include <string>
#include <string_view>

namespace corvak::search {

// The live files whose index row matches ?1, best bm25 first, at most ?2.
std::string_view fts_ranked_live_files_sql();
// The files (live or not) whose row matches ?1, in no particular order.
std::string_view fts_matching_files_sql();
// The files among `id_list` (ids joined by commas) whose row matches ?1.
std::string fts_files_among_sql(std::string_view id_list);
// A condition on `f.id`: the file's row matches `expression`, written into the
// text. Only for fixed expressions the program builds itself, never for words
// someone typed (those are bound).
std::string fts_file_condition(std::string_view expression);
// How many live files have a row matching ?1.
std::string_view fts_live_file_count_sql();

}  // namespace corvak::search
