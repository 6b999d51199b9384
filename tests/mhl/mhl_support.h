#pragma once
// A copied folder with its hash history, and a job host that records what the
// MHL jobs tell the job table and the page.
#include <mutex>
#include <string>
#include <vector>

#include "karma/karma.h"
#include "mhl/dogrulama.h"
#include "mhl/mhl.h"
#include "mhl/transfer_side.h"
#include "support/temp_dir.h"
#include "transfer/environment.h"
#include "transfer/mhl_side.h"

namespace corvak::mhl::testing {

using corvak::testing::read_file;
using corvak::testing::write_file;

inline std::string hash_of(const std::string& bytes) { return hex16(xxh64_of(bytes)); }

// Writes the files and one manifest that lists them with their hashes.
inline void make_history(const fs::path& root,
                         const std::vector<std::pair<std::string, std::string>>& files,
                         std::uint64_t now = 1741947302) {
  std::vector<MhlRecord> records;
  for (const auto& [rel, bytes] : files) {
    fs::create_directories((root / rel).parent_path());
    write_file(root / rel, bytes);
    records.push_back({std::nullopt, rel, hash_of(bytes), bytes.size()});
  }
  auto written = write_mhl_manifest(root, records, now, std::nullopt, {});
  if (!written) throw std::runtime_error(written.error().message);
}

struct RecordedEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

// Installs itself as the MHL job host, with the transfer engine's side the
// application installs; removes both (and any transfer environment a test
// set) when it goes.
class RecordingHost {
 public:
  RecordingHost() { install(); }
  ~RecordingHost() {
    set_mhl_job_host({});
    set_transfer_side({});
    transfer::set_environment({});
    clear_mhl_stop();
  }
  void install() {
    MhlJobHost h;
    h.wait_turn = [this](const std::string& name) -> std::expected<std::uint64_t, std::string> {
      std::lock_guard lock(mutex_);
      display_names.push_back(name);
      if (wait_turn_hook) return wait_turn_hook(name);
      return 7;
    };
    h.advance_step = [this](std::uint64_t row, std::uint64_t done, std::uint64_t total) {
      std::lock_guard lock(mutex_);
      steps.push_back({row, done, total});
    };
    h.end_turn = [this](std::uint64_t row) {
      std::lock_guard lock(mutex_);
      ended.push_back(row);
    };
    h.emit = [this](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex_);
      events.push_back({std::string(name), payload});
    };
    set_mhl_job_host(std::move(h));
    set_transfer_side(transfer::mhl_transfer_side());
  }

  std::function<std::expected<std::uint64_t, std::string>(const std::string&)> wait_turn_hook;
  std::vector<std::string> display_names;
  std::vector<std::array<std::uint64_t, 3>> steps;
  std::vector<std::uint64_t> ended;
  std::vector<RecordedEvent> events;

 private:
  std::mutex mutex_;
};

}  // namespace corvak::mhl::testing
