#pragma once
// A file gets its final name on a target only after its bytes are proven equal
// to the source's: copied under a hidden temporary name while XXH64 runs,
// flushed to the medium, read back (and the source read a second time), then
// renamed into place without replacing anything. Every failure removes the
// temporary file and leaves the final name as it was.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/error.h"

namespace corvak::transfer {

namespace fs = std::filesystem;

using CancelTest = std::function<bool()>;
using PauseTest = std::function<bool()>;
using ProgressFn = std::function<void(std::uint64_t bytes)>;
// stage 0: flushing to the medium ("disk"), stage 1: reading back ("dogrulama").
using StageReport = std::function<void(int stage, std::uint64_t bytes)>;

inline constexpr std::size_t kCopyBlockBytes = 8 << 20;
// Blocks in flight between the copy's read, hash and write.
inline constexpr std::size_t kCopyBlocks = 4;

// Digest of a copy: absent when the system copy of one volume made it.
using CopyDigest = std::optional<std::uint64_t>;
// Cancelled when the cancel test stopped the copy; every other failure is Failed.
using CopyResult = runtime::Expected<CopyDigest>;

// The copy under its temporary name, waiting for its commit. Dropping it
// before the commit removes the temporary file.
class PendingCopy {
 public:
  PendingCopy(CopyDigest karma, fs::path source, fs::path final, fs::path temp, bool reread_source);
  PendingCopy(PendingCopy&& other) noexcept;
  PendingCopy& operator=(PendingCopy&& other) noexcept;
  PendingCopy(const PendingCopy&) = delete;
  PendingCopy& operator=(const PendingCopy&) = delete;
  ~PendingCopy();

  CopyDigest karma;
  fs::path source;
  fs::path final;
  fs::path temp;
  bool reread_source = true;
  bool committed = false;
};

// Removes the temporary file unless the record was handed to a commit.
void discard_temp_copy(PendingCopy& copy);

runtime::Expected<PendingCopy> copy_file_to_temp(const fs::path& source, const fs::path& final,
                                                 const ProgressFn& progress,
                                                 const CancelTest& cancel);

// streaming=false: the system copy of one volume (no digest, no cancel).
CopyResult stream_copy_to_temp(const fs::path& source, const fs::path& temp, const fs::path& final,
                               bool streaming, const CancelTest& cancel, const PauseTest& pause);

// The proof of a temporary copy: flush to the medium, pages dropped, read-back
// of the copy (and, with reread_source, a second read of the source in
// parallel) against karma. The temporary file is removed when it fails.
CopyResult prove_temp_copy(const fs::path& source, const fs::path& temp, CopyDigest karma,
                           bool reread_source, const StageReport& report, const CancelTest& cancel,
                           const PauseTest& pause);

// Gives a proven temporary copy its final name without replacing anything,
// then syncs the folder. The temporary file is removed when it fails.
CopyResult place_proven_copy(const fs::path& temp, const fs::path& final, CopyDigest karma);

// prove_temp_copy, then place_proven_copy.
CopyResult commit_verified_copy(const fs::path& source, const fs::path& final, const fs::path& temp,
                                CopyDigest karma, bool reread_source, const StageReport& report,
                                const CancelTest& cancel, const PauseTest& pause);

// copy_file_to_temp, then the commit, paused while the transfer channel is.
CopyResult copy_file_verified(const fs::path& source, const fs::path& final,
                              const ProgressFn& progress, const StageReport& report,
                              const CancelTest& cancel);

bool compare_file_contents(const fs::path& a, const fs::path& b);

enum class TargetOutcome { Absent, Identical, Different };
TargetOutcome files_identical(const fs::path& source, const fs::path& target);

// Removes temporary copies of this final name left by other processes.
void sweep_stale_temps_for_name(const fs::path& final);

bool same_file(const fs::path& a, const fs::path& b);
bool same_volume(const fs::path& source, const fs::path& final);

// Permissions, ownership, times and extended attributes of from onto to.
std::expected<void, std::string> copy_file_metadata(int from_fd, int to_fd);
// The same in two steps, each touching one file only: the source's read on
// the source's terms, the copy's change as a call on the target.
struct FileMetadata {
  struct stat status {};
  std::vector<std::pair<std::string, std::vector<char>>> attributes;
};
std::expected<FileMetadata, std::string> read_file_metadata(int from_fd);
std::expected<void, std::string> apply_file_metadata(const FileMetadata& meta, int to_fd);

std::optional<std::uint64_t> hash_file_reporting(const fs::path& path, bool no_cache);

// Creates the temporary file new (never over an existing one), 0666.
std::expected<int, std::string> open_temp_for_write(const fs::path& temp);

// Sleeps in 200 ms steps while paused; true when cancel was seen.
bool wait_unless_cancelled(const CancelTest& cancel, const PauseTest& pause);

// The most one write hands the kernel: a network or FUSE target takes a
// large write in requests of about this size, all of them made even after a
// stop, so a block goes over in slices and a stop is seen between two.
inline constexpr std::size_t kWriteSlice = 1 << 20;
// Writes all of `data` in slices; false with errno ECANCELED once `given_up`
// says so between two of them (none: to the end or the first error).
bool write_all(int fd, const char* data, std::size_t len, const CancelTest& given_up = {});

// What a copy's writer asks before each write: `cancel`, or the stop or
// leaving of the target work the copy runs for (taken on the calling thread
// now, so the answer is that job's on whichever thread asks). `cancel` must
// outlive the test.
CancelTest copy_given_up(const CancelTest& cancel);

namespace verified_copy_detail {
// Runs after the flush and before the read-back: tests flip bytes of the
// source or the copy here to prove the check catches them.
void set_before_verify_hook(std::function<void(const fs::path& source, const fs::path& temp)> hook);
// Runs once a proven copy has its final name: tests make its target hang
// there, before anything looks at the placed file.
void set_after_place_hook(std::function<void(const fs::path& final)> hook);
}  // namespace verified_copy_detail

}  // namespace corvak::transfer
