#pragma once
// Orphaned temporary copies: when a transfer job leaves the registry, the
// folders it wrote into are swept of hidden ".corvak-gecici" copies that other
// (crashed) processes left. Folders whose volume is away wait in
// "temizlenecek.json" for at most 30 days and 50 entries.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/registry.h"

namespace corvak::transfer {

struct Temizlenecek {
  std::string klasor;
  std::int64_t eklendi = 0;
  bool operator==(const Temizlenecek&) const = default;
};

inline constexpr std::string_view kCleanupQueueFile = "temizlenecek.json";
inline constexpr std::int64_t kCleanupKeepSeconds = 30 * 24 * 3600;
inline constexpr std::size_t kCleanupMaxEntries = 50;
inline constexpr std::int64_t kOrphanAgeSeconds = 1800;

std::expected<std::vector<Temizlenecek>, std::string> parse_cleanup_queue(std::string_view bytes);
std::string serialize_cleanup_queue(const std::vector<Temizlenecek>& queue);

// Caller holds the registry lock: queues the job's folders, drops the job,
// deletes its journal.
void retire_transfer_job(TransferRegistry& registry, std::string_view job_id);
// Takes the waiting folders out of the registry and sweeps them on "corvak-yetim".
void start_orphan_cleanup_thread();
void orphan_cleanup_body(const std::vector<std::filesystem::path>& folders,
                         std::int64_t now_seconds);

// Removes other processes' temporary copies older than 30 minutes directly
// inside the folders (and inside the sub-folders the list names); the count.
std::size_t sweep_stale_temp_copies(const std::vector<std::filesystem::path>& folders);
void log_orphan_temps_removed(const std::vector<std::filesystem::path>& folders);

// Takes out the queued folders that are reachable now and sweeps them; the
// volume watcher calls this when volumes come and go.
void sweep_queued_folders_now(std::int64_t now_seconds);

}  // namespace corvak::transfer
