#pragma once
// The library words' vectors kept between package builds in one "CKS1" file
// per visual model, so each word passes through the text encoder once.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::eslik_kopru {

inline constexpr std::size_t kDictionaryCacheLimit = 20000;

struct DictionaryCacheEntry {
  std::vector<std::uint16_t> vector;  // binary16
  std::uint32_t generation = 0;
  bool operator==(const DictionaryCacheEntry&) const = default;
};

struct DictionaryCache {
  std::map<std::string, DictionaryCacheEntry> entries;  // byte order, as written
  std::uint32_t dimension = 0;
  std::uint32_t generation = 0;
  bool operator==(const DictionaryCache&) const = default;
};

// Any fault in the bytes gives the empty cache.
DictionaryCache parse_dictionary_cache(std::string_view bytes);
std::string dictionary_cache_image(const DictionaryCache& cache);
// Newest generations first, then by word; the rest dropped.
void prune_dictionary_cache(DictionaryCache& cache, std::size_t limit = kDictionaryCacheLimit);

// "<data folder>/sense/sozluk-onbellek-<model>.bin".
std::filesystem::path dictionary_cache_path(std::string_view model_id);

using TextEncoder = std::function<std::optional<std::vector<float>>(const std::string&)>;

// One vector per word, in list order, as the cache holds it (unit length,
// through half precision). The file is rewritten also when encoding failed
// part way, keeping the words encoded so far.
std::expected<std::vector<std::vector<float>>, std::string> dictionary_through_cache(
    const std::vector<std::string>& words, const std::filesystem::path& file,
    const TextEncoder& encode);

}  // namespace corvak::eslik_kopru
