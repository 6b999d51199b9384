#pragma once
// Clean-ups of the picture caches after an import: covers and frame sheets no
// catalogue row refers to any more, and preview copies of older naming
// generations once their current copy exists.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace corvak::app {
struct AppState;
}

namespace corvak::onbellek {

// What a sweep removed; bytes are the allocated size.
struct SweepResult {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool operator==(const SweepResult&) const = default;
};

// The backup-exclusion tag of every cache folder; never swept.
inline constexpr std::string_view kCacheDirTag = "CACHEDIR.TAG";

// Thumbs and frame-sheet folders only; filmstrips, copies and model frames
// stay. Pictures referenced by any row (removed rows too), their card covers,
// work in progress and files written since the paths were read are kept.
// Nothing is deleted while the catalogue refers to no picture at all, nor
// when its lock is broken.
SweepResult sweep_orphan_previews(app::AppState& state, const std::filesystem::path& thumbs);

// The sweep over a set of referenced paths read at `read_at` (nanoseconds
// since 1970); files modified at or after it are kept.
SweepResult sweep_orphan_previews_of(const std::set<std::string>& referenced,
                                     const std::filesystem::path& thumbs, std::int64_t read_at);

// "-v3" copies stay; a "-v2" copy goes once "{stem}-v3.mp4" exists; any other
// name goes.
SweepResult sweep_old_preview_copies(const std::filesystem::path& thumbs);

}  // namespace corvak::onbellek
