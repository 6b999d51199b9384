/*
 * Fetches one file from a phone into a part file, proves it, and renames it to its final name.
 * receive() must run first, because it sets the part path that the checking, placing and retrying
 * steps use. With an overlap it stops at Received and leaves the caller to run the check, then
 * place(), then finish(); attempts made without one check and place the file themselves. File work
 * on the target goes through the watcher, and an empty result from there becomes Outcome::Left,
 * which ends the download at once. The count of lock waits is shared by all these paths, so
 * retries after a transfer, a check or a placing draw on one budget.
 */
#include "iceaktar/phone_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <thread>

#include "runtime/error_text.h"
#include "runtime/files.h"

namespace corvak::iceaktar {
namespace fs = std::filesystem;
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using transfer::TargetWork;

DownloadOutcome failed(FileFinding f) { return {Outcome::Failed, std::move(f)}; }
DownloadOutcome left() { return {Outcome::Left, std::nullopt}; }

std::expected<void, std::string> sync_file_at(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto synced = sync_file_durably(fd);
  ::close(fd);
  return synced;
}

// Guards the hook because checks can run on threads of their own while the hook is being set.
std::mutex g_check_hook_mutex;
std::function<void(const std::string&)> g_check_hook;

void run_check_hook(const std::string& ad) {
  // The hook is copied under the lock and called after its release, so a hook that blocks or sets
  // a new hook does not hold up or deadlock the others.
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard l(g_check_hook_mutex);
    hook = g_check_hook;
  }
  if (hook) hook(ad);
}

}  // namespace

FileFinding phone_finding(std::string path, std::string key, std::optional<std::string> detail,
                          std::map<std::string, std::string> params) {
  return FileFinding{std::move(path), std::move(detail), std::move(key), std::move(params)};
}

std::int64_t file_length(const fs::path& path) {
  // The error_code form does not throw. A part file that does not exist yet also gives -1, which
  // wait() takes as no growth.
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

// An error is dropped, and a missing file is no error here, so callers can use this whether or not
// a part file was ever written.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void RootSteps::items() {
  report_phone_progress(context, root, done, total, sira, adet, result.failures.size(),
                        std::nullopt);
}

void RootSteps::bytes(std::uint64_t got, std::uint64_t of) {
  report_phone_progress(context, root, done, total, sira, adet, result.failures.size(),
                        std::make_pair(got, of));
}

VerifiedPart verify_part(const fs::path& part, const PhoneFile& file,
                         const std::function<bool()>& may_retry) {
  run_check_hook(file.ad);
  TargetWork::Call call;
  VerifiedPart verified;
  verified.check = verify_received_video(part, file);
  // Left behind in the check: the run that wanted it is over.
  if (!TargetWork::current_still_wanted()) return verified;
  if (verified.check.verdict == Verdict::Failed) {
    remove_quietly(part);
    // Asked right at the failure, since the phone's lock state may change before the file is
    // placed. An empty may_retry means no retry. The part file can already be gone, as a new
    // attempt starts from nothing.
    verified.retry = may_retry && may_retry();
    return verified;
  }
  // Flushing is no decision, so it is done here; a failure counts only
  // where placing comes to it.
  if (auto synced = sync_file_at(part); !synced) verified.sync_error = synced.error();
  return verified;
}

std::shared_ptr<VerifyCell> start_verify(const std::shared_ptr<TargetWork>& work, fs::path part,
                                         PhoneFile file, std::function<bool()> may_retry) {
  auto cell = std::make_shared<VerifyCell>();
  try {
    // The thread is detached and may outlive the Download that started it, so it holds the cell
    // and the work by shared pointer and its own copies of the path and file.
    std::thread([cell, work, part = std::move(part), file = std::move(file),
                 may_retry = std::move(may_retry)] {
      TargetWork::Scope scope(work);
      try {
        // The result or the exception goes into the cell; an exception escaping the thread
        // function would terminate the process.
        cell->put(verify_part(part, file, may_retry));
      } catch (...) {
        cell->put_exception(std::current_exception());
      }
    }).detach();
  } catch (const std::system_error&) {
    // std::thread throws system_error when no thread can be started. The null pointer tells
    // check() to do the work without one.
    return nullptr;
  }
  return cell;
}

Download::Download(const PhoneItem& item, fs::path final_path, const PhoneCopyLimits& limits,
                   const transfer::TransferControl& control, RootSteps& steps,
                   transfer::TargetWatcher& watcher)
    : item_(item),
      file_(item.file),
      final_(std::move(final_path)),
      limits_(limits),
      control_(control),
      steps_(steps),
      watcher_(watcher),
      name_(display_path(item)) {}

DownloadOutcome Download::receive(const Overlap& overlap) {
  const fs::path folder = final_.parent_path();
  const auto made = on_target(watcher_, [folder, device = item_.device_id] {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !TargetWork::current_still_wanted()) return ec.value();
    if (!fs::exists(folder / kDeviceMarkerName, ec) && TargetWork::current_still_wanted()) {
      // Later runs find this device's folders by it; a failed write only costs that.
      std::ofstream marker(folder / kDeviceMarkerName, std::ios::binary);
      marker << device;
    }
    return 0;
  });
  if (!made) return left();
  if (*made != 0) {
    // Even a folder that cannot be made waits for the earlier files. If one of them needs the
    // phone again, this ends as GaveWay without a finding, so no failure is reported for this
    // file.
    if (overlap.settle && overlap.settle()) return {Outcome::GaveWay, std::nullopt};
    return failed(phone_finding(name_, "import.detail.copy_failed", os_error_text(*made)));
  }
  // The part file sits in the same folder as the final name, so placing it is a rename within one
  // folder and not a second copy.
  part_ = folder / part_file_name(file_.ad);
  return attempts(&overlap);
}

// True says that the work is still wanted, not that the file is gone: a failed removal is dropped
// in remove_quietly.
bool Download::remove_part() {
  return on_target(watcher_,
                   [part = part_] {
                     if (TargetWork::current_still_wanted()) remove_quietly(part);
                     return true;
                   })
      .has_value();
}

std::shared_ptr<VerifyCell> Download::start_check() {
  // Read here, on the calling thread, so that the checking thread never touches this object's
  // counter. With a limit of 2 and two waits already used, a failed check gets no further attempt.
  const bool may = lock_waits_ < limits_.lock_waits;
  return start_verify(watcher_.work(), part_, file_, [may, device = item_.device_id] {
    return may && device_locked(device) && device_connected(device);
  });
}

std::optional<VerifiedPart> Download::check() {
  if (auto cell = start_check()) return watcher_.wait(*cell);
  // No thread to spare: the check takes the target's own thread.
  const bool may = lock_waits_ < limits_.lock_waits;
  // Uses run() directly because verify_part makes its own Call, which on_target would make a
  // second time. The outer lambda owns its values; the inner one may refer to them, as verify_part
  // calls it before returning.
  return watcher_.run([part = part_, file = file_, may, device = item_.device_id] {
    return verify_part(part, file,
                       [&] { return may && device_locked(device) && device_connected(device); });
  });
}

std::optional<CheckedDownload> Download::check_and_place() {
  auto verified = check();
  if (!verified) return std::nullopt;
  CheckedDownload placed = place(std::move(*verified));
  // A work left during placing is folded into the same empty result as one left during the check,
  // so callers test for one thing.
  if (placed.outcome.kind == Outcome::Left) return std::nullopt;
  return placed;
}

DownloadOutcome Download::finish(CheckedDownload checked) {
  if (!checked.retry) return std::move(checked.outcome);
  // The failure that came with the retry is discarded here; the outcome of the new attempts
  // replaces it. They run without an overlap, so the file is checked and placed before this
  // returns.
  ++lock_waits_;
  if (auto waited = wait_for_unlock()) return *waited;
  return attempts(nullptr);
}

// Without an overlap every received file is checked here and then.
DownloadOutcome Download::attempts(const Overlap* overlap) {
  for (;;) {
    DownloadOutcome outcome = attempt(overlap);
    if (outcome.kind == Outcome::GaveWay || outcome.kind == Outcome::Left) return outcome;
    if (outcome.kind == Outcome::Received) {
      if (overlap) return outcome;
      auto checked = check_and_place();
      if (!checked) return left();
      if (!checked->retry) return std::move(checked->outcome);
    } else {
      // The earlier files' outcomes come first, and their lock retries before this file.
      if (overlap && overlap->settle && overlap->settle()) {
        // What did arrive is deleted before the phone is handed back, since the next attempt for
        // this file begins anew.
        if (!remove_part()) return left();
        return {Outcome::GaveWay, std::nullopt};
      }
      if (!retry_wanted(outcome)) return outcome;
    }
    // Counts every retry, whatever failed. With a limit of 2, attempts fail at counts 0 and 1 and
    // are repeated; the third fails at count 2 and its outcome stands, so there are at most three
    // attempts.
    ++lock_waits_;
    if (auto waited = wait_for_unlock()) return *waited;
  }
}

bool Download::retry_wanted(const DownloadOutcome& outcome) const {
  // Only a failure with the phone still connected and locked is put down to the lock. Stopped,
  // Gone and Unreachable are final.
  return outcome.kind == Outcome::Failed && lock_waits_ < limits_.lock_waits &&
         device_locked(item_.device_id) && device_connected(item_.device_id);
}

// Nothing: unlocked, try again.
std::optional<DownloadOutcome> Download::wait_for_unlock() {
  // Every way out of the loop below is a break, so the announcement is withdrawn before returning.
  announce_phone_lock(steps_.context.app, item_.device_name);
  std::optional<DownloadOutcome> end;
  for (;;) {
    if (!device_connected(item_.device_id)) {
      end = DownloadOutcome{Outcome::Gone, std::nullopt};
      break;
    }
    if (!device_locked(item_.device_id)) break;
    if (control_.stop_requested && control_.stop_requested()) {
      end = DownloadOutcome{Outcome::Stopped, std::nullopt};
      break;
    }
    // No job of this download is running, so an event read here is dropped. The sleep keeps the
    // loop from spinning when the call returns an error at once.
    if (!next_phone_event(limits_.event_wait)) std::this_thread::sleep_for(limits_.event_wait);
  }
  announce_phone_lock(steps_.context.app, std::nullopt);
  return end;
}

DownloadOutcome Download::attempt(const Overlap* overlap) {
  // A part file left by an earlier attempt would be read in wait() as bytes of the new one.
  if (!remove_part()) return left();
  // A fresh number for each attempt lets wait() ignore late events of a cancelled or failed job.
  job_ = next_phone_job_number();
  json command = json::object();
  command["komut"] = "indir";
  command["is"] = job_;
  command["id"] = item_.device_id;
  command["klasor"] = file_.klasor;
  command["ad"] = file_.ad;
  command["hedef_klasor"] = part_.parent_path().string();
  command["gecici_ad"] = part_.filename().string();
  if (auto sent = send_phone_command(command); !sent)
    return {Outcome::Unreachable,
            phone_finding(name_, "import.detail.helper_unreachable", sent.error())};
  steps_.bytes(0, non_negative(file_.boyut));
  return wait(overlap);
}

void Download::byte_step_inexact(std::uint64_t seen) {
  // For a size that is not exact, the total grows with what arrived: a stated 1000 with 1200 seen
  // reports 1200 of 1200, and a negative size reports the bytes seen as their own total.
  const std::uint64_t done = std::max(seen, part_seen_);
  steps_.bytes(done, std::max(non_negative(file_.boyut), done));
}

DownloadOutcome Download::wait(const Overlap* overlap) {
  auto activity = Clock::now();
  std::uint64_t highest = 0;
  part_seen_ = 0;
  cancel_at_.reset();
  // Only asks the helper to stop. The loop goes on until the job reports its end or the grace time
  // runs out, and then returns the outcome stored here.
  const auto cancel = [&](Outcome as) {
    (void)send_phone_command(json{{"komut", "iptal"}, {"is", job_}});
    cancel_at_ = Clock::now();
    cancelled_as_ = as;
  };
  for (;;) {
    if (!cancel_at_ && control_.stop_requested && control_.stop_requested())
      cancel(Outcome::Stopped);
    if (cancel_at_ && Clock::now() - *cancel_at_ > limits_.cancel_grace) {
      if (!remove_part()) return left();
      return {cancelled_as_, std::nullopt};
    }
    if (!device_connected(item_.device_id)) {
      if (!remove_part()) return left();
      return {Outcome::Gone, std::nullopt};
    }
    auto event = next_phone_event(limits_.event_wait);
    if (!event) {
      if (!remove_part()) return left();
      return {Outcome::Unreachable,
              phone_finding(name_, "import.detail.helper_unreachable", event.error())};
    }
    if (*event) {
      if (const auto* p = std::get_if<PhoneProgress>(&**event); p && p->is == job_) {
        // Only a higher count is a sign of life; a helper repeating the same number still runs
        // into the silence limit.
        if (p->bayt > highest) {
          highest = p->bayt;
          activity = Clock::now();
        }
        // An exact size caps the count, so 520 bytes reported for a file of 500 shows as 500 of
        // 500.
        if (file_.boyut_kesin)
          steps_.bytes(std::min(non_negative(file_.boyut), p->bayt), non_negative(file_.boyut));
        else
          byte_step_inexact(p->bayt);
      } else if (const auto* h = std::get_if<PhoneFailed>(&**event); h && h->is == job_) {
        if (!remove_part()) return left();
        // After a cancel the job's failure is the expected answer, so it yields the stored outcome
        // and no finding.
        if (cancel_at_) return {cancelled_as_, std::nullopt};
        // The helper reports an unplugged phone before the broken job: the
        // file was not at fault, the run ends for the missing phone.
        if (!device_connected(item_.device_id)) return {Outcome::Gone, std::nullopt};
        return failed(phone_finding(name_, "import.detail.phone_error", h->mesaj));
      } else if (const auto* r = std::get_if<PhoneReceived>(&**event); r && r->is == job_) {
        return received(*r);
      }
    }
    // The previous file's check may end while this one arrives; a lock retry
    // of that file takes the phone back.
    if (!cancel_at_ && overlap && overlap->poll && overlap->poll()) cancel(Outcome::GaveWay);
    // The helper writes the part file on the target: a look at it is a call there.
    const auto looked = on_target(watcher_, [part = part_] { return file_length(part); });
    if (!looked) {
      // The helper is told to stop writing on a target the run gave up on.
      if (!cancel_at_) (void)send_phone_command(json{{"komut", "iptal"}, {"is", job_}});
      return left();
    }
    const std::int64_t length = *looked;
    // The test for a positive length comes first because -1 cast to unsigned would be a huge size.
    // Growth on disk counts as activity even when the helper sends no progress.
    if (length > 0 && static_cast<std::uint64_t>(length) > part_seen_) {
      activity = Clock::now();
      part_seen_ = static_cast<std::uint64_t>(length);
      if (!file_.boyut_kesin) byte_step_inexact(highest);
    }
    // Time spent locked does not count as silence; the limit starts over once the phone is
    // unlocked.
    if (device_locked(item_.device_id)) activity = Clock::now();
    if (cancel_at_) continue;
    // The limit changes with the first byte seen, whether through an event or in the part file.
    const auto limit =
        highest > 0 || part_seen_ > 0 ? limits_.silent_after_bytes : limits_.silent_without_bytes;
    if (Clock::now() - activity > limit) {
      (void)send_phone_command(json{{"komut", "iptal"}, {"is", job_}});
      if (!remove_part()) return left();
      return failed(phone_finding(name_, "import.detail.phone_silent"));
    }
  }
}

DownloadOutcome Download::received(const PhoneReceived& indi) {
  // A file that arrives whole after a cancel is still thrown away, so the stop or the giving way
  // that was asked for holds.
  if (cancel_at_) {
    if (!remove_part()) return left();
    return {cancelled_as_, std::nullopt};
  }
  if (!indi.yol.empty() && fs::path(indi.yol).filename() != part_.filename()) {
    if (!remove_part()) return left();
    return failed(phone_finding(name_, "import.detail.phone_saved_elsewhere", std::nullopt,
                                {{"kayit", indi.yol}}));
  }
  const auto length = on_target(watcher_, [part = part_] { return file_length(part); });
  if (!length) return left();
  const std::int64_t got = *length;
  // The length on disk is judged first; for an exact size the helper's own count must match as
  // well. If the phone states 1000 and the helper reports 990, the file is refused. An unreadable
  // part file comes in as -1.
  if (!size_accepts(file_, got) || (file_.boyut_kesin && indi.boyut != file_.boyut)) {
    if (!remove_part()) return left();
    return failed(
        phone_finding(name_, "import.detail.size_mismatch", std::nullopt,
                      {{"gelen", std::to_string(got)}, {"telefon", std::to_string(file_.boyut)}}));
  }
  return {Outcome::Received, std::nullopt};
}

CheckedDownload Download::place(VerifiedPart verified) {
  if (verified.check.verdict == Verdict::Failed)
    return {failed(std::move(*verified.check.finding)), verified.retry};
  // What keeps the file out, decided on the target's work; it removes the
  // part file then, and places nothing once the work was left.
  struct Placed {
    std::optional<std::string> key, detail;
  };
  const auto placed =
      on_target(watcher_, [part = part_, final_path = final_, sync_error = verified.sync_error] {
        Placed out;
        std::error_code ec;
        // exists() follows links and gives false for a dangling one, so is_symlink() is needed to
        // see that the name is taken. A taken name is reported ahead of a failed flush.
        if (fs::exists(final_path, ec) || fs::is_symlink(final_path, ec)) {
          out.key = "import.detail.name_appeared";
        } else if (sync_error) {
          out.key = "import.detail.copy_failed";
          out.detail = sync_error;
        } else if (!TargetWork::current_still_wanted()) {
          return out;
        } else if (auto moved = rename_no_replace(part, final_path); !moved) {
          out.key = "import.detail.copy_failed";
          out.detail = moved.error().message();
        }
        if (out.key && TargetWork::current_still_wanted()) remove_quietly(part);
        return out;
      });
  if (!placed) return {left(), false};
  if (placed->key) {
    DownloadOutcome outcome = failed(phone_finding(name_, *placed->key, placed->detail));
    // Decided before the outcome is moved from. A failure to place also asks for a new attempt
    // when the phone is locked, and by then the part file has been removed.
    const bool retry = retry_wanted(outcome);
    return CheckedDownload{std::move(outcome), retry};
  }
  // The check's finding travels on with a successful copy as its warning, if there is one.
  return {{Outcome::Copied, std::move(verified.check.finding)}, false};
}

namespace phone_copy_detail {
void set_check_hook_for_tests(std::function<void(const std::string&)> hook) {
  std::lock_guard l(g_check_hook_mutex);
  // An empty function clears the hook, since run_check_hook tests it before calling.
  g_check_hook = std::move(hook);
}
}  // namespace phone_copy_detail

}  // namespace corvak::iceaktar
