#include "sense/concept_vectors.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

#include "dil_kaydi/language_table.h"
#include "makine/candidates.h"
#include "makine/image_engine.h"
#include "makine/models.h"
#include "makine/visual_model_client.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "sense/sahne.h"

namespace corvak::sense {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kMagic = "CKK1";
constexpr std::size_t kHeaderBytes = 20;
constexpr float kNormFloor = 1.1920929e-7f;

struct CacheEntry {
  std::string model_id;
  std::string name;
  std::uint64_t digest = 0;
  ConceptVectors vectors;
};

// Held for the whole of a load: two threads asking for one list encode it once.
Guarded<std::vector<CacheEntry>>& memory_cache() {
  static Guarded<std::vector<CacheEntry>> cache;
  return cache;
}

std::mutex g_engine_mutex;
ConceptEngine g_engine;

ConceptEngine engine() {
  std::lock_guard l(g_engine_mutex);
  ConceptEngine e = g_engine;
  if (!e.available)
    e.available = [] {
      return makine::image_engine_program().has_value() && makine::visual_model_ready();
    };
  if (!e.model_id) e.model_id = [] { return makine::visual_model_id(); };
  if (!e.encode) {
    // The prompts are English and the phone words already lower case: the
    // engine sees them as the desktop search sends a typed word.
    e.encode = [](const std::string& text) {
      static const LanguageSet english = LanguageSet::of(*parse_language_code("en"));
      return makine::embed_text_query(text, english);
    };
  }
  return e;
}

void normalise(std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  const float norm = static_cast<float>(std::sqrt(sum));
  if (norm <= kNormFloor) return;
  for (float& x : v) x /= norm;
}

template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // the machines we build for are little-endian
  out.append(bytes, sizeof(T));
}

template <typename T>
T get(std::string_view bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

void write_cache_file(const fs::path& path, const std::string& image) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return;
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
      fs::remove(tmp, ec);
      return;
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) fs::remove(tmp, ec);
}

}  // namespace

fs::path concept_cache_path(std::string_view name, std::string_view model_id) {
  std::string model;
  for (char c : model_id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.';
    model += keep ? c : '_';
  }
  return app_support_dir() / "sense" / (std::string(name) + "-" + model + ".bin");
}

std::string concept_file_image(std::uint64_t digest,
                               const std::vector<std::vector<float>>& vectors) {
  const std::uint32_t dim =
      vectors.empty() ? 0 : static_cast<std::uint32_t>(vectors.front().size());
  std::string out(kMagic);
  put<std::uint64_t>(out, digest);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(vectors.size()));
  put<std::uint32_t>(out, dim);
  out.reserve(kHeaderBytes + 4ull * vectors.size() * dim);
  for (const auto& v : vectors)
    for (std::uint32_t i = 0; i < dim; ++i) put<float>(out, i < v.size() ? v[i] : 0.0f);
  return out;
}

std::optional<std::vector<std::vector<float>>> read_concept_file(std::string_view bytes,
                                                                 std::uint64_t digest,
                                                                 std::size_t count) {
  if (bytes.size() < kHeaderBytes || bytes.substr(0, 4) != kMagic) return std::nullopt;
  const auto stored_digest = get<std::uint64_t>(bytes, 4);
  const auto stored_count = get<std::uint32_t>(bytes, 12);
  const auto dim = get<std::uint32_t>(bytes, 16);
  if (dim == 0 || stored_digest != digest || stored_count != count) return std::nullopt;
  if (bytes.size() != kHeaderBytes + 4ull * stored_count * dim) return std::nullopt;
  std::vector<std::vector<float>> out(stored_count, std::vector<float>(dim));
  std::size_t at = kHeaderBytes;
  for (auto& v : out)
    for (auto& x : v) {
      x = get<float>(bytes, at);
      at += 4;
    }
  return out;
}

ConceptVectors load_concept_vectors(std::string_view name, std::span<const std::string> texts) {
  const ConceptEngine e = engine();
  if (texts.empty() || !e.available()) return nullptr;
  const std::string model_id = e.model_id();
  const std::uint64_t digest = list_digest(texts);

  auto cache = memory_cache().lock();
  if (!cache) return nullptr;
  for (const auto& entry : **cache) {
    if (entry.name != name) continue;
    if (entry.model_id == model_id && entry.digest == digest) return entry.vectors;
    break;
  }

  const fs::path file = concept_cache_path(name, model_id);
  std::optional<std::vector<std::vector<float>>> vectors;
  if (auto bytes = read_whole_file(file)) vectors = read_concept_file(*bytes, digest, texts.size());

  if (!vectors) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::vector<float>> made;
    made.reserve(texts.size());
    for (const auto& text : texts) {
      auto v = e.encode(text);
      if (!v) {
        write_log_line(kLogWarning,
                       fill_in("sense {}: '{}' kodlanamadı, bu tur kullanılmıyor", name, text));
        return nullptr;
      }
      if (v->empty() || (!made.empty() && v->size() != made.front().size())) {
        write_log_line(kLogWarning, fill_in("sense {}: '{}' boyutu tutarsız", name, text));
        return nullptr;
      }
      normalise(*v);
      made.push_back(std::move(*v));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto ms = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    write_log_line(kLogInfo,
                   fill_in("sense {}: {} metin {} ms'de kodlandı", name, texts.size(), ms));
    write_cache_file(file, concept_file_image(digest, made));
    vectors = std::move(made);
  }

  auto shared = std::make_shared<const std::vector<std::vector<float>>>(std::move(*vectors));
  std::erase_if(**cache, [&](const CacheEntry& entry) { return entry.name == name; });
  (*cache)->push_back({model_id, std::string(name), digest, shared});
  return shared;
}

void warm_companion_concept_vectors() {
  (void)load_concept_vectors("kavramlar", photo_prompts());
  (void)load_concept_vectors("telefon", phone_word_texts());
}

void set_concept_engine_for_tests(ConceptEngine replacement) {
  {
    std::lock_guard l(g_engine_mutex);
    g_engine = std::move(replacement);
  }
  if (auto cache = memory_cache().lock()) (*cache)->clear();
}

}  // namespace corvak::sense
