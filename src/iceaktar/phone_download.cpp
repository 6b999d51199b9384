#include "iceaktar/phone_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "runtime/error_text.h"
#include "runtime/files.h"

namespace corvak::iceaktar {
namespace fs = std::filesystem;
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

DownloadOutcome failed(FileFinding f) { return {Outcome::Failed, std::move(f)}; }

std::mutex g_check_hook_mutex;
std::function<void(const std::string&)> g_check_hook;

void run_check_hook(const std::string& ad) {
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
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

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

Download::Download(const PhoneItem& item, fs::path final_path, const PhoneCopyLimits& limits,
                   const transfer::TransferControl& control, RootSteps& steps)
    : item_(item),
      file_(item.file),
      final_(std::move(final_path)),
      limits_(limits),
      control_(control),
      steps_(steps),
      name_(display_path(item)) {}

DownloadOutcome Download::receive(const Overlap& overlap) {
  const fs::path folder = final_.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    if (overlap.settle && overlap.settle()) return {Outcome::GaveWay, std::nullopt};
    return failed(phone_finding(name_, "import.detail.copy_failed", os_error_text(ec.value())));
  }
  if (!fs::exists(folder / kDeviceMarkerName, ec)) {
    // Later runs find this device's folders by it; a failed write only costs that.
    std::ofstream marker(folder / kDeviceMarkerName, std::ios::binary);
    marker << item_.device_id;
  }
  part_ = folder / part_file_name(file_.ad);
  return attempts(&overlap);
}

DownloadOutcome Download::finish(CheckedDownload checked) {
  if (!checked.retry) return std::move(checked.outcome);
  ++lock_waits_;
  if (auto waited = wait_for_unlock()) return *waited;
  return attempts(nullptr);
}

// Without an overlap every received file is checked here and then.
DownloadOutcome Download::attempts(const Overlap* overlap) {
  for (;;) {
    DownloadOutcome outcome = attempt(overlap);
    if (outcome.kind == Outcome::GaveWay) return outcome;
    if (outcome.kind == Outcome::Received) {
      if (overlap) return outcome;
      CheckedDownload checked = place(verify());
      if (!checked.retry) return std::move(checked.outcome);
    } else {
      // The earlier files' outcomes come first, and their lock retries before this file.
      if (overlap && overlap->settle && overlap->settle()) {
        remove_quietly(part_);
        return {Outcome::GaveWay, std::nullopt};
      }
      if (!retry_wanted(outcome)) return outcome;
    }
    ++lock_waits_;
    if (auto waited = wait_for_unlock()) return *waited;
  }
}

bool Download::retry_wanted(const DownloadOutcome& outcome) const {
  return outcome.kind == Outcome::Failed && lock_waits_ < limits_.lock_waits &&
         device_locked(item_.device_id) && device_connected(item_.device_id);
}

// Nothing: unlocked, try again.
std::optional<DownloadOutcome> Download::wait_for_unlock() {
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
    if (!next_phone_event(limits_.event_wait)) std::this_thread::sleep_for(limits_.event_wait);
  }
  announce_phone_lock(steps_.context.app, std::nullopt);
  return end;
}

DownloadOutcome Download::attempt(const Overlap* overlap) {
  remove_quietly(part_);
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
  const std::uint64_t done = std::max(seen, part_seen_);
  steps_.bytes(done, std::max(non_negative(file_.boyut), done));
}

DownloadOutcome Download::wait(const Overlap* overlap) {
  auto activity = Clock::now();
  std::uint64_t highest = 0;
  part_seen_ = 0;
  cancel_at_.reset();
  const auto cancel = [&](Outcome as) {
    (void)send_phone_command(json{{"komut", "iptal"}, {"is", job_}});
    cancel_at_ = Clock::now();
    cancelled_as_ = as;
  };
  for (;;) {
    if (!cancel_at_ && control_.stop_requested && control_.stop_requested())
      cancel(Outcome::Stopped);
    if (cancel_at_ && Clock::now() - *cancel_at_ > limits_.cancel_grace) {
      remove_quietly(part_);
      return {cancelled_as_, std::nullopt};
    }
    if (!device_connected(item_.device_id)) {
      remove_quietly(part_);
      return {Outcome::Gone, std::nullopt};
    }
    auto event = next_phone_event(limits_.event_wait);
    if (!event) {
      remove_quietly(part_);
      return {Outcome::Unreachable,
              phone_finding(name_, "import.detail.helper_unreachable", event.error())};
    }
    if (*event) {
      if (const auto* p = std::get_if<PhoneProgress>(&**event); p && p->is == job_) {
        if (p->bayt > highest) {
          highest = p->bayt;
          activity = Clock::now();
        }
        if (file_.boyut_kesin)
          steps_.bytes(std::min(non_negative(file_.boyut), p->bayt), non_negative(file_.boyut));
        else
          byte_step_inexact(p->bayt);
      } else if (const auto* h = std::get_if<PhoneFailed>(&**event); h && h->is == job_) {
        remove_quietly(part_);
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
    const std::int64_t length = file_length(part_);
    if (length > 0 && static_cast<std::uint64_t>(length) > part_seen_) {
      activity = Clock::now();
      part_seen_ = static_cast<std::uint64_t>(length);
      if (!file_.boyut_kesin) byte_step_inexact(highest);
    }
    if (device_locked(item_.device_id)) activity = Clock::now();
    if (cancel_at_) continue;
    const auto limit =
        highest > 0 || part_seen_ > 0 ? limits_.silent_after_bytes : limits_.silent_without_bytes;
    if (Clock::now() - activity > limit) {
      (void)send_phone_command(json{{"komut", "iptal"}, {"is", job_}});
      remove_quietly(part_);
      return failed(phone_finding(name_, "import.detail.phone_silent"));
    }
  }
}

DownloadOutcome Download::received(const PhoneReceived& indi) {
  if (cancel_at_) {
    remove_quietly(part_);
    return {cancelled_as_, std::nullopt};
  }
  if (!indi.yol.empty() && fs::path(indi.yol).filename() != part_.filename()) {
    remove_quietly(part_);
    return failed(phone_finding(name_, "import.detail.phone_saved_elsewhere", std::nullopt,
                                {{"kayit", indi.yol}}));
  }
  const std::int64_t got = file_length(part_);
  if (!size_accepts(file_, got) || (file_.boyut_kesin && indi.boyut != file_.boyut)) {
    remove_quietly(part_);
    return failed(
        phone_finding(name_, "import.detail.size_mismatch", std::nullopt,
                      {{"gelen", std::to_string(got)}, {"telefon", std::to_string(file_.boyut)}}));
  }
  return {Outcome::Received, std::nullopt};
}

VerifiedPart Download::verify() {
  run_check_hook(file_.ad);
  VerifiedPart verified;
  verified.check = verify_received_video(part_, file_);
  if (verified.check.verdict == Verdict::Failed) {
    remove_quietly(part_);
    verified.retry = retry_wanted({Outcome::Failed, verified.check.finding});
    return verified;
  }
  // Flushing is no decision, so it is done here; a failure counts only
  // where placing comes to it.
  if (auto synced = sync_part(); !synced) verified.sync_error = synced.error();
  return verified;
}

CheckedDownload Download::place(VerifiedPart verified) {
  if (verified.check.verdict == Verdict::Failed)
    return {failed(std::move(*verified.check.finding)), verified.retry};
  const auto fail = [&](FileFinding finding) {
    remove_quietly(part_);
    DownloadOutcome outcome = failed(std::move(finding));
    const bool retry = retry_wanted(outcome);
    return CheckedDownload{std::move(outcome), retry};
  };
  std::error_code ec;
  if (fs::exists(final_, ec) || fs::is_symlink(final_, ec))
    return fail(phone_finding(name_, "import.detail.name_appeared"));
  if (verified.sync_error)
    return fail(phone_finding(name_, "import.detail.copy_failed", *verified.sync_error));
  if (auto moved = rename_no_replace(part_, final_); !moved)
    return fail(phone_finding(name_, "import.detail.copy_failed", moved.error().message()));
  return {{Outcome::Copied, std::move(verified.check.finding)}, false};
}

std::expected<void, std::string> Download::sync_part() {
  const int fd = ::open(part_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  auto synced = sync_file_durably(fd);
  ::close(fd);
  return synced;
}

namespace phone_copy_detail {
void set_check_hook_for_tests(std::function<void(const std::string&)> hook) {
  std::lock_guard l(g_check_hook_mutex);
  g_check_hook = std::move(hook);
}
}  // namespace phone_copy_detail

}  // namespace corvak::iceaktar
