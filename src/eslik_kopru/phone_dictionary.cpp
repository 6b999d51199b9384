/*
 * Gathers words from the concept records and then from the scene table, normalises them, drops
 * duplicates and writes their vectors one after another. The returned word list has the same order
 * as the vectors in the file, so a word's position is what ties it to its vector.
 */
#include "eslik_kopru/phone_dictionary.h"

#include <algorithm>
#include <unordered_set>

#include "dil_kaydi/ui_language.h"
#include "dil_kaydi/unicode.h"
#include "eslik_kopru/half_file.h"
#include "runtime/text.h"
#include "runtime/try.h"
#include "runtime/unicode_case.h"
#include "sense/sahne.h"

namespace corvak::eslik_kopru {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The vector stays in the caller's ConceptInput, which must outlive the entry.
struct Entry {
  std::string word;
  const std::vector<float>* vector;
};

}  // namespace

std::string normalise_dictionary_word(std::string_view word, std::string_view language) {
  std::string text(dil_kaydi::unicode::trim_white(word));
  // The language is cut at the first "_" or "-", so "tr-TR" counts as "tr".
  const std::string tag = ascii_lower(language.substr(0, language.find_first_of("_-")));
  if (tag == "tr" || tag == "az") {
    replace_all(text, "İ", "i");
    replace_all(text, "I", "ı");
  }
  return lowercase_unicode(text);
}

std::expected<std::optional<eslik::Sozluk>, std::string> build_phone_dictionary(
    const std::filesystem::path& veri, std::string_view language, std::uint32_t dimension,
    const ConceptInput& concepts) {
  std::vector<Entry> entries;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string_view word, std::string_view word_language,
                 const std::vector<float>& vector) {
    // The length is tested before the word is marked as seen, so a vector that does not fit cannot
    // block a later one for the same word. Otherwise the first comer stays, which puts records
    // ahead of scene names.
    if (vector.size() != dimension) return;
    std::string normal = normalise_dictionary_word(word, word_language);
    if (normal.empty() || !seen.insert(normal).second) return;
    entries.push_back({std::move(normal), &vector});
  };
  for (const auto& record : concepts.records) add(record.word, record.language, record.vector);
  const auto& table = sense::scene_concepts();
  // Vectors and scene names are matched by position alone, so the scene table is taken whole or
  // not at all.
  if (concepts.kavramlar && concepts.kavramlar->size() == table.size() &&
      std::ranges::all_of(*concepts.kavramlar,
                          [&](const auto& v) { return v.size() == dimension; })) {
    const UiLanguage own = ui_language_for_code(language).value_or(UiLanguage::En);
    for (std::size_t i = 0; i < table.size(); ++i) {
      const auto& vector = (*concepts.kavramlar)[i];
      add(table[i].name(own), language, vector);
      add(table[i].name(UiLanguage::En), "en", vector);
    }
  }
  if (entries.empty()) return std::nullopt;
  HalfFile file(veri / "sozluk");
  eslik::Sozluk sozluk;
  for (const auto& entry : entries) {
    for (float value : *entry.vector) CORVAK_TRY(file.put(value));
    sozluk.kelimeler.push_back(entry.word);
  }
  CORVAK_TRY(file.flush());
  return sozluk;
}

}  // namespace corvak::eslik_kopru
