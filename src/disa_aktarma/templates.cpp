/*
 * Builds export folder paths and file names from templates and tests whether a name is already in
 * use. Folder levels and file names both take their values from one token renderer, which cleans
 * every value before it is joined; a file name is cleaned again as a whole. Text is handled as
 * UTF-8, with lengths in bytes and cuts between characters. The name tests keep a reference to the
 * caller's set of taken names, so that set must outlive them.
 */
#include "disa_aktarma/templates.h"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <ctime>

#include "runtime/text.h"
#include "runtime/unicode_case.h"

namespace corvak::disa_aktarma {
namespace {

// Counted in bytes: 200 ASCII letters fit, but only 100 letters of two bytes.
constexpr std::size_t kLongestComponent = 200;

// One UTF-8 sequence at `at`: its code point and length. A byte that starts
// no valid sequence counts as a code point of its own that is never white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // A length of 1 for a bad byte keeps every caller's loop moving forward.
  if (len == 0 || at + len > s.size()) return {0xFFFFFFFF, 1};
  // The mask drops the length bits of the first byte. For C3 BC the length is 2, C3 & 1F gives 3,
  // and 3 << 6 | 3C gives FC, the letter ü.
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(s[at + i]);
    if ((c >> 6) != 2) return {0xFFFFFFFF, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Dots go together with white space at both ends, so ".." becomes empty and " .ab. " becomes "ab".
bool trimmed(char32_t c) { return c == '.' || is_white_space(c); }

// Start offsets of each code point, plus the end.
std::vector<std::size_t> boundaries(std::string_view s) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < s.size();) {
    at.push_back(i);
    i += decode_at(s, i).second;
  }
  at.push_back(s.size());
  return at;
}

std::string trim_end(std::string s) {
  while (!s.empty()) {
    const auto at = boundaries(s);
    // The text is not empty here, so there are at least two offsets: the start of the last
    // character and the end.
    const std::size_t last = at[at.size() - 2];
    if (!trimmed(decode_at(s, last).first)) break;
    s.resize(last);
  }
  return s;
}

std::string trim_both(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    auto [cp, len] = decode_at(s, start);
    if (!trimmed(cp)) break;
    start += len;
  }
  return trim_end(std::string(s.substr(start)));
}

// At most the longest name a file system takes, cut between characters and
// trimmed again.
std::string cut_to_longest(std::string s) {
  if (s.size() <= kLongestComponent) return s;
  std::size_t cut = 0;
  // With 199 ASCII letters and one letter of two bytes the offsets end in 199, 201; the cut falls
  // at 199 and no half character stays.
  for (std::size_t at : boundaries(s)) {
    if (at > kLongestComponent) break;
    cut = at;
  }
  s.resize(cut);
  return trim_end(std::move(s));
}

std::string_view trim_chars(std::string_view s, std::string_view chars) {
  const auto first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

// A key without an entry gives empty text, which makes the token drop out of the path or name.
std::string bucket_value(const Rules& rules, std::string_view key) {
  auto it = rules.kova_adlari.find(std::string(key));
  return it == rules.kova_adlari.end() ? std::string() : it->second;
}

// Holds for values below 100 only; 7 gives "07".
std::string two(unsigned v) {
  return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

std::string date_text(const ExportRow& row, std::string_view joiner) {
  const auto d = local_date_parts(row.captured, row.capture_zone);
  std::string year = std::to_string(d.year);
  while (year.size() < 4) year.insert(0, "0");
  return year + std::string(joiner) + two(d.month) + std::string(joiner) + two(d.day);
}

std::string time_text(const ExportRow& row) {
  const auto d = local_date_parts(row.captured, row.capture_zone);
  const auto s = static_cast<unsigned>(d.seconds_of_day);
  // 3725 seconds of the day give "010205".
  return two(s / 3600) + two(s / 60 % 60) + two(s % 60);
}

std::string sequence_text(std::uint64_t n) {
  std::string text = std::to_string(n);
  while (text.size() < 3) text.insert(0, "0");
  return text;
}

// Any state other than these two, or none, is decided by the folders alone; the `exported` flag
// that `bucket_word` uses plays no part.
std::string decision_word(const ExportRow& row) {
  if (row.state == "maybe" || row.state == "reject") return *row.state;
  return row.folders.empty() ? "sirada" : "folders";
}

std::string stem_of(std::string_view file_name) { return split_name_extension(file_name).first; }

bool blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, len] = decode_at(s, i);
    if (!is_white_space(cp)) return false;
    i += len;
  }
  return true;
}

constexpr std::array<std::string_view, 11> kNameTokens = {
    "{prefix}",   "{collection}",    "{tag}",   "{date}",        "{time}",    "{camera}",
    "{sequence}", "{original_name}", "{title}", "{orientation}", "{decision}"};

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // The search goes on behind the inserted text, so a value that contains its own token is not
  // expanded without end. One pass turns four underscores into two, which is why the caller
  // repeats it.
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

struct stat_result {
  bool found = false;
  struct stat st {};
};
stat_result stat_of(const std::filesystem::path& p) {
  stat_result r;
  // Links are followed, and any failure of the call counts as not found.
  r.found = ::stat(p.c_str(), &r.st) == 0;
  return r;
}

}  // namespace

// Separators are replaced, so "a/b:c" becomes "a_b_c" and a value cannot add a folder level. The
// result may be empty, and callers have to handle that.
std::string clean_path_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Going byte by byte does not harm longer characters, because all their bytes are 128 or more
    // and none is refused.
    const auto u = static_cast<unsigned char>(c);
    const bool refused =
        u < 32 || u == 127 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos;
    out += refused ? '_' : c;
  }
  // The device-name mend goes last, on the name that is kept; the byte it
  // adds may need the cut once more.
  return cut_to_longest(avoid_reserved_device_name(cut_to_longest(trim_both(out))));
}

std::pair<std::string, std::string> split_name_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // The last dot splits: "a.tar.gz" gives "a.tar" and "gz". A name whose only dot comes first is
  // all stem.
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

LocalDateParts local_date_parts(std::int64_t captured, std::optional<std::int32_t> zone) {
  std::int64_t offset = 0;
  if (zone) {
    offset = *zone;
  } else {
    // Without a recorded zone the machine's own offset at that moment is used; if it cannot be
    // found, the offset stays 0.
    const std::time_t t = static_cast<std::time_t>(captured);
    std::tm tm{};
    if (::localtime_r(&t, &tm)) offset = tm.tm_gmtoff;
  }
  const std::int64_t local = captured + offset;
  std::int64_t days = local / 86400;
  std::int64_t rest = local % 86400;
  // Division rounds toward zero, so moments before 1970 need a step back. Captured 0 with zone
  // -3600 gives day 0 and rest -3600, which becomes day -1 and 82800: 23:00 on 31 December 1969.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  LocalDateParts parts;
  parts.year = static_cast<int>(date.year());
  parts.month = static_cast<unsigned>(date.month());
  parts.day = static_cast<unsigned>(date.day());
  parts.seconds_of_day = rest;
  return parts;
}

std::string capture_date_folder(const ExportRow& row) { return date_text(row, "-"); }

// None means the clip is exported and neither "maybe" nor "reject", so it belongs to no bucket.
std::optional<std::string> bucket_word(const ExportRow& row) {
  if (row.state == "maybe" || row.state == "reject") return *row.state;
  if (!row.exported) return std::string("queued");
  return std::nullopt;
}

bool has_queued_bucket(const Rules& rules) { return rules.kova_adlari.contains("queued"); }

// A token that matches no branch gives empty text.
std::string render_token(std::string_view token, const ExportRow& row,
                         const std::optional<std::string>& folder, const Rules& rules,
                         std::uint64_t sequence, TokenPlace place) {
  std::string value;
  if (token == "{prefix}") {
    value = rules.prefix;
  } else if (token == "{collection}") {
    // A given folder wins over the clip's state.
    if (folder) {
      value = *folder;
    } else if (const auto word = bucket_word(row); word) {
      // Only the presence of the "queued" entry counts here, not its text: a folder level becomes
      // the capture date, and a file name gets nothing.
      if (*word == "queued" && has_queued_bucket(rules))
        value = place == TokenPlace::Folder ? capture_date_folder(row) : "";
      else
        value = bucket_value(rules, *word);
    }
  } else if (token == "{tag}") {
    value = row.tag.value_or("");
  } else if (token == "{date}") {
    value = date_text(row, "");
  } else if (token == "{time}") {
    value = time_text(row);
  } else if (token == "{camera}") {
    value = row.camera.value_or("");
  } else if (token == "{sequence}") {
    value = sequence_text(sequence);
  } else if (token == "{original_name}") {
    value = stem_of(row.file_name);
  } else if (token == "{title}") {
    value = row.title && !blank(*row.title) ? *row.title : stem_of(row.file_name);
  } else if (token == "{orientation}") {
    // Unknown or equal sides leave the value empty; 1080 by 1920 is "vertical".
    if (row.width && row.height && *row.width != *row.height)
      value = bucket_value(rules, *row.width < *row.height ? "vertical" : "horizontal");
  } else if (token == "{decision}") {
    value = bucket_value(rules, decision_word(row));
  }
  return clean_path_component(value);
}

std::string render_folder_path(const std::vector<std::string>& folder_tokens, const ExportRow& row,
                               const std::optional<std::string>& folder, const Rules& rules) {
  std::string path;
  for (const auto& token : folder_tokens) {
    const std::string level = render_token(token, row, folder, rules, 0, TokenPlace::Folder);
    // An empty level is skipped, so the path has no doubled or leading slash and may itself be
    // empty.
    if (level.empty()) continue;
    if (!path.empty()) path += '/';
    path += level;
  }
  return path;
}

std::string render_file_name(const std::string& name_template, const ExportRow& row,
                             const std::optional<std::string>& folder, const Rules& rules,
                             std::uint64_t sequence) {
  std::string text = name_template;
  for (std::string_view token : kNameTokens) {
    if (text.find(token) == std::string::npos) continue;
    replace_all(text, token, render_token(token, row, folder, rules, sequence, TokenPlace::Name));
  }
  while (text.find("__") != std::string::npos) replace_all(text, "__", "_");
  // Removes joiners left by empty tokens: "{tag}_{date}" without a tag is "_20240305" and becomes
  // "20240305".
  text = clean_path_component(trim_chars(text, " -_"));
  if (text.empty()) text = clean_path_component(stem_of(row.file_name));
  // The last resort uses the row id, so the name is never empty.
  if (text.empty()) text = "klip-" + std::to_string(row.id);
  // "Clip." has an empty extension after its dot; only a real one is appended.
  const std::string extension = split_name_extension(row.file_name).second;
  // Added after the cleaning and the cut, so the length limit covers only the part before this
  // dot.
  if (!extension.empty()) text += "." + extension;
  return text;
}

bool name_taken_on_disk(const std::filesystem::path& folder, const std::string& name,
                        const std::filesystem::path& source) {
  const auto target = stat_of(folder / name);
  if (!target.found) return false;
  const auto from = stat_of(source);
  // With no source to compare, whatever lies at the target counts as taken.
  if (!from.found) return true;
  // A target of the same size as the source does not count as taken; only the sizes are compared,
  // not the content.
  return target.st.st_size != from.st.st_size;
}

NameTest folder_name_taken(const TakenNames& taken) {
  return [&taken](const std::string& candidate) {
    // The lookup is in lower case, so `taken` must hold lowercased names for "Clip.mov" and
    // "clip.MOV" to collide.
    return taken.contains(lowercase_unicode(candidate));
  };
}

NameTest plan_name_taken(const TakenNames& taken, const std::filesystem::path& folder,
                         const std::filesystem::path& source) {
  // The paths are copied into the test, but `taken` is not, so names added to it later are seen.
  // The set is asked first, and the disk only when the name is not in it.
  return [&taken, folder, source](const std::string& candidate) {
    return taken.contains(lowercase_unicode(candidate)) ||
           name_taken_on_disk(folder, candidate, source);
  };
}

}  // namespace corvak::disa_aktarma
