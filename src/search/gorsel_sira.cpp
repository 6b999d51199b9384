/*
 * Gives a search its two query vectors, one for the visual channel and one for the text channel.
 * visual_ordering goes from a readiness check through a cache lookup to the encoder, and stores
 * what it encoded at unit length; semantic_text_query writes its vector into the request. The
 * cache is shared by all callers behind a lock, which is not held while the encoder runs. A model
 * that is not ready or an encoding that fails leaves the vector out, and the error return is kept
 * for a search whose generation has moved on.
 */
#include "search/gorsel_sira.h"

#include <cmath>
#include <deque>
#include <limits>

#include "dil_kaydi/unicode.h"
#include "makine/candidates.h"
#include "makine/engines.h"
#include "makine/generations.h"
#include "makine/heavy_slots.h"
#include "makine/image_engine.h"
#include "makine/machine_clock.h"
#include "makine/models.h"
#include "makine/visual_model_client.h"
#include "metin_vektor.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "search/govde.h"
#include "search/norm.h"

namespace corvak::search {
namespace {

// An entry matches only when both keys do, so after a change of model the old entries stay unused
// until they are pushed out.
struct CachedQuery {
  std::string model_key;
  std::string text_key;
  std::vector<float> vector;
};

Guarded<std::deque<CachedQuery>>& visual_cache() {
  static Guarded<std::deque<CachedQuery>> cache;
  return cache;
}

}  // namespace

void scale_to_unit_length(std::vector<float>& vector) {
  double sum = 0;
  for (const float v : vector) sum += static_cast<double>(v) * v;
  const double norm = std::sqrt(sum);
  // Written as a negated test so that a NaN norm also returns here, along with zero and tiny
  // norms. For {3, 4} the norm is 5 and the result {0.6, 0.8}.
  if (!(norm > std::numeric_limits<float>::epsilon())) return;
  for (float& v : vector) v = static_cast<float>(v / norm);
}

void note_visual_query() { makine::image_engine_handle().last_search_use = makine::wall_ms(); }

std::string visual_query_model_key() { return makine::visual_model_id() + "#t2"; }

VisualOrdering visual_ordering(std::string_view text, LanguageSet languages) {
  // Tested before the cache, so even a query encoded earlier gets no vector while the engine or
  // the model is not ready.
  if (!makine::image_engine_program() || !makine::visual_model_ready()) {
    write_log_line(kLogInfo, "görsel arama atlandı: motor veya model hazır değil");
    return {std::nullopt, search::kVisualKurulmadi};
  }
  const std::string model_key = visual_query_model_key();
  const std::string text_key = search::lowercase_for_language(text, languages);
  // When the lock cannot be had the cache is passed over and the text is encoded again.
  if (auto cache = visual_cache().lock()) {
    for (const CachedQuery& entry : **cache) {
      if (entry.model_key == model_key && entry.text_key == text_key)
        return {entry.vector, search::kVisualNoSkip};
    }
  }
  // The heavy-slot wait treats the user's own search ahead of background work.
  const makine::ForegroundScope interactive;
  // Reached only on a cache miss: a query answered from the cache does not count as use of the
  // engine.
  note_visual_query();
  auto vector = makine::embed_text_query(text, languages);
  if (!vector) {
    write_log_line(kLogError,
                   "görsel arama: sorgu metni vektöre çevrilemedi (metin kodlayıcı yanıt vermedi)");
    return {std::nullopt, search::kVisualKodlanmadi};
  }
  // Scaled before it is stored, so a cached vector and a fresh one are the same to the caller.
  scale_to_unit_length(*vector);
  if (auto cache = visual_cache().lock()) {
    // Drops the entry added first, not the one used least recently, since a hit does not move its
    // entry. Two callers that miss on the same text at once can both add it; the lookup then takes
    // the older.
    if ((*cache)->size() >= kVisualQueryCacheEntries) (*cache)->pop_front();
    (*cache)->push_back({model_key, text_key, *vector});
  }
  return {std::move(*vector), search::kVisualNoSkip};
}

std::expected<void, std::string> semantic_text_query(search::SearchQuery& request,
                                                     bool speech_usable, bool text_usable,
                                                     std::optional<std::uint64_t> generation) {
  // Cleared first, so that each return without a new vector leaves none from an earlier use of the
  // request.
  request.text_vector.reset();
  if (!speech_usable && !text_usable) return {};
  const std::string_view text = dil_kaydi::unicode::trim_white(request.query_text);
  if (text.empty() || search::looks_like_camera_file_name(request.query_text) ||
      !makine::text_model_files_present())
    return {};
  const auto moved_on = [generation] {
    return generation && makine::search_generation().load() != *generation;
  };
  if (moved_on()) return std::unexpected(std::string(kSupersededText));
  auto vector = metin_vektor::encode_query_text(request.query_text, moved_on);
  if (vector) {
    request.text_vector = std::move(*vector);
    return {};
  }
  // Asked again because the search may have been superseded during the encoding. Other failures
  // are logged and the search goes on without a text vector.
  if (moved_on()) return std::unexpected(std::string(kSupersededText));
  write_log_line(kLogWarning, fill_in("anlamsal metin sorgusu çalışmadı: {}", vector.error()));
  return {};
}

std::vector<std::pair<std::string, std::string>> visual_query_cache_keys() {
  std::vector<std::pair<std::string, std::string>> keys;
  if (auto cache = visual_cache().lock())
    for (const CachedQuery& entry : **cache) keys.emplace_back(entry.model_key, entry.text_key);
  return keys;
}

void clear_visual_query_cache() {
  if (auto cache = visual_cache().lock()) (*cache)->clear();
}

}  // namespace corvak::search
