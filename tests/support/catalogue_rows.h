#pragma once
// Every row of a query on a catalogue file, read-only, each cell as text
// ("NULL" for a null); nothing when the file or the query cannot be read.
#include <filesystem>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace corvak::testing {

inline std::vector<std::vector<std::string>> catalogue_rows(const std::filesystem::path& db_file,
                                                            const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  auto db = db::Connection::open(db_file, db::OpenMode::ReadOnly);
  if (!db) return out;
  auto stmt = db->prepare(sql);
  if (!stmt) return out;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    std::vector<std::string> cells;
    for (int c = 0; c < stmt->column_count(); ++c)
      cells.push_back(stmt->column_optional_text(c).value_or("NULL"));
    out.push_back(std::move(cells));
  }
  return out;
}

}  // namespace corvak::testing
