/*
 * Supplies the steps a phone offload is built from: matching a phone file to a copy already on the
 * target, judging a received or earlier copy, recording paths and reporting progress. An earlier
 * copy is found by name and size through an index of the device's folders, then checked as a video
 * and, where the folder's hash list has an entry for it, read back in full. The index and hash
 * list caches belong to the caller and are filled on first need. Device state is read under the
 * phone state's lock, and copied paths are guarded by their own mutex.
 */
#include "iceaktar/phone_copy.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "app/app.h"
#include "iceaktar/phone_download.h"
#include "karma/karma.h"
#include "makine/progress.h"
#include "makine/stage_counters.h"
#include "mhl/mhl.h"
#include "runtime/fill.h"
#include "runtime/json_fields.h"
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

std::string two_decimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

bool tail_test_passes(const fs::path& path) {
  Command command = ffmpeg_command();
  // Reads just the last three seconds and copies the streams without decoding, so the cost does
  // not grow with the file. A video stream is required, while the question mark makes audio
  // optional.
  for (const char* a : {"-hide_banner", "-nostats", "-v", "error", "-xerror", "-sseof", "-3", "-i"})
    command.arg(a);
  command.arg(path.string());
  for (const char* a : {"-map", "0:v:0", "-map", "0:a?", "-c", "copy", "-f", "null", "-"})
    command.arg(a);
  const auto run = run_tool_capture("ffmpeg kuyruk sınavı", command, 120);
  // A zero exit is not enough: anything ffmpeg printed at error level also fails the file.
  return run && run->success && trim_white(run->err).empty();
}

}  // namespace

// The first part of `dest` is the device folder and gives way to the device name: "Phone" with
// "folder/a.mov" becomes "Phone/a.mov".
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
  // A length of zero means the phone reported none; otherwise seconds are rounded to milliseconds,
  // 1.5 becoming 1500.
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
    if (copied.handoff && scan::is_importable_video(path)) (void)copied.handoff->send(path);
    // The callback is copied under the lock and called after it, so it may take the same mutex
    // itself without a deadlock.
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
  // Byte steps stop here, as they do not change how many items are done.
  if (bytes) return;
  // Stores the root's latest count rather than adding to it, so a repeated step is not counted
  // twice. Roots at 3 and 2 report 5 for the job.
  context.done_by_root[root] = done;
  std::uint64_t sum = 0;
  for (const auto& [r, n] : context.done_by_root) sum += n;
  makine::report_progress(const_cast<app::App*>(context.app), {.current = context.target_name,
                                                               .kind = "offload",
                                                               .done = sum,
                                                               .total = context.item_count});
}

bool size_accepts(const PhoneFile& file, std::int64_t length) {
  if (length < 0) return false;
  if (file.boyut_kesin) return length == file.boyut;
  // With an exact size of 100, only 100 passes. An inexact size is a lower bound, so a longer file
  // is accepted and its completeness has to be proven by other means.
  return length >= std::max<std::int64_t>(file.boyut, transfer::kFatLargestFile);
}

DeviceCopyIndex index_device_copies(const fs::path& target, std::string_view device_id,
                                    std::string_view device_name) {
  DeviceCopyIndex index;
  for (const auto& folder : find_device_folders(target, device_id, device_name)) {
    std::error_code ec;
    // An error ends this folder's listing but keeps the entries gathered so far, and the next
    // folder is still tried.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code type_ec;
      // Leaving out dotted names keeps hidden part files from being taken for finished copies.
      if (name.starts_with(".") || !it->is_regular_file(type_ec)) continue;
      index[name].emplace_back(file_length(it->path()), it->path());
    }
  }
  return index;
}

// The cache is keyed by device alone, so one DeviceIndexes must serve a single target. An index is
// not refreshed once built.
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
  // Several folders may hold the same name; the first copy whose size fits wins, and its content
  // is not looked at here.
  for (const auto& [size, path] : it->second)
    if (size_accepts(file, size)) return path;
  return std::nullopt;
}

VideoCheck verify_received_video(const fs::path& path, const PhoneFile& file) {
  // An inexact size cannot reveal a cut-off file, so the end of the file is tested before the
  // probe.
  if (!file.boyut_kesin && !tail_test_passes(path))
    return {Verdict::Failed, phone_finding(file.ad, "import.detail.incomplete_large")};
  const auto started = Clock::now();
  const scan::MediaProbe probe = scan::probe_media(path);
  makine::count_stage_run(makine::performance_stage("probe"), started);
  if (probe.failure != scan::ProbeFailure::None)
    return {Verdict::Failed, phone_finding(file.ad, "import.detail.not_video")};
  if (file.sure > 0 && probe.duration_ms) {
    const double got = static_cast<double>(*probe.duration_ms) / 1000.0;
    // The limit itself passes: against 10.00 s from the phone, 10.25 s is accepted and 10.26 s
    // gives a warning.
    if (std::fabs(got - file.sure) > 0.25)
      return {Verdict::Warning,
              phone_finding(file.ad, "import.detail.duration_mismatch", std::nullopt,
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
              phone_finding(item.file.ad, "import.detail.previous_copy_failed")};
    if (check.verdict == Verdict::Warning) return {PreviousVerdict::Warning, check.finding};
    // Passing as a video is weaker than a matching hash, so the result stays NoDecision and not
    // Verified.
    return {};
  };
  if (!item.file.boyut_kesin) return unvouched();
  const fs::path folder = path.parent_path();
  const std::string name = path.filename().string();
  const auto marker = read_device_marker(folder);
  // The marker must name this very device; otherwise the folder's hash list could be vouching for
  // another phone's file of the same name.
  if (name.empty() || !marker || *marker != item.device_id) return unvouched();
  auto cached = manifests.find(folder);
  // An empty list is cached too, so each folder's list is read once per cache.
  if (cached == manifests.end())
    cached = manifests.emplace(folder, mhl::read_mhl_hashes(folder / "ascmhl")).first;
  const auto listed = cached->second.find(name);
  if (listed == cached->second.end()) {
    PreviousCheck check = unvouched();
    // Only a copy that passed is marked for listing; one with a warning must not enter the next
    // hash list.
    check.unlisted = check.verdict == PreviousVerdict::NoDecision;
    return check;
  }

  // The probe comes before the full read, so a broken or mismatched video is reported without
  // hashing it.
  VideoCheck check = verify_received_video(path, item.file);
  if (check.verdict == Verdict::Failed)
    return {PreviousVerdict::Warning,
            phone_finding(item.file.ad, "import.detail.previous_copy_failed")};
  if (check.verdict == Verdict::Warning) return {PreviousVerdict::Warning, check.finding};

  const std::uint64_t size = non_negative(item.file.boyut);
  const auto digest = scan::content_fingerprint(
      path, scan::CacheUse::Uncached,
      [&](std::uint64_t read) {
        // Capped so that a progress step cannot show more bytes than its total.
        if (bytes) bytes(std::min(read, size), size);
      },
      // A read-back left behind with the target's work stops.
      [] { return transfer::TargetWork::current_still_wanted(); });
  // Without a digest the copy gets the same warning as one whose hash differs, so it cannot end up
  // Verified.
  if (digest) {
    const std::string hex = hex16(*digest);
    std::string expected = listed->second;
    // Lower-cased because the comparison is exact and a list may hold upper-case digits. The
    // unsigned char matters: tolower is undefined for negative values.
    std::ranges::transform(expected, expected.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (expected == hex) return {PreviousVerdict::Verified, std::nullopt};
  }
  return {PreviousVerdict::Warning,
          phone_finding(item.file.ad, "import.detail.previous_copy_mismatch")};
}

bool device_connected(const std::string& device_id) {
  auto state = phone_state().lock();
  return state && (**state).devices.contains(device_id);
}

bool device_locked(const std::string& device_id) {
  auto state = phone_state().lock();
  // An unknown device also reads as not locked, so false alone does not mean the phone is there;
  // device_connected answers that.
  if (!state) return false;
  const auto it = (**state).devices.find(device_id);
  return it != (**state).devices.end() && it->second.kilitli;
}

void announce_phone_lock(const app::App* app, const std::optional<std::string>& device_name) {
  if (device_name)
    write_log_line(
        kLogInfo,
        corvak::fill_in("telefon offload: {} kilitli, kilidin açılması bekleniyor", *device_name));
  // Sent with or without a name, since the page also has to learn that the wait is over; only the
  // log line needs a name.
  json payload = json::object();
  payload["cihaz"] = json(device_name);
  if (app) app->emit("telefon-kilit", payload);
}

}  // namespace corvak::iceaktar
