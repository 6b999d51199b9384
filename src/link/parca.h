#pragma once
// Camera chapters: action cameras split one long recording into files whose
// names share the recording number (GOPR0042, GP010042, GP020042 …). The
// chapters of a clip are the files of its own folder with the same family
// and number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"

namespace corvak::link {

struct ChapterName {
  std::string number;  // four digits
  std::string family;  // "GP", "GH" or "GX"
  unsigned chapter = 0;
  bool operator==(const ChapterName&) const = default;
};
std::optional<ChapterName> chapter_name_parts(std::string_view file_name);

struct ChapterGroup {
  std::string kayit;
  std::int64_t sira = 0;  // from 1
  std::int64_t toplam = 0;
  std::int64_t sure_ms = 0;
  std::vector<std::int64_t> ids;
  bool operator==(const ChapterGroup&) const = default;
};
nlohmann::ordered_json to_json(const ChapterGroup& group);

// Every "\", "%" and "_" escaped with "\".
std::string escape_like(std::string_view text);

// None for a clip that is no chapter, has no other chapters, or whose
// chapter is taken by a file with a smaller id.
db::SqlResult<std::optional<ChapterGroup>> chapter_group(db::Connection& db, std::int64_t file_id);

}  // namespace corvak::link
