/*
 * Widens query words into the forms the index may hold. term_match_forms turns one word into
 * quoted full-text expressions, while spoken_form_variants rewrites a whole phrase by combining
 * the choices alternatives_at gives for each position. strip_turkish_suffix goes the other way and
 * shortens a word, and looks_like_camera_file_name lets callers keep file names away from the
 * encoders. The functions keep no state between calls, and the Turkish rules compare against
 * lower-case ASCII tables, so words must be folded to match.
 */
#include "search/govde.h"

#include <algorithm>
#include <array>

#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"
#include "search/norm.h"

namespace corvak::search {
namespace {

// The first match wins, so an ending must come before any shorter one it ends with. kitaplardan
// loses lardan and gives kitap; with dan listed first it would give kitaplar.
constexpr std::string_view kTurkishSuffixes[] = {
    "larimizdan", "lerimizden", "larimiz", "lerimiz", "lardan", "lerden", "larin", "lerin", "lari",
    "leri",       "lara",       "lere",    "larda",   "lerde",  "inda",   "inde",  "unda",  "unde",
    "dan",        "den",        "tan",     "ten",     "nin",    "nun",    "lar",   "ler",   "cik",
    "cuk",        "da",         "de",      "ta",      "te",     "ya",     "ye",    "yi",    "yu",
    "in",         "un",         "im",      "um",      "si",     "su",
};

constexpr std::string_view kKoreanParticles[] = {
    "은", "는",   "이",   "가",   "을",     "를",   "에",     "에서", "에게", "와",
    "과", "도",   "로",   "으로", "의",     "만",   "까지",   "부터", "처럼", "보다",
    "랑", "이랑", "하고", "에는", "에서는", "에도", "으로는", "로는",
};

// Added to three-letter words in place of a prefix search: kar also meets karlar and kardan, but
// not karton.
constexpr std::string_view kThreeLetterEndings[] = {
    "a",   "e",   "i",   "u",    "ya",   "ye",   "yi",    "yu",    "da",     "de",     "ta",
    "te",  "dan", "den", "tan",  "ten",  "la",   "le",    "yla",   "yle",    "in",     "un",
    "nin", "nun", "lar", "ler",  "lari", "leri", "larda", "lerde", "lardan", "lerden", "li",
    "lu",  "siz", "suz", "daki", "deki", "imiz", "umuz",  "iniz",  "unuz",
};

constexpr std::string_view kCameraFileWords[] = {
    "gp",  "vid", "img", "ani", "dji", "dsc", "mvi",  "pxl",  "lrv",
    "mp4", "mov", "m4v", "mts", "avi", "mkv", "fvid", "gopr", "insv",
};

std::string exact_form(std::string_view text) { return "\"" + std::string(text) + "\""; }

// False for empty text, which would otherwise pass any test. next_scalar moves the offset on, so
// the loop has no step of its own.
bool all_of_chars(std::string_view text, bool (*test)(char32_t)) {
  if (text.empty()) return false;
  for (std::size_t at = 0; at < text.size();) {
    if (!test(dil_kaydi::unicode::next_scalar(text, at))) return false;
  }
  return true;
}

bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }
bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Counting bytes is enough, since no byte of a multi-byte UTF-8 character falls in the digit
// range.
std::size_t ascii_digits(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

using Variant = std::vector<std::string>;

// The alternatives of one position and how many words it consumes.
struct Position {
  std::vector<Variant> alternatives;
  std::size_t consumed = 1;
};

// The first alternative is always the words as typed; comparisons use the folded forms. An
// alternative may have more or fewer words than the position consumes.
Position alternatives_at(const std::vector<std::string>& words, std::size_t i) {
  const std::string cur = fold_case_turkish(words[i]);
  const bool has_next = i + 1 < words.size();
  const std::string next = has_next ? fold_case_turkish(words[i + 1]) : std::string();
  Position position{{{words[i]}}, 1};
  if (has_next) {
    // A contraction written as two words is tried first and returns at once, so its words get no
    // word group or verb variants.
    for (const TurkishContraction& pair : turkish_contractions()) {
      if (cur != pair.first || next != pair.second) continue;
      position = {{{words[i], words[i + 1]}}, 2};
      for (std::string_view joined : pair.joined) {
        if (!joined.empty()) position.alternatives.push_back({std::string(joined)});
      }
      return position;
    }
    // Joins the pair into its spoken form: ne yapiyorsun also gives napiyorsun, and both words are
    // consumed.
    if (cur == "ne" && next.size() > 2 && next.starts_with("yap")) {
      return {{{words[i], words[i + 1]}, {"nap" + next.substr(3)}}, 2};
    }
  }
  if (cur.empty()) return position;  // an empty fold would meet the tables' unused slots
  for (const TurkishWordGroup& group : turkish_word_groups()) {
    if (std::find(group.begin(), group.end(), cur) == group.end()) continue;
    for (std::string_view member : group) {
      if (!member.empty() && member != cur) position.alternatives.push_back({std::string(member)});
    }
  }
  for (std::string& verb : turkish_verb_variants(cur)) {
    position.alternatives.push_back({std::move(verb)});
  }
  for (const TurkishContraction& pair : turkish_contractions()) {
    if (std::find(pair.joined.begin(), pair.joined.end(), cur) != pair.joined.end()) {
      position.alternatives.push_back({std::string(pair.first), std::string(pair.second)});
    }
  }
  // The reverse of the ne yap rule: napiyorsun also gives ne yapiyorsun. The fourth letter must be
  // a, i, c or t, so napkin is not split.
  if (cur.size() > 2 && cur.starts_with("nap") &&
      (cur.size() == 3 || std::string_view("aict").find(cur[3]) != std::string_view::npos)) {
    position.alternatives.push_back({"ne", "yap" + cur.substr(3)});
  }
  return position;
}

}  // namespace

std::string strip_turkish_suffix(std::string_view word, LanguageSet languages) {
  if (!turkish_active(languages)) return std::string(word);
  // A word that is nothing but an ending (lerimizden) has no stem to search.
  if (std::find(std::begin(kTurkishSuffixes), std::end(kTurkishSuffixes), word) !=
      std::end(kTurkishSuffixes)) {
    return std::string(word);
  }
  for (std::string_view ending : kTurkishSuffixes) {
    // Keeps at least three bytes of stem: evden has five, den needs more than five, so it stays
    // whole. One ending at most is removed.
    if (word.size() > ending.size() + 2 && word.ends_with(ending)) {
      return std::string(word.substr(0, word.size() - ending.size()));
    }
  }
  return std::string(word);
}

std::vector<std::string> term_match_forms(bool prefix, LanguageSet languages,
                                          std::string_view word) {
  if (prefix) return {exact_form(word) + "*"};
  std::vector<std::string> forms{exact_form(word)};
  if (all_of_chars(word, is_hangul_syllable)) {
    for (std::string_view particle : kKoreanParticles) {
      forms.push_back(exact_form(std::string(word).append(particle)));
    }
    return forms;
  }
  // Counted in characters, not bytes: kuş is three characters but four bytes, and must count as a
  // short word.
  const std::size_t n = dil_kaydi::unicode::scalar_count(word);
  const bool short_word = n < 4 || is_unspaced_script_char(first_character(word));
  // The prefix form also finds the exact word, so it is returned alone.
  if (!short_word) return {exact_form(word) + "*"};
  if (n == 3 && turkish_active(languages) && all_of_chars(word, is_ascii_alnum)) {
    for (std::string_view ending : kThreeLetterEndings) {
      forms.push_back(exact_form(std::string(word).append(ending)));
    }
  }
  return forms;
}

std::vector<std::vector<std::string>> spoken_form_variants(const std::vector<std::string>& words,
                                                           LanguageSet languages) {
  if (!turkish_active(languages)) return {words};
  constexpr std::size_t kMostVariants = 8;
  // Starts with one empty variant because each position extends what is already there; an empty
  // list would stay empty.
  std::vector<Variant> variants{Variant{}};
  for (std::size_t i = 0; i < words.size();) {
    const Position position = alternatives_at(words, i);
    std::vector<Variant> extended;
    for (const Variant& variant : variants) {
      for (const Variant& alternative : position.alternatives) {
        // The cap is met in order, so variants nearest to the typed phrase survive. With 3
        // variants and 4 alternatives, the first two variants fill all 8 places and the third is
        // dropped. The phrase as typed stays first.
        if (extended.size() == kMostVariants) break;
        Variant longer = variant;
        longer.insert(longer.end(), alternative.begin(), alternative.end());
        extended.push_back(std::move(longer));
      }
    }
    variants = std::move(extended);
    i += position.consumed;
  }
  return variants;
}

bool looks_like_camera_file_name(std::string_view query) {
  const std::vector<std::string> words = query_words(query);
  if (words.empty()) return false;
  // One word must have three digits before the others are looked at. ankara 2023 passes this test
  // but fails the next, as ankara has no digit and is not in the table.
  if (std::none_of(words.begin(), words.end(),
                   [](const std::string& w) { return ascii_digits(w) >= 3; })) {
    return false;
  }
  return std::all_of(words.begin(), words.end(), [](const std::string& w) {
    if (ascii_digits(w) > 0) return true;
    const std::string lower = lowercase_for_language(w, LanguageSet{});
    return std::find(std::begin(kCameraFileWords), std::end(kCameraFileWords), lower) !=
           std::end(kCameraFileWords);
  });
}

}  // namespace corvak::search
