/*
 * Finds the files that belong to one recording split into chapters, working from file names within
 * a single folder. chapter_name_parts breaks a name into recording number, family and chapter;
 * chapter_group applies it to the asked file and its neighbours, then orders the matches and works
 * out the asked file's place and the total length. The query only narrows by folder, and the name
 * matching happens in code.
 */
#include "link/parca.h"

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "runtime/text.h"
#include "runtime/try.h"

namespace corvak::link {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) { return std::ranges::all_of(s, is_digit); }

struct ChapterItem {
  std::int64_t id = 0;
  unsigned chapter = 0;
  std::int64_t duration_ms = 0;
};

}  // namespace

// "gx020123.mp4" gives number "0123", family "GX" and chapter 2. "GOPR0123.MP4" gives "0123", "GP"
// and chapter 0, so it sorts ahead of "GP010123.MP4" in the same group.
std::optional<ChapterName> chapter_name_parts(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  std::string stem(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
  if (stem.size() != 8 ||
      !std::ranges::all_of(stem, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::nullopt;
  std::ranges::transform(stem, stem.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  const std::string_view s = stem;
  if (s.starts_with("GOPR") && all_digits(s.substr(4))) return ChapterName{stem.substr(4), "GP", 0};
  const std::string_view family = s.substr(0, 2);
  if ((family != "GH" && family != "GX" && family != "GP") || !all_digits(s.substr(2)))
    return std::nullopt;
  const unsigned chapter = static_cast<unsigned>((s[2] - '0') * 10 + (s[3] - '0'));
  return ChapterName{stem.substr(4), std::string(family), chapter};
}

nlohmann::ordered_json to_json(const ChapterGroup& g) {
  nlohmann::ordered_json j;
  j["kayit"] = g.kayit;
  j["sira"] = g.sira;
  j["toplam"] = g.toplam;
  j["sure_ms"] = g.sure_ms;
  j["ids"] = g.ids;
  return j;
}

std::string escape_like(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // The backslash is the escape character itself and must be doubled. Unescaped, the folder
    // "A_1" would also match "AB1".
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// An empty result means the file has no group, which is not an error: unknown or deleted id, a
// name of another form, no folder in the path, or no second chapter.
db::SqlResult<std::optional<ChapterGroup>> chapter_group(db::Connection& db, std::int64_t file_id) {
  auto own = db.prepare("SELECT path, file_name FROM files WHERE id = ?1 AND deleted_at IS NULL");
  if (!own) return std::unexpected(own.error());
  CORVAK_TRY(own->bind(1, file_id));
  auto found = own->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::nullopt;
  const std::string path = own->column_text(0);
  const auto name = chapter_name_parts(own->column_text(1));
  if (!name) return std::nullopt;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return std::nullopt;
  const std::string folder = escape_like(utf8_lossy(parent.native()));

  auto stmt = db.prepare(
      "SELECT id, file_name, COALESCE(duration_ms, 0) FROM files\n"
      "          WHERE deleted_at IS NULL AND path LIKE ?1 ESCAPE '\\' AND path NOT LIKE ?2 ESCAPE "
      "'\\'");
  if (!stmt) return std::unexpected(stmt.error());
  // The first pattern takes everything below the folder and the second removes what lies deeper,
  // leaving its direct children.
  CORVAK_TRY(stmt->bind_all(folder + "/%", folder + "/%/%"));
  std::vector<ChapterItem> items;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const auto other = chapter_name_parts(stmt->column_text(1));
    // The family must match too, so GH010123 and GX020123 are not joined although their numbers
    // agree.
    if (!other || other->family != name->family || other->number != name->number) continue;
    items.push_back({stmt->column_int64(0), other->chapter, stmt->column_int64(2)});
  }
  // unique below needs equal chapters side by side, and the id as second key decides which of them
  // it keeps.
  std::ranges::sort(items, [](const ChapterItem& a, const ChapterItem& b) {
    return std::tie(a.chapter, a.id, a.duration_ms) < std::tie(b.chapter, b.id, b.duration_ms);
  });
  // One file per chapter: the one with the smallest id.
  const auto repeats = std::ranges::unique(items, {}, &ChapterItem::chapter);
  items.erase(repeats.begin(), repeats.end());
  if (items.size() < 2) return std::nullopt;
  // The asked file may itself have been dropped as a repeat with a larger id; it then has no
  // group.
  const auto at = std::ranges::find(items, file_id, &ChapterItem::id);
  if (at == items.end()) return std::nullopt;
  ChapterGroup group;
  group.kayit = name->number;
  // Counts from 1 among the files present, not by chapter number: with chapters 1 and 3 only,
  // chapter 3 is at place 2.
  group.sira = (at - items.begin()) + 1;
  group.toplam = static_cast<std::int64_t>(items.size());
  for (const ChapterItem& item : items) {
    group.sure_ms += item.duration_ms;
    group.ids.push_back(item.id);
  }
  return group;
}

}  // namespace corvak::link
