#pragma once
// Small HEVC memory copies of rejected clips, written into the export
// destination before the clips go to the trash; a clip whose copy failed is
// handed back so it stays out of the trash.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"

namespace corvak::app {
class App;
struct AppState;
}  // namespace corvak::app

namespace corvak::recall {

struct MemoryQuality {
  std::int64_t bound = 720;  // the shorter picture side at most
  std::string rate = "1400k";
  bool operator==(const MemoryQuality&) const = default;
};
// The live clips whose latest state is "reject": how many, and their length.
struct RejectedClips {
  std::int64_t count = 0;
  std::int64_t duration_ms = 0;
};
db::SqlResult<RejectedClips> count_rejected_clips(db::Connection& db);

// "540" and "1080" have their own rows; every other text is the 720 row.
MemoryQuality memory_quality(std::string_view kalite);

// "YYYY-MM-DD " from UTC seconds of at least 1, else empty.
std::string memory_date_prefix(std::optional<std::int64_t> seconds);
// The copy's name in the folder: prefix + stem + ".mp4", then " (2)", " (3)"...
// while an entry of that name exists; "klip-<id>" stands for a missing name.
std::filesystem::path memory_copy_path(const std::filesystem::path& folder,
                                       const std::string& file_name,
                                       std::optional<std::int64_t> date_seconds, std::int64_t id);
// "." + final name + ".corvak-yarim" beside it.
std::filesystem::path memory_half_path(const std::filesystem::path& final_path);

// Removes half-written copies older than 1800 s from the folder (one level).
std::size_t clear_stale_memory_halves(const std::filesystem::path& folder);

// The encoder's arguments after ffmpeg's base command.
std::vector<std::string> memory_copy_args(const std::filesystem::path& source,
                                          const std::string& filter, const MemoryQuality& quality,
                                          const std::filesystem::path& half);

// Whether a copy of `copy_ms` is complete for a clip of `clip_ms`.
bool memory_copy_complete(std::optional<std::int64_t> clip_ms, std::optional<std::int64_t> copy_ms);

struct MemoryRequest {
  std::vector<std::int64_t> ids;
  std::string kok, klasor, kalite;
};

struct MemoryTotals {
  std::uint64_t yazilan = 0, bayt = 0;
  std::vector<std::int64_t> haric;
};

std::expected<MemoryTotals, std::string> copy_memories(app::AppState& state, app::App* app,
                                                       const MemoryRequest& request);

nlohmann::ordered_json to_json(const MemoryTotals& totals);

}  // namespace corvak::recall
