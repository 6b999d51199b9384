/*
 * Turns the two compiled-in tables into concept, prompt and word lists, and computes digests of
 * text lists. Raw bytes are viewed as text, cut into trimmed lines and then into fields at each
 * bar, and the parsers build their records from those fields. The list functions each cache their
 * result on first use and build on one another, so photo_prompts triggers scene_concepts and
 * phone_word_texts triggers telefon_kelimeleri.
 */
#include "sense/sahne.h"

#include <set>
#include <utility>

namespace corvak::sense {
// A const at namespace scope has internal linkage by default; extern makes these names refer to
// tables shared across translation units.
extern const std::span<const unsigned char> scene_dictionary;
extern const std::span<const unsigned char> phone_dictionary;
}  // namespace corvak::sense

namespace corvak::sense {
namespace {

// The length of the Unicode white-space character at the start of `text`, or 0.
std::size_t white_at_start(std::string_view t) {
  if (t.empty()) return 0;
  // The cast matters where char is signed: a byte such as 0xC2 would be negative and match none of
  // the constants below.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (t.size() >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (t.size() >= 3) {
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80 &&
        (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 ||
         b(2) == 0xAF))  // U+2000-200A, 2028, 2029, 202F
      return 3;
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Tries the last 1, 2 and 3 bytes and accepts a tail that is exactly one white character. For
// U+3000 (E3 80 80) the first two tries find bare continuation bytes and fail, and the third
// returns 3.
std::size_t white_at_end(std::string_view t) {
  for (std::size_t len : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (t.size() < len) break;
    const std::string_view tail = t.substr(t.size() - len);
    if (white_at_start(tail) == len) return len;
  }
  return 0;
}

std::string_view trim_unicode_white(std::string_view t) {
  while (std::size_t n = white_at_start(t)) t.remove_prefix(n);
  while (std::size_t n = white_at_end(t)) t.remove_suffix(n);
  return t;
}

// The trimmed lines that are neither empty nor comments.
std::vector<std::string_view> content_lines(std::string_view text) {
  // The lines are views into the caller's text, which must outlive them.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode_white(line);
    // Tested after trimming, so an indented "#" line is a comment too; a "#" later in a line is
    // kept as content.
    if (line.empty() || line.front() == '#') continue;
    out.push_back(line);
  }
  return out;
}

// Empty fields are kept so that columns stay in place: "a||b" gives three fields, and a bar at the
// end adds an empty one.
std::vector<std::string> fields_of(std::string_view line) {
  std::vector<std::string> fields;
  for (;;) {
    const auto bar = line.find('|');
    fields.emplace_back(trim_unicode_white(line.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  return fields;
}

std::string_view bytes_as_text(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string_view scene_dictionary_text() { return bytes_as_text(sense::scene_dictionary); }
std::string_view phone_dictionary_text() { return bytes_as_text(sense::phone_dictionary); }

std::vector<SceneConcept> parse_scene_dictionary(std::string_view text) {
  std::vector<SceneConcept> out;
  for (std::string_view line : content_lines(text)) {
    auto fields = fields_of(line);
    // Two leading fields plus one name per interface language. The number must stay at 2 +
    // kUiLanguageCount, since the loop below indexes that far. Lines that do not fit are dropped
    // without a report.
    if (fields.size() != 10) continue;
    bool complete = true;
    for (const auto& f : fields) complete = complete && !f.empty();
    if (!complete) continue;
    SceneConcept c;
    c.kimlik = std::move(fields[0]);
    c.tarif = std::move(fields[1]);
    for (std::size_t i = 0; i < kUiLanguageCount; ++i) c.names[i] = std::move(fields[2 + i]);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<std::vector<std::string>> parse_phone_dictionary(std::string_view text) {
  std::vector<std::vector<std::string>> out;
  for (std::string_view line : content_lines(text)) out.push_back(fields_of(line));
  return out;
}

std::vector<PhoneWord> phone_words_of(const std::vector<std::vector<std::string>>& lines) {
  std::vector<PhoneWord> out;
  // The column is part of the key, so a word shared by two languages is listed for both. The lines
  // "a|b" and "a|c" give a for tr, then b and c for en.
  std::set<std::pair<std::size_t, std::string>, std::less<>> taken;
  for (std::size_t column = 0; column < kPhoneColumns.size(); ++column) {
    for (const auto& fields : lines) {
      // Short lines are allowed and end early; fields beyond the known columns are never reached.
      if (column >= fields.size() || fields[column].empty()) continue;
      if (!taken.emplace(column, fields[column]).second) continue;
      out.push_back({fields[column], std::string(kPhoneColumns[column])});
    }
  }
  return out;
}

// Function-local statics: built once even when several threads ask at once.
const std::vector<SceneConcept>& scene_concepts() {
  static const std::vector<SceneConcept> list = parse_scene_dictionary(scene_dictionary_text());
  return list;
}

const std::vector<std::string>& photo_prompts() {
  // Prompt i belongs to concept i of scene_concepts, so nothing may be skipped or reordered here.
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    out.reserve(scene_concepts().size());
    for (const auto& c : scene_concepts()) out.push_back("a photo of " + c.tarif);
    return out;
  }();
  return list;
}

const std::vector<PhoneWord>& telefon_kelimeleri() {
  static const std::vector<PhoneWord> list =
      phone_words_of(parse_phone_dictionary(phone_dictionary_text()));
  return list;
}

const std::vector<std::string>& phone_word_texts() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    out.reserve(telefon_kelimeleri().size());
    for (const auto& w : telefon_kelimeleri()) out.push_back(w.word);
    return out;
  }();
  return list;
}

// Folding continues from the hash passed in, so hashing a text in pieces gives the same value as
// hashing it whole. The multiplication wraps modulo 2^64 by design of the hash.
std::uint64_t fnv1a_fold(std::uint64_t hash, std::string_view bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// The line feed marks where a text ends, so {"ab", "c"} and {"a", "bc"} feed different bytes.
// Order counts, and an empty list gives kFnvOffsetBasis.
std::uint64_t list_digest(std::span<const std::string> texts) {
  std::uint64_t hash = kFnvOffsetBasis;
  for (const auto& t : texts) hash = fnv1a_fold(fnv1a_fold(hash, t), "\n");
  return hash;
}

}  // namespace corvak::sense
