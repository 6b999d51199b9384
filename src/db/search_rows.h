#pragma once
// What goes into the full-text index `search_fts` for each live file, and
// keeping its rows current: one row per live file with the normalised core,
// speech and on-screen texts.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace corvak::db {

struct SearchTexts {
  std::int64_t file_id = 0;
  std::string core;
  std::string speech;
  std::string ocr;
  std::optional<std::string> transcript_model;  // the language the speech was transcribed in
  bool operator==(const SearchTexts&) const = default;
};

// The ids in decimal joined by ",": integers only, so nothing from outside
// can reach the SQL text they are put into.
std::string id_list(std::span<const std::int64_t> ids);
// The same ids as a JSON array ("[1,2]"), for a statement that reads many
// ids from one bound parameter through json_each: SQLite reads a bound
// array far faster than as many literals in the statement's text.
std::string json_id_array(std::span<const std::int64_t> ids);

// The raw texts of the given live files, or of every live file when no list
// is given. Removed or unknown ids give no entry.
SqlResult<std::vector<SearchTexts>> collect_search_texts(
    Connection& db, std::optional<std::span<const std::int64_t>> ids = std::nullopt);
// Normalises and inserts the rows; opens no savepoint (the caller's unit holds it).
SqlResult<void> insert_search_row(Connection& db, std::span<const SearchTexts> entries);
// Replaces the rows of the given files; gives the number written.
SqlResult<std::int64_t> refresh_search_rows(Connection& db, std::span<const std::int64_t> ids);
// Writes the index afresh from every live file; gives the number of rows.
SqlResult<std::int64_t> rebuild_search_index(Connection& db);
// Makes the whole index match the current texts and languages, writing only
// rows that differ; gives the number of rows changed.
SqlResult<std::int64_t> reindex_search_texts(Connection& db);

}  // namespace corvak::db
