#pragma once
// What the live transfer job knows it has verified: a file found in its record
// with the same size and time needs no second read of its bytes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "transfer/registry.h"
#include "transfer/verified_copy.h"

namespace corvak::transfer {

// Path (lossy UTF-8), size and modification time in ns; none when it cannot
// be stat'ed or its time lies before the epoch.
std::optional<Dogrulanan> stamp_file(const std::filesystem::path& path);

// Caller holds the registry lock. Records the file in the live job and
// journals a "dosya" line unless it is already recorded.
void record_verified_file_in_jobs(TransferRegistry& registry, const Dogrulanan& record);
// Looks at the file (a watched call on the current work's target) and records
// it, unless the work was left behind meanwhile: safe to call bare, holding
// no lock, from a thread the watcher may leave behind in that look.
void note_verified_file(const std::filesystem::path& final);
// The same for the job `job_id` only, while it is live: a copy that comes
// back after its job ended (stopped, left behind) is recorded by no job, and
// never in the journal of the job that runs by then.
void record_verified_file_in_job(TransferRegistry& registry, std::string_view job_id,
                                 const Dogrulanan& record);
void note_verified_file(const std::filesystem::path& final, std::string_view job_id);

// Caller holds the registry lock.
bool job_has_verified_copy(const std::vector<TransferJob>& jobs, const Dogrulanan& stamp,
                           std::uint64_t size);
bool job_has_verified_backup(const std::vector<TransferJob>& jobs, const Dogrulanan& stamp,
                             std::uint64_t size);

// (outcome, answered from the journal without reading a byte)
std::pair<TargetOutcome, bool> target_has_verified_copy(const std::filesystem::path& source,
                                                        const std::filesystem::path& target);

}  // namespace corvak::transfer
