// The file-by-file loop of a phone offload. A received file is checked on a
// thread of its own while the phone sends the next one; everything that
// counts (placing under the final name, results, progress steps, the import
// hand-off) still happens here, in item order, and no later file is decided
// before an earlier one is. Every call on the target runs on the target's
// work, watched from here: a target that stops answering, or the user's stop
// while a call on it waits, ends the run without holding this thread.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>

#include "iceaktar/phone_copy.h"
#include "iceaktar/phone_download.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "scan/video_selection.h"

namespace corvak::iceaktar {
namespace fs = std::filesystem;
namespace {

using transfer::TargetWork;

std::mutex g_limits_mutex;
std::optional<PhoneCopyLimits> g_limits_for_tests;

PhoneCopyLimits current_limits() {
  std::lock_guard l(g_limits_mutex);
  return g_limits_for_tests.value_or(PhoneCopyLimits{});
}

bool is_stale_part_file(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  std::error_code ec;
  return name.size() >= 15 && name.starts_with(".") && name.ends_with(kPartFileSuffix) &&
         entry.is_regular_file(ec);
}

void remove_stale_part_files(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (is_stale_part_file(*it)) stale.push_back(it->path());
  for (const auto& path : stale)
    if (TargetWork::current_still_wanted()) remove_quietly(path);
}

void hand_to_import(CopiedPaths& copied, const std::string& path) {
  std::lock_guard l(copied.mutex);
  if (copied.handoff && scan::is_importable_video(path)) (void)copied.handoff->send(path);
}

// A received file whose check is under way.
struct PendingCheck {
  const PhoneItem* item = nullptr;
  RootSteps* steps = nullptr;
  std::unique_ptr<Download> download;
  std::shared_ptr<VerifyCell> verified;  // owns what its check reads
  std::optional<CheckedDownload> placed;
};

// Checks running at once. A fast phone sends a file quicker than one probe
// ends, and probes run at background priority, so on a busy machine one
// at a time would hold the phone up.
constexpr std::size_t kChecksAhead = 4;

class CopyLoop {
 public:
  CopyLoop(const fs::path& target, const transfer::TransferControl& control, CopiedPaths& copied,
           PhoneRunResult& result, transfer::TargetWatcher& watcher)
      : target_(target), control_(control), copied_(copied), result_(result), watcher_(watcher) {}
  ~CopyLoop() {
    // Checks still running on a target the run left: nobody waits for them.
    for (auto& pending : pending_)
      if (pending.verified) pending.verified->leave();
  }

  // One root's items; false when the run ended.
  bool run_root(const std::vector<PhoneItem>& items, RootSteps& steps) {
    for (const auto& item : items) {
      if (item.root != steps.root || run_item(item, steps)) continue;
      (void)settle();  // files received whole before the end still count
      return false;
    }
    return !settle();
  }

 private:
  bool stop_requested() const { return control_.stop_requested && control_.stop_requested(); }

  // False when the run ended.
  bool run_item(const PhoneItem& item, RootSteps& steps) {
    if (left_) return false;
    if (!stop_requested() && control_.paused && control_.paused()) {
      if (settle()) return false;
      write_log_line(kLogInfo, "aktarma duraklatıldı — dosyalar arasında bekliyor");
      while (control_.paused() && !stop_requested())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (stop_requested()) {
      if (!settle()) result_.stopped = true;
      return false;
    }
    if (!device_connected(item.device_id)) {
      if (!settle()) result_.gone_device = item.device_name;
      return false;
    }
    const fs::path final_path = target_ / item.dest;
    // Two items of one name share a part file and a final name.
    if (std::ranges::any_of(
            pending_,
            [&](const PendingCheck& p) { return p.download->final_path() == final_path; }) &&
        settle())
      return false;
    // -2: nothing there.
    const auto there = on_target(watcher_, [final_path] {
      std::error_code ec;
      return fs::exists(final_path, ec) ? file_length(final_path) : std::int64_t{-2};
    });
    if (!there) return leave();
    if (*there != -2) {
      if (settle()) return false;
      if (!size_accepts(item.file, *there))
        result_.failures.push_back(phone_finding(display_path(item), "import.detail.name_taken"));
      else if (!present(item, final_path, steps))
        return leave();
      ++steps.done;
      steps.items();
      return true;
    }
    // The index lists the device's folders as they stand once earlier files are placed.
    if (!indexes_.contains(item.device_id)) {
      if (settle()) return false;
      auto index =
          on_target(watcher_, [target = target_, id = item.device_id, name = item.device_name] {
            return index_device_copies(target, id, name);
          });
      if (!index) return leave();
      indexes_.emplace(item.device_id, std::move(*index));
    }
    if (auto earlier = find_earlier_copy(indexes_.at(item.device_id), item.file)) {
      if (settle()) return false;
      if (!present(item, *earlier, steps)) return leave();
      ++steps.done;
      steps.items();
      return true;
    }
    return !download(item, final_path, steps);
  }

  // The run ends with the target's work left.
  bool leave() {
    left_ = true;
    return false;
  }

  // False once the target's work was left.
  bool present(const PhoneItem& item, const fs::path& path, RootSteps& steps) {
    // The read-back owns what it touches: its byte steps go straight to the
    // page, and none once the run left it.
    struct Checked {
      PreviousCheck check;
      ManifestCache manifests;
    };
    auto checked = on_target(
        watcher_, [path, item, manifests = manifests_, app = steps.context.app, root = steps.root,
                   done = steps.done, total = steps.total, sira = steps.sira, adet = steps.adet,
                   failed = result_.failures.size()]() mutable {
          PhoneProgressContext context;
          context.app = app;
          const auto bytes = [&](std::uint64_t d, std::uint64_t t) {
            if (TargetWork::current_still_wanted())
              report_phone_progress(context, root, done, total, sira, adet, failed,
                                    std::make_pair(d, t));
          };
          PreviousCheck check = check_previous_copy(path, item, manifests, bytes);
          return Checked{std::move(check), std::move(manifests)};
        });
    if (!checked) return false;
    manifests_ = std::move(checked->manifests);
    const PreviousCheck& check = checked->check;
    if (check.verdict == PreviousVerdict::Verified)
      result_.verified.push_back(copy_record(item, path));
    else if (check.verdict == PreviousVerdict::Warning && check.warning)
      result_.warnings.push_back(*check.warning);
    ++result_.already_present;
    if (scan::is_video_path(item.file.ad)) ++result_.videos;
    result_.present_paths.push_back(text_of(path));
    if (check.unlisted) result_.unlisted_paths.push_back(text_of(path));
    hand_to_import(copied_, text_of(path));
    return true;
  }

  // True when the run ends.
  bool download(const PhoneItem& item, const fs::path& final_path, RootSteps& steps) {
    const Overlap overlap{.poll = [this] { return take(false, SIZE_MAX); },
                          .settle = [this] { return take(true, 0); }};
    for (;;) {
      auto job = std::make_unique<Download>(item, final_path, limits_, control_, steps, watcher_);
      DownloadOutcome outcome = job->receive(overlap);
      if (outcome.kind == Outcome::GaveWay) {
        if (settle()) return true;
        continue;  // afresh, after the earlier files' retries
      }
      if (outcome.kind != Outcome::Received) return record(item, std::move(outcome), steps);
      auto verified = job->start_check();
      if (!verified) {
        // No thread to spare: checked here once the earlier files are, the phone idle meanwhile.
        if (settle()) return true;
        auto placed = job->check_and_place();
        if (!placed) return record(item, {Outcome::Left, std::nullopt}, steps);
        return record(item, job->finish(std::move(*placed)), steps);
      }
      pending_.push_back({&item, &steps, std::move(job), std::move(verified), std::nullopt});
      return settle(kChecksAhead);
    }
  }

  // Counts the pending files from the front, in item order, as their checks
  // end: all that have ended, and waiting for more while more than `keep`
  // remain. True when the front one wants a lock retry; it stays pending.
  bool take(bool wait, std::size_t keep) {
    while (!left_ && !pending_.empty()) {
      PendingCheck& front = pending_.front();
      if (!front.placed) {
        const bool must = wait && pending_.size() > keep;
        if (!must && !front.verified->done()) return false;
        auto verified = watcher_.wait(*front.verified);
        if (!verified) return leave();
        front.verified.reset();
        CheckedDownload placed = front.download->place(std::move(*verified));
        if (placed.outcome.kind == Outcome::Left) return leave();
        front.placed = std::move(placed);
      }
      if (front.placed->retry) return true;
      PendingCheck done = std::move(front);
      pending_.pop_front();
      (void)record(*done.item, std::move(done.placed->outcome), *done.steps);
    }
    return false;
  }

  // Counts pending files, lock retries included, until at most `keep`
  // remain; true when the run ends. Files received whole before the end are
  // still checked and counted.
  bool settle(std::size_t keep = 0) {
    bool ended = false;
    while (take(true, keep)) {
      PendingCheck retried = std::move(pending_.front());
      pending_.pop_front();
      DownloadOutcome outcome = retried.download->finish(std::move(*retried.placed));
      ended = record(*retried.item, std::move(outcome), *retried.steps) || ended;
    }
    return ended || left_;
  }

  // One download's outcome into the result; true when the run ends with it.
  bool record(const PhoneItem& item, DownloadOutcome outcome, RootSteps& steps) {
    const fs::path final_path = target_ / item.dest;
    switch (outcome.kind) {
      case Outcome::Copied:
        ++result_.downloaded;
        if (outcome.finding)
          result_.warnings.push_back(std::move(*outcome.finding));
        else if (item.file.boyut_kesin)
          result_.verified.push_back(copy_record(item, final_path));
        if (scan::is_video_path(item.file.ad)) ++result_.videos;
        add_copied_file(copied_, text_of(final_path));
        break;
      case Outcome::Failed:
      case Outcome::Unreachable:
        if (outcome.finding) result_.failures.push_back(std::move(*outcome.finding));
        break;
      case Outcome::Stopped:
        result_.stopped = true;
        break;
      case Outcome::Gone:
        result_.gone_device = item.device_name;
        break;
      case Outcome::Left:
        left_ = true;
        return true;
      case Outcome::Received:
      case Outcome::GaveWay:
        break;
    }
    ++steps.done;
    steps.items();
    return outcome.kind == Outcome::Stopped || outcome.kind == Outcome::Gone ||
           outcome.kind == Outcome::Unreachable;
  }

 public:
  bool left() const { return left_; }

 private:
  const fs::path& target_;
  const transfer::TransferControl& control_;
  CopiedPaths& copied_;
  PhoneRunResult& result_;
  transfer::TargetWatcher& watcher_;
  bool left_ = false;
  const PhoneCopyLimits limits_ = current_limits();
  DeviceIndexes indexes_;
  ManifestCache manifests_;
  std::deque<PendingCheck> pending_;
};

}  // namespace

bool copy_phone_files(const std::vector<PhoneItem>& items, const fs::path& target,
                      PhoneProgressContext& progress, const transfer::TransferControl& control,
                      CopiedPaths& copied, PhoneRunResult& result,
                      transfer::TargetWatcher& watcher) {
  // Events of earlier runs must not be taken for this run's jobs.
  for (;;) {
    auto event = next_phone_event(std::chrono::milliseconds(0));
    if (!event || !*event) break;
  }
  std::vector<std::pair<std::string, std::string>> devices;
  std::vector<fs::path> folders;
  std::vector<std::string> roots;
  std::map<std::string, std::uint64_t> totals;
  for (const auto& item : items) {
    const std::pair<std::string, std::string> device{item.device_id, item.device_name};
    if (std::ranges::find(devices, device) == devices.end()) devices.push_back(device);
    const fs::path folder = target / *item.dest.begin();
    if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(folder);
    if (std::ranges::find(roots, item.root) == roots.end()) roots.push_back(item.root);
    ++totals[item.root];
  }
  const auto swept = on_target(watcher, [target, devices] {
    for (const auto& [id, name] : devices)
      for (const auto& folder : find_device_folders(target, id, name))
        remove_stale_part_files(folder);
    return true;
  });
  if (!swept) return false;
  const std::uint64_t adet = roots.size();
  for (std::uint64_t i = 0; i < adet; ++i) {
    RootSteps start{progress, result, roots[i], 0, totals[roots[i]], i, adet};
    start.items();
  }

  CopyLoop loop(target, control, copied, result, watcher);
  for (std::uint64_t sira = 0; sira < adet; ++sira) {
    RootSteps steps{progress, result, roots[sira], 0, totals[roots[sira]], sira, adet};
    if (!loop.run_root(items, steps)) break;
  }
  const auto made = loop.left() ? std::nullopt : on_target(watcher, [folders] {
    std::vector<std::string> out;
    for (const auto& folder : folders) {
      std::error_code ec;
      if (fs::is_directory(folder, ec)) out.push_back(text_of(folder));
    }
    return out;
  });
  if (made) {
    result.folders = *made;
    return true;
  }
  // Left: the folders that files reached this run are there.
  std::vector<std::string> reached = result.present_paths;
  {
    std::lock_guard l(copied.mutex);
    reached.insert(reached.end(), copied.paths.begin(), copied.paths.end());
  }
  for (const auto& folder : folders) {
    const std::string text = text_of(folder);
    if (std::ranges::any_of(
            reached, [&](const std::string& p) { return fs::path(p).parent_path() == folder; }))
      result.folders.push_back(text);
  }
  return false;
}

namespace phone_copy_detail {
void set_limits_for_tests(std::optional<PhoneCopyLimits> limits) {
  std::lock_guard l(g_limits_mutex);
  g_limits_for_tests = std::move(limits);
}
}  // namespace phone_copy_detail

}  // namespace corvak::iceaktar
