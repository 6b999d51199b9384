/*
 * Builds a package's search rules by gathering the filter keys, looking up each key's labels in
 * the interface languages and turning them into phrases that lead back to the key. The phrases
 * compete for one map, so the order of the passes decides who gets a contested one: labels first,
 * then place names, then number forms, then aliases. The finished map also yields the list of
 * technical names. Date and filler words come from the language tables and don't touch the map.
 */
#include "eslik_kopru/search_rules.h"

#include <algorithm>
#include <array>
#include <map>
#include <regex>
#include <set>

#include "dil_kaydi/language_table.h"
#include "dil_kaydi/native_language.h"
#include "dil_kaydi/speech_languages.h"
#include "dil_kaydi/unicode.h"
#include "dil_kaydi/word_lists.h"
#include "search/filter_keys.h"

namespace corvak::eslik_kopru {
namespace {

using Phrases = std::map<std::string, std::string>;

// A key listed here also gets its own name as a phrase, and its phrases go into teknik_adlar. The
// size is written out, so a new key needs the count raised too.
constexpr std::array<std::string_view, 26> kTechnicalKeys = {
    "res_8k",       "uhd",          "res_2k",     "fhd",        "res_hd",     "lowres",
    "fps_cine",     "fps_standard", "fps_smooth", "fps_slowmo", "codec_h264", "codec_hevc",
    "codec_prores", "codec_other",  "bit10",      "hdr",        "log",        "sdr",
    "mp4",          "mov",          "mxf",        "insv",       "raw_format", "bicim_diger",
    "vertical",     "horizontal"};

// Added after the chips and the counted keys, so these get phrases even when no chip carries them.
constexpr std::array<std::string_view, 7> kShotKeys = {"sense_yakin", "sense_genis", "sense_selfie",
                                                       "sense_drone", "sense_ic",    "sense_dis",
                                                       "sense_yarim"};

// The rates that an open-ended label such as "100+ fps" is spread over; only those above the
// label's number are used.
constexpr std::array<int, 8> kHighFrameRates = {100, 120, 180, 200, 240, 300, 480, 960};

// Offered to month_of_word beside the registry's own words; one it doesn't accept for the
// package's languages is dropped.
constexpr std::array<std::string_view, 13> kExtraMonths = {"jan", "feb", "mar",      "apr",  "jun",
                                                           "jul", "aug", "sep",      "sept", "oct",
                                                           "nov", "dec", "setiembre"};

// Labels are looked up in this order after the first language, so a change here can move a
// contested phrase to another key.
constexpr std::array<UiLanguage, 8> kInterfaceOrder = {
    UiLanguage::Tr, UiLanguage::En, UiLanguage::De, UiLanguage::Fr,
    UiLanguage::Ja, UiLanguage::Ko, UiLanguage::Es, UiLanguage::Pt};

// The phrase is normalized before use, so it can be written the way people spell it. An alias
// whose key wasn't collected is skipped, and a phrase listed twice with the same key changes
// nothing.
struct Alias {
  std::string_view phrase;
  std::string_view key;
};

// Words that no dictionary label gives: speech and collections in every
// interface language.
constexpr Alias kAliases[] = {
    {"sessiz", "silent"},
    {"konuşmasız", "silent"},
    {"konuşmalı", "voiced"},
    {"konuşma olan", "voiced"},
    {"konuşma var", "voiced"},
    {"klasörsüz", "uncollected"},
    {"koleksiyonsuz", "uncollected"},
    {"silent", "silent"},
    {"no talking", "silent"},
    {"without speech", "silent"},
    {"no speech", "silent"},
    {"no sound", "silent"},
    {"with talking", "voiced"},
    {"has speech", "voiced"},
    {"with speech", "voiced"},
    {"unfiled", "uncollected"},
    {"not in a folder", "uncollected"},
    {"no folder", "uncollected"},
    {"uncategorized", "uncollected"},
    {"stumm", "silent"},
    {"ohne Sprache", "silent"},
    {"keine Sprache", "silent"},
    {"ohne Ton", "silent"},
    {"mit Sprache", "voiced"},
    {"Sprache vorhanden", "voiced"},
    {"ohne Ordner", "uncollected"},
    {"kein Ordner", "uncollected"},
    {"nicht einsortiert", "uncollected"},
    {"muet", "silent"},
    {"silencieux", "silent"},
    {"sans voix", "silent"},
    {"sans parole", "silent"},
    {"avec voix", "voiced"},
    {"avec parole", "voiced"},
    {"sans dossier", "uncollected"},
    {"aucun dossier", "uncollected"},
    {"non classé", "uncollected"},
    {"無音", "silent"},
    {"音声なし", "silent"},
    {"無言", "silent"},
    {"声なし", "silent"},
    {"音なし", "silent"},
    {"会話あり", "voiced"},
    {"話し声あり", "voiced"},
    {"声あり", "voiced"},
    {"音あり", "voiced"},
    {"未分類", "uncollected"},
    {"무음", "silent"},
    {"말소리 없음", "silent"},
    {"목소리 없음", "silent"},
    {"소리 없음", "silent"},
    {"대화 있음", "voiced"},
    {"말소리 있음", "voiced"},
    {"목소리 있음", "voiced"},
    {"소리 있음", "voiced"},
    {"미분류", "uncollected"},
    {"폴더 없음", "uncollected"},
    {"silencioso", "silent"},
    {"mudo", "silent"},
    {"sin habla", "silent"},
    {"sin voz", "silent"},
    {"con habla", "voiced"},
    {"con voz", "voiced"},
    {"sin clasificar", "uncollected"},
    {"sin carpeta", "uncollected"},
    {"fuera de carpeta", "uncollected"},
    {"silencioso", "silent"},
    {"mudo", "silent"},
    {"sem fala", "silent"},
    {"sem voz", "silent"},
    {"com fala", "voiced"},
    {"com voz", "voiced"},
    {"sem classificação", "uncollected"},
    {"sem pasta", "uncollected"},
    {"fora de pasta", "uncollected"},
};

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
// ASCII only: the UTF-8 bytes of an accented or Japanese letter don't count as word characters.
bool word_character(char c) { return ascii_letter(c) || ascii_digit(c) || c == '_'; }

// The first key to claim a phrase keeps it, unless a primary label overwrites it later. Text that
// normalizes to nothing is dropped here, so callers needn't check.
void map_if_free(Phrases& phrases, const std::string& phrase, std::string_view key) {
  if (!phrase.empty()) phrases.try_emplace(phrase, key);
}

// "(…)" parts replaced by one space; an unmatched "(" keeps the rest.
std::string without_remarks(std::string_view label) {
  std::string out;
  for (std::size_t at = 0; at < label.size();) {
    if (label[at] == '(') {
      const auto close = label.find(')', at);
      if (close != std::string_view::npos) {
        // The space keeps the neighbours apart: "a(b)c" becomes "a c", not "ac".
        out += ' ';
        at = close + 1;
        continue;
      }
    }
    out += label[at++];
  }
  return out;
}

// Collects phrases in two stages. Whole labels and their parts go straight into phrases, while
// number-and-unit forms wait in ambiguous_, because only after the last label is it known whether
// a second key has the same form. Add all labels first, then call settle_ambiguous.
class RuleBuilder {
 public:
  Phrases phrases;

  // The whole text of a primary label takes its phrase even from a key that already holds it;
  // everything else only fills free phrases. If one key's label "X / Y" has claimed "Y" and a
  // later key's primary label is "Y", the later key ends up with it.
  void add_label(std::string_view key, std::string_view label, bool primary) {
    const std::string text = without_remarks(label);
    if (const std::string whole = normalized_words(text); !whole.empty()) {
      if (primary)
        phrases[whole] = std::string(key);
      else
        map_if_free(phrases, whole, key);
    }
    if (text.find('/') != std::string::npos) {
      std::size_t at = 0;
      for (;;) {
        const auto slash = text.find('/', at);
        // On the last piece slash is npos, and substr cuts the oversized length down to what is
        // left.
        map_if_free(phrases, normalized_words(std::string_view(text).substr(at, slash - at)), key);
        if (slash == std::string::npos) break;
        at = slash + 1;
      }
    }
    add_letter_number_forms(key, text);
    add_unit_forms(key, text);
    if (is_technical_filter_key(key)) {
      // The key's own name becomes a phrase as well: res_8k is also found as "res 8k".
      std::string spaced(key);
      std::ranges::replace(spaced, '_', ' ');
      map_if_free(phrases, normalized_words(spaced), key);
    }
  }

  // Phrases from numbers with units that only one key produced.
  void settle_ambiguous() {
    // If "60 fps" turns up in the labels of two keys, it leads to neither. With a single key it is
    // added, provided no label or place name has taken it meanwhile.
    for (const auto& [phrase, keys] : ambiguous_)
      if (keys.size() == 1) map_if_free(phrases, phrase, keys.front());
  }

 private:
  std::map<std::string, std::vector<std::string>> ambiguous_;

  // H.264 → h264 and h-264.
  void add_letter_number_forms(std::string_view key, std::string_view text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
      // The letter must not continue a word, and no letter or underscore may follow the digits:
      // "H.264" passes, "MPH.264" and "H.264a" don't.
      if (!ascii_letter(text[i]) || (i > 0 && word_character(text[i - 1])) || text[i + 1] != '.')
        continue;
      std::size_t end = i + 2;
      while (end < text.size() && ascii_digit(text[end])) ++end;
      if (end == i + 2 || (end < text.size() && (ascii_letter(text[end]) || text[end] == '_')))
        continue;
      const std::string letter(1, text[i]), digits(text.substr(i + 2, end - i - 2));
      map_if_free(phrases, normalized_words(letter + digits), key);
      map_if_free(phrases, normalized_words(letter + "-" + digits), key);
    }
  }

  // Reads numbers with a unit out of a label, ranges included. "24-30 fps" gives 24 and 30, each
  // in three spellings: "24 fps", "24fps" and "24-fps", and the same for 30.
  void add_unit_forms(std::string_view key, const std::string& text) {
    static const std::regex number_with_unit(
        R"((\d+(?:\.\d+)?(?:\s*(?:-|–|—)\s*\d+(?:\.\d+)?)*)\s*(\+)?\s*([A-Za-z]+))");
    // Alternatives rather than a bracket class, because the longer dashes take several bytes in
    // UTF-8 and this regex matches single bytes.
    static const std::regex dash(R"(-|–|—)");
    for (std::sregex_iterator it(text.begin(), text.end(), number_with_unit), end; it != end;
         ++it) {
      const std::string unit = normalized_words((*it)[3].str());
      if (unit.empty()) continue;
      std::vector<std::string> numbers;
      const std::string part = (*it)[1].str();
      // The -1 asks for the text between the dashes; the trim removes the spaces left by a range
      // such as "24 - 30".
      for (std::sregex_token_iterator n(part.begin(), part.end(), dash, -1), none; n != none; ++n)
        numbers.push_back(std::string(dil_kaydi::unicode::trim_white(n->str())));
      // "100+ fps" keeps 100 and adds 120 up to 960, so a search for "240 fps" can reach the same
      // key.
      if ((*it)[2].matched && unit == "fps" && !numbers.empty()) {
        const double first = std::strtod(numbers.front().c_str(), nullptr);
        for (int rate : kHighFrameRates)
          if (rate > first) numbers.push_back(std::to_string(rate));
      }
      for (const auto& n : numbers)
        for (const std::string& form : {n + " " + unit, n + unit, n + "-" + unit}) {
          const std::string phrase = normalized_words(form);
          if (phrases.contains(phrase)) continue;
          auto& keys = ambiguous_[phrase];
          // A key is noted once per phrase, however many languages repeat the form; otherwise its
          // own translations would make it look contested.
          if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::string(key));
        }
    }
  }
};

// Returns the keys in the order in which they claim phrases. A key found in several lists keeps
// its earliest place.
std::vector<std::string> collected_keys(const std::vector<eslik::Suzgec>& chips) {
  std::vector<std::string> keys;
  std::set<std::string, std::less<>> seen;
  auto add = [&](std::string_view key) {
    if (seen.emplace(key).second) keys.emplace_back(key);
  };
  for (const auto& chip : chips) add(chip.anahtar);
  for (std::string_view key : search::counted_filter_keys()) add(key);
  for (std::string_view key : kShotKeys) add(key);
  return keys;
}

// Equal texts are kept once, which also swallows a lookup that falls back to the same English
// label. Position 0 is the first label found, so it can come from another language when the first
// one has none.
std::vector<std::string> labels_of(std::string_view key, UiLanguage first,
                                   const FilterLabelLookup& lookup) {
  std::vector<std::string> texts;
  const std::string message = std::string(key);
  auto take = [&](UiLanguage language) {
    auto text = lookup(language, message);
    if (text && !text->empty() && std::ranges::find(texts, *text) == texts.end())
      texts.push_back(std::move(*text));
  };
  take(first);
  for (UiLanguage language : kInterfaceOrder)
    if (language != first) take(language);
  return texts;
}

// Candidates come from the whole registry, but month_of_word and relative_date_word judge them by
// the package's languages, so a word they don't accept for those is left out. One word may enter
// both maps.
void fill_dates(eslik::AramaKurallari& rules, LanguageSet languages) {
  std::vector<std::string> candidates;
  std::set<std::string, std::less<>> seen;
  auto add = [&](std::string_view word) {
    if (seen.emplace(word).second) candidates.emplace_back(word);
  };
  for (const auto& entry : language_registry()) {
    for (const auto& w : entry.aylar) add(w);
    for (const auto& group : entry.ay_kisaltma)
      for (const auto& w : group) add(w);
    for (const auto& group : entry.goreli)
      for (const auto& w : group) add(w);
  }
  for (std::string_view w : kExtraMonths) add(w);
  for (const auto& word : candidates) {
    if (auto month = month_of_word(word, languages))
      rules.aylar[word] = static_cast<std::uint32_t>(*month);
    if (auto group = relative_date_word(word, languages))
      rules.goreli[word] = static_cast<std::uint32_t>(*group);
  }
}

}  // namespace

std::optional<std::string> dictionary_filter_label(UiLanguage language, std::string_view key) {
  return native_text(language, "filter." + std::string(key));
}

bool is_technical_filter_key(std::string_view key) {
  return std::ranges::find(kTechnicalKeys, key) != kTechnicalKeys.end();
}

eslik::AramaKurallari build_search_rules(const SettingReader& settings, std::string_view language,
                                         const std::vector<eslik::Suzgec>& chips,
                                         const FilterLabelLookup& labels) {
  eslik::AramaKurallari rules;
  const LanguageSet package_languages = language_set_from_codes(settings, language);
  rules.diller = language_set_codes(package_languages);
  rules.metin_dilleri = language_set_codes(speech_language_setting(settings));
  // A code without an interface language falls back to English labels.
  const UiLanguage first = ui_language_for_code(language).value_or(UiLanguage::En);

  const auto keys = collected_keys(chips);
  std::vector<std::vector<std::string>> key_labels;
  std::size_t longest = 0;
  // key_labels runs parallel to keys, and longest becomes the number of rounds the label loop
  // needs.
  for (const auto& key : keys) {
    key_labels.push_back(labels_of(key, first, labels));
    longest = std::max(longest, key_labels.back().size());
  }
  RuleBuilder builder;
  // Rounds go by label position, not by key, so each key's first label is in before any second
  // one. Keys A and B are added as A0, B0, A1, B1; a second label of A therefore can't take the
  // phrase of B's first.
  for (std::size_t position = 0; position < longest; ++position)
    for (std::size_t k = 0; k < keys.size(); ++k)
      if (position < key_labels[k].size())
        builder.add_label(keys[k], key_labels[k][position], position == 0);
  // A place chip brings its own name. It gives way to labels but comes before the number forms
  // settled next.
  for (const auto& chip : chips)
    if (chip.anahtar.starts_with("yer:") && chip.ad)
      map_if_free(builder.phrases, normalized_words(*chip.ad), chip.anahtar);
  builder.settle_ambiguous();
  // Aliases come last, so a label with the same wording wins over them.
  for (const auto& alias : kAliases)
    if (std::ranges::find(keys, alias.key) != keys.end())
      map_if_free(builder.phrases, normalized_words(dil_kaydi::unicode::trim_white(alias.phrase)),
                  alias.key);
  rules.sozluk = std::move(builder.phrases);

  // Runs on the finished map, so number forms and spaced key names are listed too. The phrase
  // "log" stays in sozluk but is kept off this list.
  for (const auto& [phrase, key] : rules.sozluk)
    if (is_technical_filter_key(key) && phrase != "log") rules.teknik_adlar.push_back(phrase);
  fill_dates(rules, package_languages);
  // The set sorts the words and drops repeats, so dolgu doesn't depend on the order in which the
  // languages deliver them.
  std::set<std::string> fillers;
  FillerWords words(package_languages);
  while (auto w = words.next_filler_word()) fillers.emplace(*w);
  rules.dolgu.assign(fillers.begin(), fillers.end());
  return rules;
}

}  // namespace corvak::eslik_kopru
