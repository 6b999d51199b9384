#pragma once
// The vocabulary of scene sense: the scene dictionary (one concept per line,
// an English description for the visual model and a display name in each
// interface language) and the phone word list, both compiled in, and the
// prompt lists made from them. Each list is built once per process on first
// use and then only read, from any thread.
//
//   for (const auto& c : scene_concepts()) show(c.kimlik, c.name(UiLanguage::Tr));
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dil_kaydi/ui_language.h"

namespace corvak::sense {

struct SceneConcept {
  std::string kimlik;
  std::string tarif;
  // In UiLanguage order: tr, en, de, fr, ja, ko, es, pt (the table's column order).
  std::array<std::string, kUiLanguageCount> names;

  const std::string& name(UiLanguage language) const {
    return names[static_cast<std::size_t>(language)];
  }
};

struct PhoneWord {
  std::string word;
  std::string dil;  // "tr", "en", "de", "fr", "es", "pt", "ja" or "ko"
  bool operator==(const PhoneWord&) const = default;
};

// The phone table's column order, which is not the scene table's.
inline constexpr std::array<std::string_view, 8> kPhoneColumns = {"tr", "en", "de", "fr",
                                                                  "es", "pt", "ja", "ko"};

// The compiled-in tables.
std::string_view scene_dictionary_text();
std::string_view phone_dictionary_text();

// Parsers over any text of the tables' format: comment and empty lines are
// skipped, CR before LF dropped, lines and fields trimmed of Unicode white
// space. A scene line needs exactly ten non-empty fields; a phone line keeps
// whatever fields it has.
std::vector<SceneConcept> parse_scene_dictionary(std::string_view text);
std::vector<std::vector<std::string>> parse_phone_dictionary(std::string_view text);
// Column by column (tr, en, de, fr, es, pt, ja, ko), each language's words in
// table order, a word repeated within one language listed once.
std::vector<PhoneWord> phone_words_of(const std::vector<std::vector<std::string>>& lines);

const std::vector<SceneConcept>& scene_concepts();
// "a photo of " + description, one per concept in table order.
const std::vector<std::string>& photo_prompts();
const std::vector<PhoneWord>& telefon_kelimeleri();
// The words of telefon_kelimeleri, nothing added.
const std::vector<std::string>& phone_word_texts();

// 64-bit FNV-1a over each text's bytes followed by one line feed.
std::uint64_t list_digest(std::span<const std::string> texts);
std::uint64_t fnv1a_fold(std::uint64_t hash, std::string_view bytes);
inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;

}  // namespace corvak::sense
