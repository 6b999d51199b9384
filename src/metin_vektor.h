#pragma once
// Text vectors of transcript and screen-text moments: the one writer of
// vector blobs, the store of the text index, the query encoder, and the
// search that compares a query vector with every stored one, one best moment
// per clip, over a process-wide in-memory cache rebuilt whenever searchable
// data changed (or, when no cache can be had, a direct scan).
//
//   auto q = encode_query_text("deniz kenarı", cancel);
//   auto hits = text_vector_lookup(db, *q, norm_of(*q), {true, true}, token);
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "makine/generations.h"
#include "metin_motoru/metin_motoru.h"
#include "runtime/error.h"

namespace corvak::metin_vektor {

inline constexpr std::size_t kTextDim = metin_motoru::kTextVectorLength;

// The text model's repository id with "@1": stored with every vector.
std::string text_model_id();

// A moment as the text index and the search read it, in column order.
struct MomentRow {
  std::int64_t id = 0;
  std::int64_t file_id = 0;
  std::int64_t start_ms = 0;
  std::optional<std::int64_t> end_ms;
  std::string kind;  // "transcript" or "ocr"
  std::string text;
  bool operator==(const MomentRow&) const = default;
};

// Each float as its 4 bytes little-endian, in order.
std::vector<std::byte> vector_to_blob(std::span<const float> values);
// A column written so, read back; nothing when it is not a blob, is empty or
// its length is not a multiple of 4.
std::optional<std::vector<float>> blob_to_vector(db::Statement& row, int column);

// Checks every vector first (nothing is written when one fails, the error is
// its check's text); then, in one savepoint, stores each moment's unit
// vector while the moment is unchanged since it was read and its file is in
// the library. Raises `search_data_generation`. Answers the rows written.
std::expected<std::size_t, std::string> store_text_vectors(
    db::Connection& db, std::span<const std::pair<MomentRow, std::vector<float>>> pairs);

// "boş vektör", "sonlu olmayan eleman", "boyut {}, beklenen 384", "sıfır
// norm" or nothing, in that order of checks.
std::optional<std::string> stored_vector_problem(std::span<const float> values);

// ---- the query side ----------------------------------------------------------

// The query's unit vector through the text engine (op "query"); stamps the
// engine's last use and last query first, so the engine stays a minute.
std::expected<std::vector<float>, std::string> encode_query_text(
    std::string_view text, const metin_motoru::CancelTest& cancel);

// The Euclidean norm as the search uses it: squares summed in 64-bit floats
// in element order, then the square root.
double vector_norm(std::span<const float> values);

struct TextVectorHit {
  MomentRow moment;
  float score = 0;  // the cosine of the query and the moment's vector
};

struct TextWants {
  bool transcripts = true;
  bool screen_texts = true;
};

// Moments are stored in groups of kTextLanes: element k of the group's
// moments side by side, so that one pass over the query scores the whole
// group with one sum per moment (the last group is padded with zeros).
inline constexpr std::size_t kTextLanes = 8;

struct TextVectorCache {
  std::vector<float> vectors;  // kTextLanes · kTextDim per group, in moment order
  std::vector<double> norms;
  std::vector<MomentRow> rows;
  std::vector<std::uint8_t> kinds;  // 1 for "ocr", 0 otherwise
  // Each moment's clip as a dense number (0 … clip_count - 1), so the best
  // moment per clip is kept in arrays instead of a map.
  std::vector<std::uint32_t> clip_slots;
  std::size_t clip_count = 0;
  std::uint64_t stamp = 0;  // the search_data_generation it stands for
  std::size_t size() const { return rows.size(); }
};

using Token = std::optional<makine::SupersedeToken>;

// The cache as it stands for the catalogue now, rebuilt first when stale;
// null when no cache can be had (the text model is missing, or no stored
// vector is usable), and the catalogue is scanned instead. Searching a cache
// reads only memory, so it may run on another thread than the catalogue's.
runtime::Expected<std::shared_ptr<const TextVectorCache>> current_text_vector_cache(
    db::Connection& db, const Token& token);

// The hits over the cache (rebuilt when stale), or a scan of the catalogue
// when the text model is missing or no stored vector is usable. Superseded:
// Cancelled ("iptal").
runtime::Expected<std::vector<TextVectorHit>> text_vector_lookup(db::Connection& db,
                                                                 std::span<const float> query,
                                                                 double query_norm, TextWants wants,
                                                                 const Token& token);
runtime::Expected<std::vector<TextVectorHit>> text_vector_search(const TextVectorCache& cache,
                                                                 std::span<const float> query,
                                                                 double query_norm, TextWants wants,
                                                                 const Token& token);
runtime::Expected<std::vector<TextVectorHit>> scan_text_vectors(db::Connection& db,
                                                                std::span<const float> query,
                                                                double query_norm, TextWants wants,
                                                                const Token& token);

// Tests and benchmarks: the cache's current stamp and size (none without one),
// and dropping it.
std::optional<std::pair<std::uint64_t, std::size_t>> text_vector_cache_state();
void drop_text_vector_cache();

}  // namespace corvak::metin_vektor
