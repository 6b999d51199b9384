#pragma once
// Job snapshots: copies of the catalogue without stored vectors in the
// folder "isler" of the data folder, their names and labels, listing,
// pruning, statistics and the automatic snapshot's rule.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"

namespace corvak::isler {

inline constexpr std::string_view kJobNotFound = "İş bulunamadı.";
inline constexpr std::size_t kUnlabelledKept = 20;
inline constexpr std::size_t kLabelledKept = 20;
inline constexpr std::uint64_t kArchiveCapBytes = 4294967296ULL;
inline constexpr std::size_t kProtectedNewest = 3;
inline constexpr std::size_t kHistoryLimit = 60;

std::filesystem::path job_snapshot_folder();

struct JobSnapshotInfo {
  std::string ad;
  std::string yol;
  std::int64_t tarih = 0;
  std::int64_t klip = 0;
  std::int64_t karar = 0;
  std::uint64_t bayt = 0;
  std::optional<std::string> etiket;
  bool okunamaz = false;
};
nlohmann::ordered_json job_snapshot_json(const JobSnapshotInfo& info);

struct SnapshotFile {
  std::string name;
  std::filesystem::path path;
  timespec mtime{};
  std::int64_t seconds = 0;
  std::uint64_t size = 0;
};

struct JobArchiveStats {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::optional<std::int64_t> newest;
};

// Letters, digits (Unicode) and "_" stay; everything else becomes "-"; the
// ends are trimmed of "-".
std::string clean_snapshot_label(std::string_view label);
std::optional<std::string> parse_job_snapshot_name(std::string_view file_name);

// The caller holds the catalogue connection lock for the whole call; a
// failure is logged and gives nothing.
std::optional<JobSnapshotInfo> take_job_snapshot(db::Connection& db, std::int64_t now,
                                                 const std::optional<std::string>& label);
std::size_t prune_job_snapshots();
void run_snapshot_pruning();

std::optional<std::filesystem::path> job_snapshot_path(std::string_view file_name);
// Empty on success; otherwise "İş bulunamadı." or the system's text.
std::optional<std::string> delete_job_snapshot(std::string_view file_name);

std::vector<SnapshotFile> list_snapshot_folder(const std::filesystem::path& folder);
std::vector<SnapshotFile> list_job_snapshot_files();
JobSnapshotInfo read_job_snapshot(const SnapshotFile& file);
std::vector<JobSnapshotInfo> recent_job_snapshots(std::size_t limit);
JobArchiveStats job_archive_stats();
std::uint64_t clear_all_job_snapshots();

// The automatic snapshot's decision for one pass, given the reference
// snapshot (time and decisions, when one is readable), the decided clips
// now, whether there are undo records since the reference, and the time now.
bool automatic_snapshot_due(std::optional<std::int64_t> reference_time,
                            std::int64_t reference_decisions, std::int64_t decided_now,
                            bool undo_since_reference, std::int64_t now);

}  // namespace corvak::isler

namespace corvak::app {
struct AppState;
}

namespace corvak::isler {

// One pass of the automatic snapshot: nothing while transfers or heavy
// analysis run or a whole-catalogue operation holds the catalogue; a
// snapshot when enough work piled up since the newest readable one.
// Gives the snapshot taken, if any.
std::optional<JobSnapshotInfo> automatic_snapshot_pass(app::AppState& state,
                                                       std::int64_t (*clock)() = nullptr);
// Body of the automatic snapshot worker: 120 s first, then a pass each time
// the analysis workers' wake-up comes or 120 s pass. Holds the state only
// during a pass, so the orderly exit can close the catalogue; ends once the
// state is gone.
void job_snapshot_activity(std::weak_ptr<app::AppState> state);

}  // namespace corvak::isler
