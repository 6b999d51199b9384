#pragma once
// The per-file loop of an offload root: each file is copied under a hidden
// temporary name while the previous one is proven and named by one
// "offload-dogrulama" thread; files already in place are skipped, the card's
// own hash history is carried over, and a lost volume or a full target ends
// the run after the file that showed it. Everything that touches the target
// runs on threads this one watches (see target_work.h): a target that stops
// answering ends the run as a lost volume would, at once.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mhl/mhl.h"
#include "transfer/offload.h"
#include "transfer/verification_job.h"

namespace corvak::transfer {

// The root being copied, shared by the loop's steps; nobody changes it while
// the root runs.
struct OffloadRootContext {
  std::filesystem::path source_root;
  std::filesystem::path sub_folder;
  std::string target_display;
  std::vector<std::filesystem::path> volume_roots;  // the run's, sources first
  std::filesystem::path target_root;                // the target's, last of them
  std::uint64_t run_total = 0;
  // What the root's progress events show (files and bytes of the root).
  std::shared_ptr<const TransferRootContext> progress;
};

struct OffloadCounters {
  std::uint64_t run_files = 0;
  std::uint64_t run_verified_bytes = 0;
  std::uint64_t root_files = 0;
  std::uint64_t root_failures = 0;
  std::uint64_t root_bytes = 0;
};

struct RootEnd {
  enum class Kind { AllHandled, Stopped, VolumeGone, TargetFull } kind = Kind::AllHandled;
  std::string volume;          // the lost or full volume's name
  bool not_answering = false;  // lost: still there, but it stopped answering
  bool at_target = false;      // lost: the volume is the target
  // Stopped with work still running after the stop's grace: the target may
  // not answer, and nothing more is written on it.
  bool left_by_stop = false;
};

// What a root's loop writes into besides the result.
struct RootOutputs {
  OffloadResult& result;
  OffloadCounters& counters;
  std::vector<mhl::MhlRecord>& records;
};

// Runs the loop over the root's files in the walk's order. On return no
// verification thread of the root is running, unless it was left behind on a
// target that stopped answering (or still hung after the user's stop).
RootEnd run_root_files(const OffloadRootContext& root, const std::vector<std::string>& files,
                       const std::map<std::string, std::string>& known_hashes,
                       const TransferControl& control,
                       const std::optional<scan::PathChannel::Sender>& sender,
                       const std::shared_ptr<std::atomic<bool>>& copy_running, RootOutputs out);

// The first component of a path relative to the source root is "ascmhl".
bool is_in_mhl_history(const std::filesystem::path& relative);

// The record of a file in place at the target; none when it cannot be read.
std::optional<mhl::MhlRecord> mhl_record_for_file(const std::filesystem::path& sub_folder,
                                                  const std::filesystem::path& file,
                                                  std::optional<std::uint64_t> hash);

// The error class of a failed copy for the usage measurement: "io.<name>" by
// the number after "(os error ", else "bilinmiyor".
std::string copy_error_class(std::string_view text);

}  // namespace corvak::transfer
