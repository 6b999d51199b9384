/*
 * Turns text into the form the full-text index stores and derives the Turkish spelling variants
 * that go with it. normalize_index_text runs the path: fold case and accents, set unspaced scripts
 * apart, and, when Turkish is in the set, split the result into words and append the variants
 * those words call for. The order matters, because the variant tables are written in folded
 * letters and match bytes. index_texts_for_file applies this to a file's three texts, with a
 * language set of its own for speech. Diacritic stripping and language-aware lowercasing are
 * separate entry points that do not take part in that path. The tables are constant, and the only
 * state kept between calls is the registry index of Turkish.
 */
#include "dil_kaydi/normalize.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "dil_kaydi/speech_languages.h"
#include "dil_kaydi/unicode.h"
#include "runtime/unicode_case.h"

namespace corvak {
inline namespace dil_kaydi {
namespace {

using dil_kaydi::unicode::append_utf8;
using dil_kaydi::unicode::next_scalar;

constexpr bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }
constexpr bool is_ascii_letter(char32_t c) { return in(c, 'a', 'z') || in(c, 'A', 'Z'); }
constexpr bool is_ascii_digit(char32_t c) { return in(c, '0', '9'); }

// Hebrew points and cantillation, Arabic harakat and Quranic marks: dropped
// by the fold so that pointed and unpointed spellings meet.
constexpr bool is_dropped_point(char32_t c) {
  // The gaps at U+05BE, U+05C0 and U+05C3 are Hebrew punctuation, not points; they stay in the
  // text and separate words.
  return in(c, 0x0591, 0x05BD) || c == 0x05BF || in(c, 0x05C1, 0x05C2) || in(c, 0x05C4, 0x05C5) ||
         c == 0x05C7 || in(c, 0x0610, 0x061A) || in(c, 0x064B, 0x065F) || c == 0x0670 ||
         in(c, 0x06D6, 0x06DC) || in(c, 0x06DF, 0x06E4) || in(c, 0x06E7, 0x06E8) ||
         in(c, 0x06EA, 0x06ED);
}

// Greek and Cyrillic letters keep their accent as part of the letter (й is not
// и), so a decomposed mark after them is composed rather than dropped.
struct Composition {
  char32_t letter;
  char32_t mark;
  char32_t composed;
};
// Letters are listed in lowercase only, which is enough because the fold lowercases a letter
// before it remembers it for the mark that follows.
constexpr Composition kCompositions[] = {
    {0x03B1, 0x0301, 0x03AC}, {0x03B5, 0x0301, 0x03AD}, {0x03B7, 0x0301, 0x03AE},
    {0x03B9, 0x0301, 0x03AF}, {0x03B9, 0x0308, 0x03CA}, {0x03BF, 0x0301, 0x03CC},
    {0x03C5, 0x0301, 0x03CD}, {0x03C5, 0x0308, 0x03CB}, {0x03C9, 0x0301, 0x03CE},
    {0x0433, 0x0301, 0x0453}, {0x0435, 0x0300, 0x0450}, {0x0435, 0x0308, 0x0451},
    {0x0438, 0x0300, 0x045D}, {0x0438, 0x0306, 0x0439}, {0x043A, 0x0301, 0x045C},
    {0x0443, 0x0306, 0x045E}, {0x0456, 0x0308, 0x0457},
};

// Gives the single character for a listed pair, such as U+0438 with U+0306 giving U+0439. For any
// other pair it gives none, and the fold then keeps the mark as it is.
std::optional<char32_t> compose(char32_t letter, char32_t mark) {
  for (const Composition& row : kCompositions) {
    if (row.letter == letter && row.mark == mark) return row.composed;
  }
  return std::nullopt;
}

// All characters in `letters` fold to the same ASCII `replacement`, which may be two letters long.
struct LigatureRow {
  std::string_view replacement;
  std::u32string_view letters;
};
constexpr LigatureRow kLigatures[] = {
    {"a", U"àáâãäåāăą"},  {"ae", U"æ"},        {"c", U"çćĉċč"}, {"d", U"ðďđ"},
    {"e", U"èéêëēĕėęě"},  {"g", U"ĝğġģ"},      {"h", U"ĥħ"},    {"i", U"ìíîïĩīĭįı"},
    {"ij", U"ĳ"},         {"j", U"ĵ"},         {"k", U"ķĸ"},    {"l", U"ĺļľŀł"},
    {"n", U"ñńņňŉŋ"},     {"o", U"òóôõöøōŏő"}, {"oe", U"œ"},    {"r", U"ŕŗř"},
    {"s", U"śŝşšſș"},     {"ss", U"ß"},        {"t", U"ţťŧț"},  {"th", U"þ"},
    {"u", U"ùúûüũūŭůűų"}, {"w", U"ŵ"},         {"y", U"ýÿŷ"},   {"z", U"źżž"},
};
// These bounds size the index below and must enclose every letter of the table. A letter added
// outside them makes the compile-time build of the index write out of bounds, which is a compile
// error.
constexpr char32_t kLigatureFirst = 0x00DF;  // ß
constexpr char32_t kLigatureLast = 0x021B;   // ț

// Row number + 1 for each code point of the covered range, 0 for none.
constexpr auto kLigatureIndex = [] {
  std::array<std::uint8_t, kLigatureLast - kLigatureFirst + 1> index{};
  for (std::size_t row = 0; row < std::size(kLigatures); ++row) {
    // The + 1 keeps 0 free for code points without a row. For example æ (U+00E6) is in row 1, so
    // slot 0xE6 - 0xDF = 7 holds 2.
    for (char32_t c : kLigatures[row].letters) index[c - kLigatureFirst] = row + 1;
  }
  return index;
}();

// Every character that starts at U+0800 or later is three bytes or more, so a
// text without such a lead byte has nothing to segment.
bool may_hold_segmented(std::string_view text) {
  // The test is only a quick filter: a dash such as U+2013 also has a lead byte of 0xE0 or more
  // and merely sends the text through the full scan.
  for (char b : text) {
    if (static_cast<unsigned char>(b) >= 0xE0) return true;
  }
  return false;
}

// Looked up once and then kept. value() throws if the registry has no "tr", whereas turkish_active
// answers false in that case.
std::size_t turkish_index() {
  static const std::size_t index = parse_language_code("tr").value();
  return index;
}

// Words are folded, so the tables are written in folded letters.
constexpr TurkishWordGroup kColloquialGroups[] = {
    {"burada", "burda"},         {"surada", "surda"}, {"orada", "orda"}, {"nerede", "nerde"},
    {"falan", "felan", "filan"}, {"simdi", "sindi"},  {"agabey", "abi"}, {"boyle", "bole"},
    {"soyle", "sole"},           {"oyle", "ole"},     {"degil", "diil"},
};

// Read in both directions by expand_turkish_words: "bir sey" adds "bisey" and "birsey", while
// "bisey" adds "bir" and "sey".
constexpr TurkishContraction kContractions[] = {
    {"bir", "de", {"bide", ""}},
    {"bir", "sey", {"bisey", "birsey"}},
    {"her", "sey", {"hersey", ""}},
    {"degil", "mi", {"dimi", ""}},
};

struct VerbEnding {
  std::string_view standard;
  std::array<std::string_view, 2> colloquial;  // an empty second slot is unused
};
// Endings are matched against the end of the word, so "geliyorum" meets the "iyorum" row but not
// the "iyor" row. The vowel is part of the ending, which is why the i and u forms, and the a and e
// forms, have rows of their own.
constexpr VerbEnding kVerbEndings[] = {
    {"iyorum", {"iyom", ""}},        {"uyorum", {"uyom", ""}}, {"iyorsun", {"iyon", "iyosun"}},
    {"uyorsun", {"uyon", "uyosun"}}, {"iyoruz", {"iyoz", ""}}, {"uyoruz", {"uyoz", ""}},
    {"iyor", {"iyo", ""}},           {"uyor", {"uyo", ""}},    {"acagim", {"cam", ""}},
    {"ecegim", {"cem", ""}},         {"acagiz", {"caz", ""}},  {"ecegiz", {"cez", ""}},
};

// The stem before `ending` when the word ends with it and the stem has at
// least three characters.
std::optional<std::string_view> stem_before(std::string_view word, std::string_view ending) {
  // Every word ends with the empty string, so without the first test an unused colloquial slot
  // would match them all.
  if (ending.empty() || !word.ends_with(ending)) return std::nullopt;
  const std::string_view stem = word.substr(0, word.size() - ending.size());
  // Keeps short words from being cut to a fragment: "diyorum" without "iyorum" leaves only "d" and
  // is refused, while "geliyom" without "iyom" leaves "gel" and passes. The count is in
  // characters, not bytes.
  if (dil_kaydi::unicode::scalar_count(stem) < 3) return std::nullopt;
  return stem;
}

// Every ending of the table above ends in one of these letters and is at
// least three bytes long; most words are turned away by this test alone.
bool may_have_verb_ending(std::string_view word) {
  // Six is the three-character stem plus the shortest ending, such as "cam". A new table row with
  // a shorter ending or another last letter would be turned away here until this test is widened.
  return word.size() >= 6 && std::string_view("mnrzo").find(word.back()) != std::string_view::npos;
}

bool in_group(const TurkishWordGroup& group, std::string_view word) {
  for (std::string_view member : group) {
    // The size comparison must come first: it keeps member[0] from being read on an unused, empty
    // slot. This relies on `word` not being empty, which the caller's length test ensures.
    if (member.size() == word.size() && member[0] == word[0] && member == word) return true;
  }
  return false;
}

void append_all(std::vector<std::string>& out, std::vector<std::string> more) {
  for (std::string& word : more) out.push_back(std::move(word));
}

}  // namespace

// The first ranges are accepted whole, including the kana voicing marks U+3099 and U+309A, which
// is_combining_mark accepts too. In the Thai, Lao, Myanmar and Khmer ranges, marks are excluded so
// that they can stay on their letter.
bool is_unspaced_script_char(char32_t c) {
  if (in(c, 0x3040, 0x30FF) || in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) ||
      in(c, 0xF900, 0xFAFF) || in(c, 0xFF66, 0xFF9F)) {
    return true;
  }
  return (in(c, 0x0E01, 0x0EFF) || in(c, 0x1000, 0x109F) || in(c, 0x1780, 0x17FF)) &&
         !is_combining_mark(c);
}

// ASCII is decided without ICU, so an underscore or apostrophe ends a word. Beyond ASCII, numbers
// of any kind count, so ½ and ² are word characters as well as the digits of other scripts.
bool is_word_character(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c);
  if (is_combining_mark(c)) return true;
  const auto uc = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(uc, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(uc);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Any ICU failure returns the input unchanged instead of a partial result. Spacing marks, such as
// many Indic vowel signs, are kept, because only the nonspacing and enclosing categories are
// removed.
std::string strip_diacritics(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const icu::UnicodeString decomposed = nfd->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size())), status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString bare;
  for (int32_t at = 0; at < decomposed.length();) {
    const UChar32 c = decomposed.char32At(at);
    // The string is UTF-16, so a character above U+FFFF advances the position by two units.
    at += U16_LENGTH(c);
    const auto type = u_charType(c);
    if (type != U_NON_SPACING_MARK && type != U_ENCLOSING_MARK) bare.append(c);
  }
  // Recomposing keeps Hangul syllables (decomposed into conjoining jamo,
  // which are letters) equal to the syllables typed in a query.
  const icu::UnicodeString composed = nfc->normalize(bare, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  composed.toUTF8String(out);
  return out;
}

// The spans refer to constant tables that live as long as the process, so callers may keep them.
std::span<const TurkishWordGroup> turkish_word_groups() { return kColloquialGroups; }

std::span<const TurkishContraction> turkish_contractions() { return kContractions; }

bool is_combining_mark(char32_t c) {
  if (c < 0x0300) return false;
  // The Indic blocks from U+0900 to U+0DFF are 0x80 apart and share one layout, so one set of
  // offsets serves them all. U+0A3E has offset 0x3E and is a mark, while U+0915 has offset 0x15
  // and is a letter. A character in one of these blocks is decided here and does not reach the
  // list below.
  for (char32_t block = 0x0900; block <= 0x0D80; block += 0x80) {
    if (in(c, block, block + 0x7F)) {
      const char32_t offset = c - block;
      return in(offset, 0x00, 0x03) || in(offset, 0x3A, 0x3C) || in(offset, 0x3E, 0x4F) ||
             in(offset, 0x51, 0x57) || in(offset, 0x62, 0x63);
    }
  }
  // Beyond accents and vowel signs, the list takes in the conjoining jamo U+1160 to U+11FF and the
  // zero-width joiners U+200C and U+200D. A word holding one of these is therefore not split
  // there.
  return in(c, 0x0300, 0x036F) || in(c, 0x0483, 0x0489) || in(c, 0x0591, 0x05BD) || c == 0x05BF ||
         in(c, 0x05C1, 0x05C2) || in(c, 0x05C4, 0x05C5) || c == 0x05C7 || in(c, 0x0610, 0x061A) ||
         in(c, 0x064B, 0x065F) || c == 0x0670 || in(c, 0x06D6, 0x06ED) || c == 0x0E31 ||
         in(c, 0x0E34, 0x0E3A) || in(c, 0x0E47, 0x0E4E) || c == 0x0EB1 || in(c, 0x0EB4, 0x0EBC) ||
         in(c, 0x0EC8, 0x0ECD) || in(c, 0x0F71, 0x0F84) || in(c, 0x102B, 0x103E) ||
         in(c, 0x1160, 0x11FF) || in(c, 0x17B4, 0x17D3) || in(c, 0x1AB0, 0x1AFF) ||
         in(c, 0x1DC0, 0x1DFF) || in(c, 0x200C, 0x200D) || in(c, 0x20D0, 0x20FF) ||
         in(c, 0x302A, 0x302F) || in(c, 0x3099, 0x309A) || in(c, 0xFE00, 0xFE0F) ||
         in(c, 0xFE20, 0xFE2F);
}

// Expects a lowercase letter: Ā lies within the covered range but has no row, so it gives none.
// The caller lowercases first.
std::optional<std::string_view> fold_ligatures(char32_t c) {
  if (c < kLigatureFirst || c > kLigatureLast) return std::nullopt;
  const std::uint8_t row = kLigatureIndex[c - kLigatureFirst];
  if (row == 0) return std::nullopt;
  return kLigatures[row - 1].replacement;
}

std::string fold_case_turkish(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool appended_any = false;
  std::size_t last_start = 0;  // where the last appended character begins in `out`
  char32_t last = 0;
  // The fold's output goes through here, so `last` and `last_start` describe the latest character
  // written, after folding. A mark is judged by that character: after ß has become "ss", a
  // following accent sees an "s" and is dropped.
  const auto append = [&](char32_t c) {
    appended_any = true;
    last_start = out.size();
    last = c;
    append_utf8(out, c);
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      ++at;
      append(in(byte, 'A', 'Z') ? byte + ('a' - 'A') : byte);
      continue;
    }
    const char32_t c = next_scalar(text, at);
    if (c == 0x0130 || c == 0x0131) {
      append('i');
    } else if (is_dropped_point(c)) {
      // `last` is left alone, so a mark after a dropped point still sees the letter before the
      // point.
      continue;
    } else if (in(c, 0x0300, 0x036F)) {
      // With nothing before it, the mark has no letter to join or to be dropped from, so it is
      // kept.
      if (!appended_any) {
        append(c);
      } else if (is_ascii_letter(last)) {
        continue;  // e + U+0301 folds like é, which folds to e
      } else if (const auto composed = compose(last, c)) {
        // Removes the bare letter just written before its composed form takes its place. `last`
        // then holds the composed letter, and since no row starts from one, a second mark is kept
        // as it is.
        out.resize(last_start);
        append(*composed);
      } else {
        append(c);
      }
    } else {
      const auto lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
      if (const auto replacement = fold_ligatures(lower)) {
        for (char letter : *replacement) append(static_cast<char32_t>(letter));
      } else {
        append(lower);
      }
    }
  }
  return out;
}

// Puts a blank on each side of a segmented character, so "a日b" becomes "a 日 b". Two such
// characters in a row get two blanks between them, which makes no difference to index_words.
std::string space_unspaced_scripts(std::string_view text) {
  if (!may_hold_segmented(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  bool after_segmented = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = next_scalar(text, at);
    if (after_segmented) {
      // This test must precede the blank: U+3099 counts both as a mark and as a segmented
      // character, and would otherwise be torn from its kana. `after_segmented` stays true here,
      // so a run of marks stays together and the blank follows the last one.
      if (is_combining_mark(c)) {
        out.append(text.substr(start, at - start));  // a vowel sign stays on its letter
        continue;
      }
      out.push_back(' ');
    }
    after_segmented = is_unspaced_script_char(c);
    if (after_segmented) out.push_back(' ');
    out.append(text.substr(start, at - start));
  }
  // Closes the last segmented character, together with any marks that followed it.
  if (after_segmented) out.push_back(' ');
  return out;
}

// "don't 3x" gives "don", "t" and "3x". A word is pushed only after at least one word character,
// so no view is empty, and expand_turkish_words depends on that. The views are valid only while
// the text behind them is unchanged.
std::vector<std::string_view> index_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const auto byte = static_cast<unsigned char>(text[at]);
    const char32_t c = byte < 0x80 ? (++at, byte) : next_scalar(text, at);
    const bool word_char = is_word_character(c);
    if (word_char && !in_word) word_start = start;
    if (!word_char && in_word) words.push_back(text.substr(word_start, start - word_start));
    in_word = word_char;
  }
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

// Tries each row in both directions: "geliyorsun" gives "geliyon" and "geliyosun", and either of
// those gives "geliyorsun". The word must already be folded. Repeats are not removed here;
// expand_turkish_words does that.
std::vector<std::string> turkish_verb_variants(std::string_view word) {
  std::vector<std::string> out;
  if (!may_have_verb_ending(word)) return out;
  for (const VerbEnding& pair : kVerbEndings) {
    if (const auto stem = stem_before(word, pair.standard)) {
      for (std::string_view ending : pair.colloquial) {
        if (!ending.empty()) out.push_back(std::string(*stem).append(ending));
      }
    }
    for (std::string_view ending : pair.colloquial) {
      if (const auto stem = stem_before(word, ending)) {
        out.push_back(std::string(*stem).append(pair.standard));
      }
    }
  }
  return out;
}

// Collects candidates word by word, looking one word ahead for two-word forms, and removes repeats
// at the end. Candidates follow the order of the input words, and the input words themselves are
// left out of the result.
std::vector<std::string> expand_turkish_words(std::span<const std::string_view> words) {
  std::vector<std::string> candidates;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string_view w = words[k];
    // Words are never empty, so an empty next word means there is none.
    const std::string_view next = k + 1 < words.size() ? words[k + 1] : std::string_view();

    // Colloquial and contracted words are three to six bytes long; the length
    // test keeps the table walks off most words.
    const bool short_word = w.size() >= 3 && w.size() <= 6;
    // These limits must cover every one-word form in the group and contraction tables, from "ole"
    // with three bytes to "burada" and "birsey" with six. A longer entry would not be found until
    // they are raised.
    if (short_word) {
      for (const auto& group : kColloquialGroups) {
        if (!in_group(group, w)) continue;
        for (std::string_view member : group) {
          if (!member.empty() && member != w) candidates.emplace_back(member);
        }
      }
    }

    append_all(candidates, turkish_verb_variants(w));

    for (const TurkishContraction& rule : kContractions) {
      if (!short_word) break;
      if (w == rule.first && next == rule.second) {
        for (std::string_view joined : rule.joined) {
          if (!joined.empty()) candidates.emplace_back(joined);
        }
      }
      // `w` has at least three bytes here, so it cannot match an unused, empty slot.
      if (std::find(rule.joined.begin(), rule.joined.end(), w) != rule.joined.end()) {
        candidates.emplace_back(rule.first);
        candidates.emplace_back(rule.second);
      }
    }

    // "ne yap…" is said "nap…", and "nap…" stands for "ne yap…".
    if (w == "ne" && next.size() > 2 && next.starts_with("yap")) {
      // "ne yapiyorsun" gives "napiyorsun" and, through its verb endings, "napiyon" and
      // "napiyosun".
      std::string contracted = std::string("nap").append(next.substr(3));
      append_all(candidates, turkish_verb_variants(contracted));
      candidates.push_back(std::move(contracted));
    } else if (w.starts_with("nap") &&
               (w.size() == 3 || std::string_view("aict").find(w[3]) != std::string_view::npos)) {
      // The fourth letter test above lets "napcaz" through and refuses "napolyon". "napcaz"
      // becomes "yapcaz", whose verb ending then adds "yapacagiz", and "ne" is added as a word of
      // its own.
      std::string standard = std::string("yap").append(w.substr(3));
      candidates.emplace_back("ne");
      append_all(candidates, turkish_verb_variants(standard));
      candidates.push_back(std::move(standard));
    }
  }

  if (candidates.empty()) return candidates;
  // The views point into `words` and `candidates`, which stay put meanwhile.
  std::unordered_set<std::string_view> seen(words.begin(), words.end());
  std::vector<std::string> variants;
  for (const std::string& candidate : candidates) {
    // insert() reports whether the word is new, which drops both input words and earlier
    // candidates. The candidate is copied rather than moved, because `seen` holds views into it
    // that later lookups still compare.
    if (seen.insert(candidate).second) variants.push_back(candidate);
  }
  return variants;
}

// "Geliyorum" with Turkish in the set becomes "geliyorum geliyom", so either spelling finds the
// text.
std::string normalize_index_text(std::string_view text, LanguageSet languages) {
  std::string spaced = space_unspaced_scripts(fold_case_turkish(text));
  if (!languages.contains(turkish_index())) return spaced;
  const std::vector<std::string_view> words = index_words(spaced);
  const std::vector<std::string> variants = expand_turkish_words(words);
  // `words` points into `spaced`, and appending may move its buffer, so the variants must be
  // complete before this loop and `words` must not be used after it.
  for (const std::string& variant : variants) spaced.append(" ").append(variant);
  return spaced;
}

IndexTexts index_texts_for_file(std::string_view core, std::string_view speech,
                                std::string_view ocr,
                                std::optional<std::string_view> transcript_model,
                                LanguageSet languages) {
  // Stays equal to `languages` when there is no tag, the tag has another form or its code is not
  // in the registry. A tag "whisper-base:tr" narrows it to Turkish alone, so the speech text gets
  // Turkish variants even when `languages` lacks Turkish.
  LanguageSet speech_languages = languages;
  if (transcript_model) {
    if (const auto recorded = transcript_language_from_model(*transcript_model)) {
      if (const auto index = parse_language_code(recorded->code)) {
        speech_languages = LanguageSet::of(*index);
      }
    }
  }
  return {normalize_index_text(core, languages), normalize_index_text(speech, speech_languages),
          normalize_index_text(ocr, languages)};
}

namespace {

std::string default_lowercase(std::string_view text) { return lowercase_unicode(text); }

// `from` must not be empty: an empty one is found again at the same position and the loop would
// not end. Inserted text is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find(from, at);
    if (found == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, found - at)).append(to);
    at = found + from.size();
  }
}

}  // namespace

bool turkish_active(LanguageSet languages) {
  static const std::optional<std::size_t> turkish = parse_language_code("tr");
  return turkish && languages.contains(*turkish);
}

std::string lowercase_for_language(std::string_view text, LanguageSet languages) {
  if (!turkish_active(languages)) return default_lowercase(text);
  // Turkish is known to be a member at this point, so a single code means Turkish alone.
  const bool only_turkish = language_set_codes(languages).size() == 1;
  bool turkish_letters = false;
  for (std::size_t at = 0; at < text.size() && !turkish_letters;) {
    const char32_t c = dil_kaydi::unicode::next_scalar(text, at);
    // Only Ğ, İ, ı and Ş in either case count as a sign of Turkish. Ç, Ö and Ü do not, since
    // French and German write them too.
    turkish_letters =
        c == 0x011E || c == 0x011F || c == 0x0130 || c == 0x0131 || c == 0x015E || c == 0x015F;
  }
  if (!only_turkish && !turkish_letters) return default_lowercase(text);
  return default_lowercase(replace_all(replace_all(text, "I", "\u0131"), "\u0130", "i"));
}

}  // namespace dil_kaydi
}  // namespace corvak
