#pragma once
// The phone's word dictionary: words and phrases with vectors in the space
// of the package's frame vectors, so the phone can search pictures by words.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eslik/src/katalog.h"

namespace corvak::eslik_kopru {

struct ConceptRecord {
  std::string word;
  std::string language;
  std::vector<float> vector;
};

// What the package build hands the contents builder besides the catalogue.
struct ConceptInput {
  std::vector<ConceptRecord> records;
  // One vector per scene concept, in the scene table's order, when loaded.
  std::optional<std::vector<std::vector<float>>> kavramlar;
};

// Trimmed; with "tr" or "az" the dotted and dotless I kept apart; lower case.
std::string normalise_dictionary_word(std::string_view word, std::string_view language);

// Writes "sozluk" into `veri` when at least one word has a vector of `dimension`
// values; none (and no file) otherwise.
std::expected<std::optional<eslik::Sozluk>, std::string> build_phone_dictionary(
    const std::filesystem::path& veri, std::string_view language, std::uint32_t dimension,
    const ConceptInput& concepts);

}  // namespace corvak::eslik_kopru
