#pragma once
// One read of the source feeding two targets: a reader hashes 8 MiB blocks once
// and two writers fill a temporary file beside each final name; both copies
// then go through the verified commit, the primary first. A failing backup
// never stops the primary; a failing primary abandons the backup. Each target's
// writes, proof and rename run on a thread of that target's own (see
// target_work.h): one that stops answering fails as any failing target does,
// holding neither the other target nor the caller.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "runtime/error.h"
#include "transfer/verified_copy.h"

namespace corvak::transfer {

struct DualCopyResults {
  CopyResult primary;
  CopyResult backup;  // success carries the same digest as the primary
};

// nullopt: a target lies on the source's volume; the caller copies one by one.
// `cancel` is the job's stop (the application's closing stops it as well): once
// it says so, no block is read or written any more and neither copy takes its
// final name. The reads of the source are calls on the source's volume for the
// calling thread's target work (see target_work.h).
std::optional<DualCopyResults> copy_to_two_targets(const fs::path& source,
                                                   const fs::path& primary_final,
                                                   const fs::path& backup_final,
                                                   const ProgressFn& progress,
                                                   const CancelTest& cancel = {});

// Cancelled (both) when the cancel test stopped the read.
struct DualStreamResults {
  runtime::Expected<std::uint64_t> primary;
  runtime::Expected<void> backup;
};
DualStreamResults dual_stream_copy(const fs::path& temp1, const fs::path& temp2,
                                   const fs::path& source, const ProgressFn& progress,
                                   const CancelTest& cancel, const PauseTest& pause);

// The clone of one file with its check: same size, and a file of its own.
std::expected<void, std::string> clone_file_checked(const fs::path& source, const fs::path& target);

// (file name of the final path, size of the source) for stage reports.
std::pair<std::string, std::uint64_t> copy_stage_label(const fs::path& final,
                                                       const fs::path& source);

}  // namespace corvak::transfer
