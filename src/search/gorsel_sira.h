#pragma once
// The two query vectors of a search. `visual_ordering` encodes the plain
// query text with the visual model's text encoder (through the image engine)
// and keeps the last 32 encodings, so typing back and forth does not wake
// the engine each time; `semantic_text_query` asks the E5 text engine for
// the vector the transcript and screen-text moments are compared with.
// Neither fails a search, except that a superseded one ends.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dil_kaydi/language_table.h"
#include "search/cekirdek.h"
#include "search/sorgu.h"

namespace corvak::search {

inline constexpr std::size_t kVisualQueryCacheEntries = 32;
inline constexpr std::string_view kSupersededText = "search.superseded";

struct VisualOrdering {
  std::optional<std::vector<float>> vector;        // unit length (unless all zero)
  std::uint8_t reason = search::kVisualKurulmadi;  // kurulmadi or kodlanmadi when no vector
  // What search_catalogue takes.
  search::VisualQuery query() const {
    return vector ? search::VisualQuery{*vector} : search::VisualQuery{reason};
  }
};

// Divides by the norm; an all-zero vector stays as it came (dividing would make it NaN).
void scale_to_unit_length(std::vector<float>& vector);

// Stamps the image engine with the time of a query sent to it, so the idle
// closer keeps it open while the user is searching.
void note_visual_query();

// The cache key of the model: visual_model_id() + "#t2".
std::string visual_query_model_key();

VisualOrdering visual_ordering(std::string_view text, LanguageSet languages);

// The search generation a search holds; none for work that is never superseded.
std::expected<void, std::string> semantic_text_query(search::SearchQuery& request,
                                                     bool speech_usable, bool text_usable,
                                                     std::optional<std::uint64_t> generation);

// Tests: the cache's entries (model key, text key), oldest first, and emptying it.
std::vector<std::pair<std::string, std::string>> visual_query_cache_keys();
void clear_visual_query_cache();

}  // namespace corvak::search
