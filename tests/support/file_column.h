#pragma once
// One column of a clip's catalogue row as text, for tests that read what a
// pass stored: "NULL" when the row or the value is missing.
#include <filesystem>
#include <string>

#include "db/sqlite.h"

namespace corvak::testing {

inline std::string file_column_text(db::Connection& db, const std::filesystem::path& clip,
                                    const std::string& column) {
  auto text = db.query_optional_text(
      "SELECT CAST(" + column + " AS TEXT) FROM files WHERE path = ?1", clip.string());
  return text && *text ? **text : std::string("NULL");
}

}  // namespace corvak::testing
