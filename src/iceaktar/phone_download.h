#pragma once
// One phone file's download: its attempts and lock waits, the wait for the
// helper's events, and the proof and rename of what arrived. The proof needs
// only the copy, so the copy loop runs it for earlier files while the phone
// sends the next one, whose attempts defer to them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "iceaktar/phone_copy.h"
#include "transfer/target_work.h"

namespace corvak::iceaktar {

FileFinding phone_finding(std::string path, std::string key, std::optional<std::string> detail = {},
                          std::map<std::string, std::string> params = {});
// -1 when the file cannot be read.
std::int64_t file_length(const std::filesystem::path& path);
void remove_quietly(const std::filesystem::path& path);
// A reported size as a byte count: 0 when negative.
inline std::uint64_t non_negative(std::int64_t v) {
  return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

// Runs `f` (which owns what it touches) on the target's work as one call on
// the target, while this thread watches it; none once the work was left (a
// target that stopped answering, or the user's stop after its grace: the
// watcher's verdict says which).
template <typename F>
std::optional<std::invoke_result_t<F&>> on_target(transfer::TargetWatcher& watcher, F f) {
  return watcher.run([f = std::move(f)]() mutable {
    transfer::TargetWork::Call call;
    return f();
  });
}

// The current root's share of the progress steps.
struct RootSteps {
  PhoneProgressContext& context;
  const PhoneRunResult& result;
  std::string root;
  std::uint64_t done = 0, total = 0, sira = 0, adet = 0;

  void items();
  void bytes(std::uint64_t got, std::uint64_t of);
};

enum class Outcome {
  Copied,
  Failed,
  Stopped,
  Gone,
  Unreachable,
  Received,  // whole and of the right size, waiting for its check
  GaveWay,   // given up for the previous file, which needs the phone again
  Left,      // the target's work was left: the run ends with the watcher's verdict
};
struct DownloadOutcome {
  Outcome kind = Outcome::Failed;
  std::optional<FileFinding> finding;  // the failure, or a copy's warning
};

// How an attempt defers to the earlier files while they are checked.
struct Overlap {
  // Between the waits of an attempt; must not block. True: give the attempt up.
  std::function<bool()> poll;
  // Once an attempt has ended other than received, before its outcome
  // counts; waits for the earlier files. True: give the attempt up.
  std::function<bool()> settle;
};

// What the check of a received file found; placing it comes in item order.
struct VerifiedPart {
  VideoCheck check;
  std::optional<std::string> sync_error;
  // A failed check on a locked phone asks for a new attempt, decided the
  // moment it fails, as for a failed transfer.
  bool retry = false;
};

// A received part file's check, run on any thread as a call on the target:
// it owns what it reads. `may_retry` says whether a failed check on a locked
// phone asks for a new attempt. Once its work was left it removes and
// flushes nothing.
VerifiedPart verify_part(const std::filesystem::path& part, const PhoneFile& file,
                         const std::function<bool()>& may_retry);
// The check on a thread of its own, counted for the watched work.
using VerifyCell = transfer::WorkCell<VerifiedPart>;
std::shared_ptr<VerifyCell> start_verify(const std::shared_ptr<transfer::TargetWork>& work,
                                         std::filesystem::path part, PhoneFile file,
                                         std::function<bool()> may_retry);

// A download's outcome and whether a locked phone asks for a new attempt.
struct CheckedDownload {
  DownloadOutcome outcome;
  bool retry = false;
};

class Download {
 public:
  Download(const PhoneItem& item, std::filesystem::path final_path, const PhoneCopyLimits& limits,
           const transfer::TransferControl& control, RootSteps& steps,
           transfer::TargetWatcher& watcher);

  // Attempts until the file is received (to be checked) or its download ends.
  DownloadOutcome receive(const Overlap& overlap);
  // The received file's check and flush on a thread of its own.
  std::shared_ptr<VerifyCell> start_check();
  // The same, waited for here; none once the target's work was left.
  std::optional<VerifiedPart> check();
  // The checked file under its final name, or the failure that keeps it out.
  CheckedDownload place(VerifiedPart verified);
  // Checks then places a received file here; none once the work was left.
  std::optional<CheckedDownload> check_and_place();
  // After place(): the lock wait and new attempts it asks for, checked in turn.
  DownloadOutcome finish(CheckedDownload checked);

  const std::filesystem::path& final_path() const { return final_; }

 private:
  DownloadOutcome attempts(const Overlap* overlap);
  bool retry_wanted(const DownloadOutcome& outcome) const;
  std::optional<DownloadOutcome> wait_for_unlock();
  DownloadOutcome attempt(const Overlap* overlap);
  void byte_step_inexact(std::uint64_t seen);
  DownloadOutcome wait(const Overlap* overlap);
  DownloadOutcome received(const PhoneReceived& indi);
  // The part file removed; false once the target's work was left.
  bool remove_part();

  const PhoneItem& item_;
  const PhoneFile& file_;
  std::filesystem::path final_;
  std::filesystem::path part_;
  const PhoneCopyLimits& limits_;
  const transfer::TransferControl& control_;
  RootSteps& steps_;
  transfer::TargetWatcher& watcher_;
  std::string name_;
  int lock_waits_ = 0;
  std::uint64_t job_ = 0;
  std::uint64_t part_seen_ = 0;
  std::optional<std::chrono::steady_clock::time_point> cancel_at_;
  Outcome cancelled_as_ = Outcome::Stopped;
};

}  // namespace corvak::iceaktar
