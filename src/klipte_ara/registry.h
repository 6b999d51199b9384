#pragma once
// Which in-clip search of a clip is the current one. A newer search of the
// same clip replaces the entry, so the older one sees at its next frame that
// it is no longer wanted; a cancel removes the entry without waiting for the
// search itself.
#include <cstdint>
#include <optional>

namespace corvak::klipte_ara {

struct InClipToken {
  std::int64_t clip_id = 0;
  std::uint64_t generation = 0;
};

InClipToken register_in_clip_search(std::int64_t clip_id, std::optional<std::uint64_t> istek);
bool in_clip_search_is_current(const InClipToken& token);
void release_in_clip_search(const InClipToken& token);
// Removes the clip's entry when `istek` is absent or equals the entry's own;
// true when an entry went.
bool cancel_in_clip_search(std::int64_t clip_id, std::optional<std::uint64_t> istek);

}  // namespace corvak::klipte_ara
