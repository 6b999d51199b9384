#pragma once
// The maintenance pass that follows every import: brings the catalogue's
// derived data (fingerprints and duplicate hashes, previews, search texts,
// camera counts) up to date for the whole catalogue, one step after another.
#include <cstdint>
#include <expected>
#include <string>

namespace corvak::lib {
class App;
struct AppState;
}  // namespace corvak::lib

namespace corvak::app_services {

struct MaintenanceSummary {
  std::uint64_t thumbnails = 0;     // frame sheets plus covers made
  std::uint64_t fingerprinted = 0;  // files whose fingerprint row was updated
  std::uint64_t unknown_cameras = 0;
};

std::expected<MaintenanceSummary, std::string> run_cache_maintenance(const lib::App* app,
                                                                     lib::AppState* state,
                                                                     bool with_ffmpeg);

}  // namespace corvak::app_services
