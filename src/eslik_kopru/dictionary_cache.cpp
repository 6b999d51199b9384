/*
 * Turns words into vectors, calling the encoder only for words that a cache file does not hold
 * yet. dictionary_through_cache reads and parses the file, raises the generation, encodes and
 * looks up, prunes, and writes the file back. Each word used is stamped with the current
 * generation, so pruning drops those unused for longest. An unreadable or malformed file counts as
 * an empty cache and is filled anew. Vectors are kept as half floats, and results are read back
 * from them, so a fresh word and a cached one give the same values.
 */
#include "eslik_kopru/dictionary_cache.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <unordered_set>

#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/half_float.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "sense/concept_vectors.h"

namespace corvak::eslik_kopru {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMagic = "CKS1";

// Held from reading the file to replacing it, encoding included. Without it, two calls could
// overwrite each other's new words and write to the same temporary file.
std::mutex g_cache_mutex;

// Lowest byte first, whatever the host's order: bytes 10 01 00 00 (hex) give 272. The caller
// checks that four bytes remain.
std::uint32_t read_u32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

std::uint16_t read_u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// Scales to length one before rounding, so {3, 4} becomes {0.6, 0.8}. A norm of 2^-23 or less is
// left unscaled, which keeps an all-zero vector from being divided by zero.
std::vector<std::uint16_t> unit_halves(std::vector<float> v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  const double norm = std::sqrt(sum);
  if (norm > std::ldexp(1.0, -23))
    for (float& x : v) x = static_cast<float>(x / norm);
  std::vector<std::uint16_t> out;
  out.reserve(v.size());
  for (float x : v) out.push_back(float_to_half(x));
  return out;
}

void write_cache(const fs::path& file, const DictionaryCache& cache) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return;
  const std::string image = dictionary_cache_image(cache);
  fs::path temp = file;
  // Written beside the target and then renamed over it, so a failed write leaves the old cache
  // whole. Failures do not reach the caller, whose vectors do not depend on the file.
  temp.replace_extension(".bin.tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    // Closed before the check, because buffered bytes may fail only when they are flushed.
    out.close();
    if (!out) {
      write_log_line(kLogWarning, fill_in("sözlük önbelleği yazılamadı: {}", temp.string()));
      return;
    }
  }
  fs::rename(temp, file, ec);
  if (ec) write_log_line(kLogWarning, fill_in("sözlük önbelleği yazılamadı: {}", ec.message()));
}

// Steps that may fail part way; the caller writes the cache either way.
std::expected<std::vector<std::vector<float>>, std::string> encode_into(
    DictionaryCache& cache, const std::vector<std::string>& words, const TextEncoder& encode) {
  // A second pass happens only when the encoder's vector size differs from the cache's. With 512
  // cached and 768 encoded, the cache is emptied, the dimension is taken from the next vector, and
  // all words are encoded again. A mismatch in that second pass is an error, so the loop ends.
  for (bool first_pass = true;; first_pass = false) {
    std::vector<std::string> missing;
    // A word repeated in the input is encoded once.
    std::unordered_set<std::string> listed;
    for (const auto& w : words)
      if (!cache.entries.contains(w) && listed.insert(w).second) missing.push_back(w);
    bool restart = false;
    for (const auto& word : missing) {
      auto v = encode(word);
      if (!v) return std::unexpected(fill_in("'{}' kodlanamadı", word));
      if (v->empty()) return std::unexpected(fill_in("'{}' boş vektör", word));
      if (cache.dimension == 0) cache.dimension = static_cast<std::uint32_t>(v->size());
      if (v->size() != cache.dimension) {
        if (first_pass && !cache.entries.empty()) {
          write_log_line(kLogWarning, "sözlük önbelleği başka boyutta; boşaltılıyor");
          cache.entries.clear();
          cache.dimension = 0;
          restart = true;
          break;
        }
        return std::unexpected(fill_in("'{}' boyutu tutarsız", word));
      }
      // Stored at once, so a later failure keeps what was encoded.
      cache.entries[word] = {unit_halves(std::move(*v)), cache.generation};
    }
    if (!restart) break;
  }
  std::vector<std::vector<float>> out;
  out.reserve(words.size());
  // Answers follow the input order, repeats included. The stamp is renewed for cached words too,
  // or pruning would treat them as old.
  for (const auto& w : words) {
    auto it = cache.entries.find(w);
    if (it == cache.entries.end()) return std::unexpected(fill_in("'{}' önbellekte yok", w));
    it->second.generation = cache.generation;
    std::vector<float> v;
    v.reserve(it->second.vector.size());
    for (std::uint16_t h : it->second.vector) v.push_back(half_to_float(h));
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

// Any flaw discards the whole cache rather than keeping part of it. After the 16-byte header, each
// entry holds a generation (4 bytes), a word length (2), the word, and two bytes per dimension: a
// 5-byte word with dimension 3 takes 17.
DictionaryCache parse_dictionary_cache(std::string_view b) {
  if (b.size() < 16 || b.substr(0, 4) != kMagic) return {};
  DictionaryCache cache;
  cache.dimension = read_u32(b, 4);
  cache.generation = read_u32(b, 8);
  const std::uint32_t count = read_u32(b, 12);
  if (count > 0 && cache.dimension == 0) return {};
  std::size_t at = 16;
  for (std::uint32_t n = 0; n < count; ++n) {
    // `at` moves only past bytes already checked, so this subtraction cannot wrap below zero.
    if (b.size() - at < 6) return {};
    const std::uint32_t generation = read_u32(b, at);
    const std::size_t length = read_u16(b, at + 4);
    at += 6;
    if (b.size() - at < length) return {};
    const std::string_view word = b.substr(at, length);
    if (!is_valid_utf8(word)) return {};
    at += length;
    const std::size_t bytes = 2 * static_cast<std::size_t>(cache.dimension);
    if (b.size() - at < bytes) return {};
    DictionaryCacheEntry entry{{}, generation};
    entry.vector.reserve(cache.dimension);
    for (std::size_t i = 0; i < cache.dimension; ++i)
      entry.vector.push_back(read_u16(b, at + 2 * i));
    at += bytes;
    cache.entries.insert_or_assign(std::string(word), std::move(entry));
  }
  // Leftover bytes mean the count and the content disagree.
  if (at != b.size()) return {};
  return cache;
}

std::string dictionary_cache_image(const DictionaryCache& cache) {
  std::string out(kMagic);
  put_u32(out, cache.dimension);
  put_u32(out, cache.generation);
  put_u32(out, static_cast<std::uint32_t>(cache.entries.size()));
  // The map's sorted order makes equal caches give identical bytes.
  for (const auto& [word, entry] : cache.entries) {
    put_u32(out, entry.generation);
    put_u16(out, static_cast<std::uint16_t>(word.size()));
    out += word;
    for (std::uint16_t h : entry.vector) put_u16(out, h);
  }
  return out;
}

// With limit 2 and generations a:3, b:5, c:3 the order is b, a, c, and c is dropped. Erasing from
// a std::map leaves its other iterators valid, so the collected ones can be erased in turn.
void prune_dictionary_cache(DictionaryCache& cache, std::size_t limit) {
  if (cache.entries.size() <= limit) return;
  std::vector<std::map<std::string, DictionaryCacheEntry>::iterator> order;
  order.reserve(cache.entries.size());
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) order.push_back(it);
  // Stable over the map's byte order, so one generation keeps its first words.
  std::ranges::stable_sort(order, [](const auto& a, const auto& b) {
    return a->second.generation > b->second.generation;
  });
  for (std::size_t i = limit; i < order.size(); ++i) cache.entries.erase(order[i]);
}

fs::path dictionary_cache_path(std::string_view model_id) {
  return sense::concept_cache_path("sozluk-onbellek", model_id);
}

std::expected<std::vector<std::vector<float>>, std::string> dictionary_through_cache(
    const std::vector<std::string>& words, const fs::path& file, const TextEncoder& encode) {
  std::lock_guard lock(g_cache_mutex);
  DictionaryCache cache;
  if (auto bytes = read_whole_file(file)) cache = parse_dictionary_cache(*bytes);
  // Raised before encoding, so this call's words outrank those of earlier runs when the cache is
  // pruned.
  ++cache.generation;
  auto result = encode_into(cache, words, encode);
  // The result holds its own copies, so pruning cannot take a vector from it. Pruning and writing
  // also follow a failed encoding, which keeps the words finished before it.
  prune_dictionary_cache(cache);
  write_cache(file, cache);
  return result;
}

}  // namespace corvak::eslik_kopru
