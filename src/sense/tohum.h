#pragma once
// First-run installation of the model files an install ships in
// share/corvak/modeller: each missing file is copied into the models folder
// (a copy-on-write clone where the file system allows, else a block copy),
// proven against the compiled-in seed list of sizes and SHA-256 digests, and
// moved into place by a rename that never replaces. One run at a time; the
// page follows it as the download "sense_download", then "models_ready" or
// the event "sense_seed_error".
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::sense {

struct SeedEntry {
  std::string ad;  // relative to the models folder, "/" between parts
  std::uint64_t boyut = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// The list the build made from the model files it was given; "[]" when it
// was given none, so that no shipped file installs unverified.
std::string_view seed_list_text();
// A JSON array of {"ad", "boyut", "sha256"}; a missing or repeated key, or
// any other shape, is refused with the reader's reason.
std::expected<std::vector<SeedEntry>, std::string> parse_seed_list(std::string_view text);

// The visual model folder's description, exactly as the engine reads it.
std::string visual_manifest_text();

using SeedProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Proves a file against its entry: a regular file of exactly `boyut` bytes
// whose SHA-256 is `sha256`. The error is the structured text for the page.
std::expected<void, std::string> verify_seed_file(const std::filesystem::path& file,
                                                  const SeedEntry& entry);

// The copy phase over `targets` (paths in `models`), then the visual model's
// "manifest.json" when its three files are in place.
std::expected<void, std::string> copy_seed_files(const std::vector<std::filesystem::path>& targets,
                                                 const std::filesystem::path& source,
                                                 const std::filesystem::path& models,
                                                 std::string_view seed_list,
                                                 const SeedProgress& progress);

// What a run reads and whom it tells; seed_models() fills it from the
// running install.
struct SeedRun {
  std::optional<std::filesystem::path> source;  // none: not inside an install
  std::filesystem::path models;
  std::vector<std::filesystem::path> targets;
  std::string_view seed_list;
  SeedProgress progress;
  std::function<void()> models_ready;              // progress "models_ready"
  std::function<void(const std::string&)> failed;  // event "sense_seed_error"
  std::function<bool()> all_models_installed;
  std::function<void()> wake_workers_if_channel_on;
};
void run_seed_models(const SeedRun& run);

// The start-up task body: the running program's install, models folder and
// the application's progress and events.
void seed_models();

// Read by the page's `sense_tohum_durumu`.
bool seeding_running();
std::optional<std::string> last_seeding_error();

}  // namespace corvak::sense
