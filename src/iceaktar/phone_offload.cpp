#include "iceaktar/phone_offload.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "app/app.h"
#include "guc/window_progress.h"
#include "iceaktar/phone_download.h"
#include "karma/karma.h"
#include "makine/gates.h"
#include "makine/progress.h"
#include "makine/snapshot.h"
#include "mhl/mhl.h"
#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "runtime/clock.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "scan/content_fingerprint.h"
#include "scan/video_selection.h"
#include "transfer/target_checks.h"

namespace corvak::iceaktar {
namespace fs = std::filesystem;
namespace {

using transfer::AktarimKoku;
using transfer::TargetVerdict;
using transfer::TargetWatcher;
using transfer::TargetWork;
using Digests = std::unordered_map<std::string, std::optional<std::uint64_t>>;

// The size a file counts for the space check: the ceiling's successor when
// the phone could not say more.
std::uint64_t counted_size(const PhoneFile& file) {
  const std::uint64_t reported = file.boyut > 0 ? static_cast<std::uint64_t>(file.boyut) : 0;
  return file.boyut_kesin ? reported : std::max<std::uint64_t>(reported, 4294967296ull);
}

// Over the items that would really be downloaded; an error text blocks the run.
std::optional<std::string> check_target(const std::vector<PhoneItem>& items,
                                        const fs::path& target) {
  DeviceIndexes indexes;
  std::uint64_t needed = 0, largest = 0;
  for (const auto& item : items) {
    std::error_code ec;
    if (fs::exists(target / item.dest, ec)) continue;
    if (find_earlier_copy(device_copy_index(indexes, target, item), item.file)) continue;
    const std::uint64_t size = counted_size(item.file);
    needed += size;
    largest = std::max(largest, size);
  }
  // Run on the target's work: a probe left behind there makes no more test files.
  transfer::TargetFindings findings = transfer::probe_target_writable(
      {}, target, static_cast<std::int64_t>(needed), "copy", transfer::probe_hard_link_support,
      [work = TargetWork::current()] { return work && work->left_behind(); });
  if (largest > transfer::kFatLargestFile) {
    const auto type = transfer::offload_target_file_system_type(target);
    if (type && transfer::exceeds_fat_limit(*type, largest))
      findings.codes.push_back(transfer::kFourGibLimit);
  }
  if (findings.codes.empty()) return std::nullopt;
  return transfer::target_block_reasons(findings);
}

// A copy's manifest digest; none for a placeholder or an unreadable file. A
// read left behind with its work stops.
std::optional<std::uint64_t> digest_of(const fs::path& path) {
  if (std::holds_alternative<FileCloudOnly>(file_presence(path))) return std::nullopt;
  return scan::content_fingerprint(path, scan::CacheUse::Cached, {},
                                   [] { return TargetWork::current_still_wanted(); });
}

// Hashes each copied file on its own thread while the phone sends the next
// one, so the manifests need no second pass over the copies at the end. Its
// reads are calls on the target's work: the thread owns what it touches, and
// the run waits for its digests only while the target answers.
class CopyHasher {
 public:
  explicit CopyHasher(const std::shared_ptr<TargetWork>& work)
      : shared_(std::make_shared<Shared>()) {
    try {
      std::thread([shared = shared_, work] {
        TargetWork::Scope scope(work);
        run(*shared);
      }).detach();
      started_ = true;
    } catch (const std::system_error&) {
      // No thread to spare: the manifests take the digests themselves.
    }
  }
  ~CopyHasher() { close(); }
  CopyHasher(const CopyHasher&) = delete;
  CopyHasher& operator=(const CopyHasher&) = delete;

  void add(const std::string& path) {
    {
      std::lock_guard l(shared_->mutex);
      shared_->queue.push_back(path);
    }
    shared_->wake.notify_one();
  }
  // Waits for every file added; the digests by path (none: unreadable).
  // Nothing once the target's work was left.
  std::optional<Digests> finish(TargetWatcher& watcher) {
    close();
    if (!started_) return Digests{};
    return watcher.wait(shared_->digests);
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> queue;
    bool closed = false;
    transfer::WorkCell<Digests> digests;
  };

  void close() {
    {
      std::lock_guard l(shared_->mutex);
      shared_->closed = true;
    }
    shared_->wake.notify_one();
  }

  static void run(Shared& shared) {
    Digests digests;
    for (;;) {
      std::string path;
      {
        std::unique_lock l(shared.mutex);
        shared.wake.wait(l, [&] { return shared.closed || !shared.queue.empty(); });
        if (shared.queue.empty()) break;
        path = std::move(shared.queue.front());
        shared.queue.pop_front();
      }
      if (!TargetWork::current_still_wanted()) continue;
      TargetWork::Call call;
      digests[path] = digest_of(fs::path(path));
    }
    shared.digests.put(std::move(digests));
  }

  std::shared_ptr<Shared> shared_;
  bool started_ = false;
};

// One generation per device folder over the files this run copied; digests
// already taken are used, the rest are taken here.
// Run on the target's work: it owns what it reads and writes, and writes no
// generation once the work was left.
std::vector<FileFinding> write_manifests(const std::vector<std::string>& copied,
                                         const fs::path& target, const Digests& hashed) {
  std::vector<FileFinding> failures;
  std::map<std::string, std::vector<mhl::MhlRecord>> by_folder;
  for (const auto& text : copied) {
    const fs::path path(text);
    const fs::path relative = path.lexically_relative(target);
    if (relative.empty() || *relative.begin() == "..") continue;
    const fs::path folder = target / *relative.begin();
    const std::string entry = path.lexically_relative(folder).generic_string();
    const bool placeholder = std::holds_alternative<FileCloudOnly>(file_presence(path));
    std::optional<std::uint64_t> digest;
    struct stat st {};
    if (!placeholder) {
      const auto taken = hashed.find(text);
      digest = taken != hashed.end() ? taken->second : digest_of(path);
      if (digest && ::stat(path.c_str(), &st) != 0) digest.reset();
    }
    if (!digest) {
      failures.push_back({text, std::nullopt, "import.detail.mhl_hash_unreadable", {}});
      continue;
    }
    const std::string hex = hex16(*digest);
    by_folder[text_of(folder)].push_back({static_cast<std::int64_t>(st.st_mtime), entry, hex,
                                          static_cast<std::uint64_t>(st.st_size)});
  }
  for (const auto& [folder, records] : by_folder) {
    if (!TargetWork::current_still_wanted()) break;
    auto written = mhl::write_mhl_manifest(
        folder, records, static_cast<std::uint64_t>(wall_seconds()), std::nullopt, {}, "transfer",
        [] { return TargetWork::current_still_wanted(); });
    // Files that differ from what the folder's history says are not what it recorded.
    const auto& mismatches = written ? written->failed : written.error().failed;
    for (const auto& m : mismatches)
      failures.push_back({text_of(fs::path(folder) / m.path),
                          "önceki " + m.recorded + ", şimdi " + m.now,
                          "import.detail.mhl_hash_mismatch",
                          {}});
    if (!written) {
      write_log_line(kLogWarning,
                     corvak::fill_in("telefon offload: MHL yazılamadı ({}): {}",
                                     short_display_path(folder), written.error().message));
      failures.push_back({folder, written.error().message, "import.detail.mhl_write_failed", {}});
    }
  }
  return failures;
}

// The run ends for a target that does not answer: the job waits for it as
// for a pulled disk, or, when the user's stop left a slow one behind, stops.
void end_for_target(const TargetWatcher& watcher, PhoneRunResult& result) {
  if (watcher.stop_seen()) result.stopped = true;
  if (watcher.verdict() != TargetVerdict::NotAnswering) return;
  const std::string name = display_file_name(watcher.silent_volume());
  write_log_line(kLogError, "telefon offload durduruldu: " + name + " birimi yanıt vermiyor");
  result.silent_volume = name;
  result.silent_is_target = watcher.silent_volume() == watcher.volume_root();
}

// What the run found at the target before copying.
struct PreparedTarget {
  PhonePlan plan;
  std::optional<std::string> blocked;
  std::error_code made;
};

}  // namespace

PhonePlan plan_phone_items(const std::vector<AktarimKoku>& roots, std::string_view date,
                           const fs::path& target,
                           const std::map<std::string, PhoneDevice>& devices) {
  PhonePlan plan;
  DeviceFolders folders;
  std::set<std::tuple<std::string, std::string, std::string, std::int64_t>> taken;
  for (const auto& root : roots) {
    const auto path = parse_phone_path(root.path);
    if (!path) {
      plan.findings.push_back({root.path, std::nullopt, "import.detail.bad_path", {}});
      continue;
    }
    const auto device = devices.find(path->device);
    if (device == devices.end() || device->second.kilitli || !device->second.katalog) {
      plan.findings.push_back({root.path, std::nullopt, "import.detail.phone_unavailable", {}});
      continue;
    }
    const auto& catalogue = *device->second.katalog;
    std::vector<PhoneFile> candidates;
    if (root.only) {
      candidates = only_list_files(*path, *root.only, catalogue, plan.findings);
    } else {
      for (const auto& file : catalogue) {
        if (path->klasor && file.klasor != *path->klasor) continue;
        if (path->klasor && path->ad && file.ad != *path->ad) continue;
        candidates.push_back(file);
      }
    }
    for (auto& file : candidates) {
      // With an exact size, the same name and size in two phone folders is one file.
      if (!taken
               .emplace(path->device, file.boyut_kesin ? std::string() : file.klasor, file.ad,
                        file.boyut)
               .second)
        continue;
      const std::string folder =
          choose_device_folder(target, path->device, device->second.ad, date, folders);
      fs::path dest = fs::path(folder) / file.ad;
      plan.items.push_back(
          {root.path, path->device, device->second.ad, std::move(file), std::move(dest)});
    }
  }
  return plan;
}

std::expected<PhoneRunResult, std::string> run_phone_offload(
    const app::App* app, app::AppState& state, const std::vector<AktarimKoku>& roots,
    const std::string& target, std::optional<scan::PathChannel::Sender> handoff) {
  return run_phone_offload(app, state, roots, target, std::move(handoff),
                           transfer::application_transfer_control());
}

std::expected<PhoneRunResult, std::string> run_phone_offload(
    const app::App* app, app::AppState& state, const std::vector<AktarimKoku>& roots,
    const std::string& target, std::optional<scan::PathChannel::Sender> handoff,
    const transfer::TransferControl& control) {
  {
    auto db = state.catalogue.lock();
    if (!db) return std::unexpected(db.error());
    if (!makine::plugin_enabled(**db, "link"))
      return std::unexpected(error_key_message("error.plugin.disabled"));
  }
  const std::string date = transfer::dated_folder_label();
  WindowProgressHold hold(makine::main_window_progress());
  const fs::path target_path(target);

  std::map<std::string, PhoneDevice> devices;
  {
    auto phones = phone_state().lock();
    if (!phones) return std::unexpected(phones.error());
    devices = (**phones).devices;
  }
  PhoneRunResult result;
  // Stopped while a look at the target is still left waiting: no call is
  // started on it, to be waited for through the stop's grace.
  const bool stop_asked = control.stop_requested && control.stop_requested();
  if (stop_asked && volume_has_call_left(mount_point_of(target_path))) {
    result.stopped = true;
    return result;
  }
  // The target is looked at, written and read on threads of its own while
  // this one watches: one that stops answering ends the run without holding
  // it. The user's stop leaves the target's work once a call on it has
  // waited the stop's grace; until then the files received are still placed
  // and listed.
  auto work = std::make_shared<TargetWork>(target_path);
  TargetWatcher watcher(
      work, mount_point_of(target_path),
      [stop = control.stop_requested, work] {
        return stop && stop() && work->longest_call() >= kStopGrace;
      },
      control.paused);
  auto prepared = on_target(watcher, [roots, date, target_path, devices] {
    PreparedTarget out;
    out.plan = plan_phone_items(roots, date, target_path, devices);
    out.blocked = check_target(out.plan.items, target_path);
    if (!out.blocked && TargetWork::current_still_wanted())
      fs::create_directories(target_path, out.made);
    return out;
  });
  if (!prepared) {
    end_for_target(watcher, result);
    return result;
  }
  PhonePlan& plan = prepared->plan;
  result.failures = std::move(plan.findings);
  write_log_line(kLogInfo, corvak::fill_in("telefon offload başladı: {} dosya → {}",
                                           plan.items.size(), short_display_path(target)));
  if (prepared->blocked) return std::unexpected(*prepared->blocked);
  if (prepared->made) return std::unexpected(os_error_text(prepared->made.value()));
  PhoneProgressContext progress;
  progress.app = app;
  progress.item_count = plan.items.size();
  progress.target_name = display_file_name(target_path);
  makine::report_progress(const_cast<app::App*>(app), {.current = progress.target_name,
                                                       .kind = "offload",
                                                       .done = 0,
                                                       .total = progress.item_count});

  CopiedPaths copied;
  if (handoff) copied.handoff.emplace(std::move(*handoff));
  CopyHasher hasher(work);
  copied.on_copied = [&hasher](const std::string& path) { hasher.add(path); };
  bool answered =
      copy_phone_files(plan.items, target_path, progress, control, copied, result, watcher);
  std::vector<std::string> paths;
  {
    std::lock_guard l(copied.mutex);
    paths = copied.paths;
    // The import side sees the end of the run's paths once the sender goes.
    copied.handoff.reset();
    copied.on_copied = nullptr;
  }
  paths.insert(paths.end(), result.unlisted_paths.begin(), result.unlisted_paths.end());
  // A target left gets no hash list now: the files it holds are listed in
  // the generation of the run that goes on with the job.
  if (answered) {
    auto hashed = hasher.finish(watcher);
    auto failures = hashed ? on_target(watcher,
                                       [paths, target_path, hashed = std::move(*hashed)] {
                                         return write_manifests(paths, target_path, hashed);
                                       })
                           : std::nullopt;
    if (failures)
      result.failures.insert(result.failures.end(), failures->begin(), failures->end());
    else
      answered = false;
  }
  if (!answered) end_for_target(watcher, result);
  write_log_line(kLogInfo,
                 corvak::fill_in("telefon offload bitti: {} indi, {} zaten vardı, {} başarısız{}",
                                 result.downloaded, result.already_present, result.failures.size(),
                                 result.stopped ? " (durduruldu)" : ""));
  return result;
}

std::expected<PhoneTargetCount, std::string> count_phone_files_at_target(
    const std::vector<AktarimKoku>& roots, const fs::path& target) {
  std::vector<AktarimKoku> phone_roots;
  for (const auto& root : roots)
    if (root.path.starts_with(kPhonePathPrefix)) phone_roots.push_back(root);
  if (phone_roots.empty()) return PhoneTargetCount{};
  std::map<std::string, PhoneDevice> devices;
  {
    auto phones = phone_state().lock();
    if (!phones) return std::unexpected(phones.error());
    devices = (**phones).devices;
  }
  // The target's folders are read on a watched call, outside the phones' lock.
  const auto counted = call_on_volume_while_it_answers(target, [phone_roots, target, devices] {
    const PhonePlan plan = plan_phone_items(phone_roots, "", target, devices);
    // Per device, whatever folder this run would choose: earlier days count too.
    DeviceIndexes indexes;
    PhoneTargetCount count;
    count.toplam = plan.items.size();
    for (const auto& item : plan.items) {
      if (find_earlier_copy(device_copy_index(indexes, target, item), item.file)) ++count.zaten;
    }
    return count;
  });
  if (!counted.answered()) return std::unexpected(volume_not_answering_error(counted.volume));
  return *counted.value;
}

transfer::OffloadResult phone_offload_result(const PhoneRunResult& run) {
  transfer::OffloadResult out;
  const auto row = [](const FileFinding& f) {
    return transfer::DetailRow{f.path, f.key, f.params, f.detail};
  };
  for (const auto& f : run.failures) out.basarisiz.push_back(row(f));
  for (const auto& f : run.warnings) out.eksik.push_back(row(f));
  for (const auto& r : run.verified) {
    out.yer_acilabilir.push_back(
        {r.source, r.name, r.created,
         r.has_duration ? std::optional<std::int64_t>(r.duration_ms) : std::nullopt, r.size,
         r.path});
  }
  out.hedefler = run.folders;
  out.yerlesenler = run.present_paths;
  out.kopan_birim = run.gone_device;
  if (run.silent_volume) {
    out.kopan_birim = run.silent_volume;
    out.yanit_vermiyor = true;
    out.kopan_hedef = run.silent_is_target;
  }
  out.kopyalandi = run.downloaded;
  out.atlandi = run.already_present;
  out.video = run.videos;
  out.durduruldu = run.stopped;
  return out;
}

}  // namespace corvak::iceaktar
