/*
 * Keeps one entry per clip id in a process-wide map behind one mutex, and tells searches apart by
 * a generation number that rises with each registration. Registering overwrites the clip's entry,
 * and the token handed back stays current until a newer registration, a cancel or its own release
 * takes that entry away.
 */
#include "klipte_ara/registry.h"

#include <map>
#include <mutex>

namespace corvak::klipte_ara {
namespace {

struct Entry {
  std::uint64_t generation = 0;
  std::optional<std::uint64_t> istek;
};

struct InClipRegistry {
  std::mutex mutex;
  std::map<std::int64_t, Entry> entries;
  std::uint64_t next_generation = 0;
};

InClipRegistry& registry() {
  static InClipRegistry r;
  return r;
}

}  // namespace

InClipToken register_in_clip_search(std::int64_t clip_id, std::optional<std::uint64_t> istek) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const std::uint64_t generation = r.next_generation++;
  // If clip 7 registers twice in a fresh registry, it gets generations 0 and 1. The first token
  // then fails both the check and the release, so an older search that ends late can't erase the
  // newer entry.
  r.entries[clip_id] = Entry{generation, istek};
  return InClipToken{clip_id, generation};
}

bool in_clip_search_is_current(const InClipToken& token) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(token.clip_id);
  return it != r.entries.end() && it->second.generation == token.generation;
}

void release_in_clip_search(const InClipToken& token) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(token.clip_id);
  if (it != r.entries.end() && it->second.generation == token.generation) r.entries.erase(it);
}

bool cancel_in_clip_search(std::int64_t clip_id, std::optional<std::uint64_t> istek) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(clip_id);
  if (it == r.entries.end()) return false;
  // An entry registered without a number never equals a given one, so it stays.
  if (istek && it->second.istek != istek) return false;
  r.entries.erase(it);
  return true;
}

}  // namespace corvak::klipte_ara
