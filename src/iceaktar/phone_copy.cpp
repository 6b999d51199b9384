#include "iceaktar/phone_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "karma.h"
#include "lib/app.h"
#include "runtime/fill.h"
#include "makine/progress.h"
#include "mhl.h"
#include "olcum/stage_counters.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "scan/content_fingerprint.h"
#include "scan/media_probe.h"
#include "scan/video_selection.h"
#include "surec/limited_run.h"
#include "surec/programs.h"
#include "transfer/target_checks.h"

namespace corvak::iceaktar {
namespace fs = std::filesystem;
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::mutex g_limits_mutex;
std::optional<PhoneCopyLimits> g_limits_for_tests;

PhoneCopyLimits current_limits() {
  std::lock_guard l(g_limits_mutex);
  return g_limits_for_tests.value_or(PhoneCopyLimits{});
}

std::string text_of(const fs::path& path) { return utf8_lossy(path.native()); }

FileFinding finding(std::string path, std::string key, std::optional<std::string> detail = {},
                    std::map<std::string, std::string> params = {}) {
  return FileFinding{std::move(path), std::move(detail), std::move(key), std::move(params)};
}

std::string two_decimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

std::int64_t length_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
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
  for (const auto& path : stale) remove_quietly(path);
}

bool tail_test_passes(const fs::path& path) {
  Command command = ffmpeg_command();
  for (const char* a : {"-hide_banner", "-nostats", "-v", "error", "-xerror", "-sseof", "-3", "-i"})
    command.arg(a);
  command.arg(path.string());
  for (const char* a : {"-map", "0:v:0", "-map", "0:a?", "-c", "copy", "-f", "null", "-"})
    command.arg(a);
  const auto run = run_tool_capture("ffmpeg kuyruk sınavı", command, 120);
  return run && run->success && trim_white(run->err).empty();
}

// The current root's share of the progress steps.
struct RootSteps {
  PhoneProgressContext& context;
  const PhoneRunResult& result;
  std::string root;
  std::uint64_t done = 0, total = 0, sira = 0, adet = 0;

  void items() {
    report_phone_progress(context, root, done, total, sira, adet, result.failures.size(),
                          std::nullopt);
  }
  void bytes(std::uint64_t got, std::uint64_t of) {
    report_phone_progress(context, root, done, total, sira, adet, result.failures.size(),
                          std::make_pair(got, of));
  }
};

enum class Outcome { Copied, Failed, Stopped, Gone, Unreachable };
struct DownloadOutcome {
  Outcome kind = Outcome::Failed;
  std::optional<FileFinding> finding;  // the failure, or a copy's warning
};

DownloadOutcome failed(FileFinding f) { return {Outcome::Failed, std::move(f)}; }

std::uint64_t non_negative(std::int64_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

class Download {
 public:
  Download(const PhoneItem& item, const fs::path& final_path, const PhoneCopyLimits& limits,
           const transfer::TransferControl& control, RootSteps& steps)
      : item_(item),
        file_(item.file),
        final_(final_path),
        limits_(limits),
        control_(control),
        steps_(steps),
        name_(display_path(item)) {}

  DownloadOutcome run() {
    const fs::path folder = final_.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return failed(finding(name_, "import.detail.copy_failed", os_error_text(ec.value())));
    if (!fs::exists(folder / kDeviceMarkerName, ec)) {
      // Later runs find this device's folders by it; a failed write only costs that.
      std::ofstream marker(folder / kDeviceMarkerName, std::ios::binary);
      marker << item_.device_id;
    }
    part_ = folder / part_file_name(file_.ad);
    int lock_waits = 0;
    for (;;) {
      DownloadOutcome outcome = attempt();
      if (outcome.kind != Outcome::Failed || lock_waits >= limits_.lock_waits ||
          !device_locked(item_.device_id) || !device_connected(item_.device_id))
        return outcome;
      ++lock_waits;
      const auto waited = wait_for_unlock();
      if (waited) return *waited;
    }
  }

 private:
  // Nothing: unlocked, try again.
  std::optional<DownloadOutcome> wait_for_unlock() {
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

  DownloadOutcome attempt() {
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
              finding(name_, "import.detail.helper_unreachable", sent.error())};
    steps_.bytes(0, non_negative(file_.boyut));
    return wait();
  }

  void byte_step_inexact(std::uint64_t seen) {
    const std::uint64_t done = std::max(seen, part_seen_);
    steps_.bytes(done, std::max(non_negative(file_.boyut), done));
  }

  DownloadOutcome wait() {
    auto activity = Clock::now();
    std::uint64_t highest = 0;
    part_seen_ = 0;
    cancel_at_.reset();
    for (;;) {
      if (!cancel_at_ && control_.stop_requested && control_.stop_requested()) {
        (void)send_phone_command(json{{"komut", "iptal"}, {"is", job_}});
        cancel_at_ = Clock::now();
      }
      if (cancel_at_ && Clock::now() - *cancel_at_ > limits_.cancel_grace) {
        remove_quietly(part_);
        return {Outcome::Stopped, std::nullopt};
      }
      if (!device_connected(item_.device_id)) {
        remove_quietly(part_);
        return {Outcome::Gone, std::nullopt};
      }
      auto event = next_phone_event(limits_.event_wait);
      if (!event) {
        remove_quietly(part_);
        return {Outcome::Unreachable,
                finding(name_, "import.detail.helper_unreachable", event.error())};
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
          if (cancel_at_) return {Outcome::Stopped, std::nullopt};
          // The helper reports an unplugged phone before the broken job: the
          // file was not at fault, the run ends for the missing phone.
          if (!device_connected(item_.device_id)) return {Outcome::Gone, std::nullopt};
          return failed(finding(name_, "import.detail.phone_error", h->mesaj));
        } else if (const auto* r = std::get_if<PhoneReceived>(&**event); r && r->is == job_) {
          return received(*r);
        }
      }
      const std::int64_t length = length_of(part_);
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
        return failed(finding(name_, "import.detail.phone_silent"));
      }
    }
  }

  DownloadOutcome received(const PhoneReceived& indi) {
    if (cancel_at_) {
      remove_quietly(part_);
      return {Outcome::Stopped, std::nullopt};
    }
    if (!indi.yol.empty() && fs::path(indi.yol).filename() != part_.filename()) {
      remove_quietly(part_);
      return failed(finding(name_, "import.detail.phone_saved_elsewhere", std::nullopt,
                            {{"kayit", indi.yol}}));
    }
    const std::int64_t got = length_of(part_);
    if (!size_accepts(file_, got) || (file_.boyut_kesin && indi.boyut != file_.boyut)) {
      remove_quietly(part_);
      return failed(
          finding(name_, "import.detail.size_mismatch", std::nullopt,
                  {{"gelen", std::to_string(got)}, {"telefon", std::to_string(file_.boyut)}}));
    }
    VideoCheck check = verify_received_video(part_, file_);
    if (check.verdict == Verdict::Failed) {
      remove_quietly(part_);
      return failed(std::move(*check.finding));
    }
    std::error_code ec;
    if (fs::exists(final_, ec) || fs::is_symlink(final_, ec)) {
      remove_quietly(part_);
      return failed(finding(name_, "import.detail.name_appeared"));
    }
    if (auto synced = sync_part(); !synced) {
      remove_quietly(part_);
      return failed(finding(name_, "import.detail.copy_failed", synced.error()));
    }
    if (auto moved = rename_no_replace(part_, final_); !moved) {
      remove_quietly(part_);
      return failed(finding(name_, "import.detail.copy_failed", moved.error().message()));
    }
    return {Outcome::Copied, std::move(check.finding)};
  }

  std::expected<void, std::string> sync_part() {
    const int fd = ::open(part_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    auto synced = sync_file_durably(fd);
    ::close(fd);
    return synced;
  }

  const PhoneItem& item_;
  const PhoneFile& file_;
  fs::path final_;
  fs::path part_;
  const PhoneCopyLimits& limits_;
  const transfer::TransferControl& control_;
  RootSteps& steps_;
  std::string name_;
  std::uint64_t job_ = 0;
  std::uint64_t part_seen_ = 0;
  std::optional<Clock::time_point> cancel_at_;
};

void hand_to_import(CopiedPaths& copied, const std::string& path) {
  std::lock_guard l(copied.mutex);
  if (copied.handoff && is_importable_phone_video(path)) (void)copied.handoff->send(path);
}

}  // namespace

std::string display_path(const PhoneItem& item) {
  std::string out = item.device_name;
  bool first = true;
  for (const auto& part : item.dest) {
    if (first) {
      first = false;
      continue;
    }
    out += "/" + part.string();
  }
  return out;
}

PhoneCopyRecord copy_record(const PhoneItem& item, const fs::path& path) {
  PhoneCopyRecord record;
  record.has_duration = item.file.sure > 0;
  record.duration_ms = static_cast<std::int64_t>(std::llround(item.file.sure * 1000.0));
  record.source = phone_file_path(item.device_id, item.file.klasor, item.file.ad);
  record.name = item.file.ad;
  record.path = text_of(path);
  record.created = item.file.tarih;
  record.size = item.file.boyut;
  return record;
}

void add_copied_file(CopiedPaths& copied, const std::string& path) {
  std::function<void(const std::string&)> told;
  {
    std::lock_guard l(copied.mutex);
    copied.paths.push_back(path);
    if (copied.handoff && is_importable_phone_video(path)) (void)copied.handoff->send(path);
    told = copied.on_copied;
  }
  if (told) told(path);
}

void report_phone_progress(PhoneProgressContext& context, const std::string& root,
                           std::uint64_t done, std::uint64_t total, std::uint64_t sira,
                           std::uint64_t adet, std::uint64_t failed,
                           std::optional<std::pair<std::uint64_t, std::uint64_t>> bytes) {
  json payload = json::object();
  payload["kaynak"] = root;
  payload["done"] = done;
  payload["total"] = total;
  payload["sira"] = sira;
  payload["adet"] = adet;
  payload["atlandi"] = false;
  payload["basarisiz"] = failed;
  if (bytes) {
    payload["bayt_biten"] = bytes->first;
    payload["bayt_toplam"] = bytes->second;
  }
  if (context.app) context.app->emit("iceaktar-ilerleme", payload);
  if (bytes) return;
  context.done_by_root[root] = done;
  std::uint64_t sum = 0;
  for (const auto& [r, n] : context.done_by_root) sum += n;
  makine::report_progress(const_cast<lib::App*>(context.app), {.current = context.target_name,
                                                               .kind = "offload",
                                                               .done = sum,
                                                               .total = context.item_count});
}

bool size_accepts(const PhoneFile& file, std::int64_t length) {
  if (length < 0) return false;
  if (file.boyut_kesin) return length == file.boyut;
  return length >= std::max<std::int64_t>(file.boyut, transfer::kFatLargestFile);
}

DeviceCopyIndex index_device_copies(const fs::path& target, std::string_view device_id,
                                    std::string_view device_name) {
  DeviceCopyIndex index;
  for (const auto& folder : find_device_folders(target, device_id, device_name)) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code type_ec;
      if (name.starts_with(".") || !it->is_regular_file(type_ec)) continue;
      index[name].emplace_back(length_of(it->path()), it->path());
    }
  }
  return index;
}

const DeviceCopyIndex& device_copy_index(DeviceIndexes& indexes, const fs::path& target,
                                         const PhoneItem& item) {
  auto index = indexes.find(item.device_id);
  if (index == indexes.end())
    index =
        indexes
            .emplace(item.device_id, index_device_copies(target, item.device_id, item.device_name))
            .first;
  return index->second;
}

std::optional<fs::path> find_earlier_copy(const DeviceCopyIndex& index, const PhoneFile& file) {
  const auto it = index.find(file.ad);
  if (it == index.end()) return std::nullopt;
  for (const auto& [size, path] : it->second)
    if (size_accepts(file, size)) return path;
  return std::nullopt;
}

VideoCheck verify_received_video(const fs::path& path, const PhoneFile& file) {
  if (!file.boyut_kesin && !tail_test_passes(path))
    return {Verdict::Failed, finding(file.ad, "import.detail.incomplete_large")};
  const auto started = Clock::now();
  const MediaProbe probe = probe_media(path);
  count_stage_run(performance_stage("probe"), started);
  if (probe.failure != ProbeFailure::None)
    return {Verdict::Failed, finding(file.ad, "import.detail.not_video")};
  if (file.sure > 0 && probe.duration_ms) {
    const double got = static_cast<double>(*probe.duration_ms) / 1000.0;
    if (std::fabs(got - file.sure) > 0.25)
      return {Verdict::Warning,
              finding(file.ad, "import.detail.duration_mismatch", std::nullopt,
                      {{"gelen", two_decimals(got)}, {"telefon", two_decimals(file.sure)}})};
  }
  return {};
}

PreviousCheck check_previous_copy(const fs::path& path, const PhoneItem& item,
                                  ManifestCache& manifests,
                                  const std::function<void(std::uint64_t, std::uint64_t)>& bytes) {
  // Where no hash list vouches for the copy, it must at least be the phone's
  // video: a clip of equal name and size from elsewhere would pass otherwise.
  const auto unvouched = [&]() -> PreviousCheck {
    VideoCheck check = verify_received_video(path, item.file);
    if (check.verdict == Verdict::Failed)
      return {PreviousVerdict::Warning,
              finding(item.file.ad, "import.detail.previous_copy_failed")};
    if (check.verdict == Verdict::Warning) return {PreviousVerdict::Warning, check.finding};
    return {};
  };
  if (!item.file.boyut_kesin) return unvouched();
  const fs::path folder = path.parent_path();
  const std::string name = path.filename().string();
  const auto marker = read_device_marker(folder);
  if (name.empty() || !marker || *marker != item.device_id) return unvouched();
  auto cached = manifests.find(folder);
  if (cached == manifests.end())
    cached = manifests.emplace(folder, mhl::read_mhl_hashes(folder / "ascmhl")).first;
  const auto listed = cached->second.find(name);
  if (listed == cached->second.end()) return unvouched();

  VideoCheck check = verify_received_video(path, item.file);
  if (check.verdict == Verdict::Failed)
    return {PreviousVerdict::Warning, finding(item.file.ad, "import.detail.previous_copy_failed")};
  if (check.verdict == Verdict::Warning) return {PreviousVerdict::Warning, check.finding};

  const std::uint64_t size = non_negative(item.file.boyut);
  const auto digest = content_fingerprint(
      path, CacheUse::Uncached,
      [&](std::uint64_t read) {
        if (bytes) bytes(std::min(read, size), size);
      },
      [] { return true; });
  if (digest) {
    const std::string hex = hex16(*digest);
    std::string expected = listed->second;
    std::ranges::transform(expected, expected.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (expected == hex) return {PreviousVerdict::Verified, std::nullopt};
  }
  return {PreviousVerdict::Warning, finding(item.file.ad, "import.detail.previous_copy_mismatch")};
}

bool device_connected(const std::string& device_id) {
  auto state = phone_state().lock();
  return state && (**state).devices.contains(device_id);
}

bool device_locked(const std::string& device_id) {
  auto state = phone_state().lock();
  if (!state) return false;
  const auto it = (**state).devices.find(device_id);
  return it != (**state).devices.end() && it->second.kilitli;
}

void announce_phone_lock(const lib::App* app, const std::optional<std::string>& device_name) {
  if (device_name)
    write_log_line(
        kLogInfo,
        corvak::fill_in("telefon offload: {} kilitli, kilidin açılması bekleniyor", *device_name));
  json payload = json::object();
  payload["cihaz"] = device_name ? json(*device_name) : json(nullptr);
  if (app) app->emit("telefon-kilit", payload);
}

void copy_phone_files(const std::vector<PhoneItem>& items, const fs::path& target,
                      PhoneProgressContext& progress, const transfer::TransferControl& control,
                      CopiedPaths& copied, PhoneRunResult& result) {
  const PhoneCopyLimits limits = current_limits();
  // Events of earlier runs must not be taken for this run's jobs.
  for (;;) {
    auto event = next_phone_event(std::chrono::milliseconds(0));
    if (!event || !*event) break;
  }
  std::set<std::string> swept;
  std::vector<fs::path> folders;
  std::vector<std::string> roots;
  std::map<std::string, std::uint64_t> totals;
  for (const auto& item : items) {
    if (swept.insert(item.device_id).second)
      for (const auto& folder : find_device_folders(target, item.device_id, item.device_name))
        remove_stale_part_files(folder);
    const fs::path folder = target / *item.dest.begin();
    if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(folder);
    if (std::ranges::find(roots, item.root) == roots.end()) roots.push_back(item.root);
    ++totals[item.root];
  }
  const std::uint64_t adet = roots.size();
  for (std::uint64_t i = 0; i < adet; ++i) {
    RootSteps start{progress, result, roots[i], 0, totals[roots[i]], i, adet};
    start.items();
  }

  DeviceIndexes indexes;
  ManifestCache manifests;
  bool ended = false;
  for (std::uint64_t sira = 0; sira < adet && !ended; ++sira) {
    RootSteps steps{progress, result, roots[sira], 0, totals[roots[sira]], sira, adet};
    for (const auto& item : items) {
      if (item.root != steps.root) continue;
      const bool stop_asked = control.stop_requested && control.stop_requested();
      if (!stop_asked && control.paused && control.paused()) {
        write_log_line(kLogInfo, "aktarma duraklatıldı — dosyalar arasında bekliyor");
        while (control.paused() && !(control.stop_requested && control.stop_requested()))
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      if (control.stop_requested && control.stop_requested()) {
        result.stopped = true;
        ended = true;
        break;
      }
      if (!device_connected(item.device_id)) {
        result.gone_device = item.device_name;
        ended = true;
        break;
      }
      const fs::path final_path = target / item.dest;
      const auto present = [&](const fs::path& path) {
        const PreviousCheck check = check_previous_copy(
            path, item, manifests, [&](std::uint64_t d, std::uint64_t t) { steps.bytes(d, t); });
        if (check.verdict == PreviousVerdict::Verified)
          result.verified.push_back(copy_record(item, path));
        else if (check.verdict == PreviousVerdict::Warning && check.warning)
          result.warnings.push_back(*check.warning);
        ++result.already_present;
        if (is_video_path(item.file.ad)) ++result.videos;
        result.present_paths.push_back(text_of(path));
        hand_to_import(copied, text_of(path));
      };
      std::error_code ec;
      if (fs::exists(final_path, ec)) {
        if (!size_accepts(item.file, length_of(final_path)))
          result.failures.push_back(finding(display_path(item), "import.detail.name_taken"));
        else
          present(final_path);
        ++steps.done;
        steps.items();
        continue;
      }
      if (auto earlier = find_earlier_copy(device_copy_index(indexes, target, item), item.file)) {
        present(*earlier);
        ++steps.done;
        steps.items();
        continue;
      }
      DownloadOutcome outcome = Download(item, final_path, limits, control, steps).run();
      switch (outcome.kind) {
        case Outcome::Copied:
          ++result.downloaded;
          if (outcome.finding)
            result.warnings.push_back(std::move(*outcome.finding));
          else if (item.file.boyut_kesin)
            result.verified.push_back(copy_record(item, final_path));
          if (is_video_path(item.file.ad)) ++result.videos;
          add_copied_file(copied, text_of(final_path));
          break;
        case Outcome::Failed:
        case Outcome::Unreachable:
          if (outcome.finding) result.failures.push_back(std::move(*outcome.finding));
          break;
        case Outcome::Stopped:
          result.stopped = true;
          break;
        case Outcome::Gone:
          result.gone_device = item.device_name;
          break;
      }
      ++steps.done;
      steps.items();
      if (outcome.kind == Outcome::Stopped || outcome.kind == Outcome::Gone ||
          outcome.kind == Outcome::Unreachable) {
        ended = true;
        break;
      }
    }
  }
  for (const auto& folder : folders) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) result.folders.push_back(text_of(folder));
  }
}

namespace phone_copy_detail {
void set_limits_for_tests(std::optional<PhoneCopyLimits> limits) {
  std::lock_guard l(g_limits_mutex);
  g_limits_for_tests = std::move(limits);
}
}  // namespace phone_copy_detail

}  // namespace corvak::iceaktar
