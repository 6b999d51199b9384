#pragma once
// The file-by-file work of a phone offload: recognising copies earlier runs
// made and checking them against their hash lists, or receiving a file from
// corvak-telefon into a hidden part file, proving it (size, a tail test when
// the phone only knew the 4 GiB ceiling, duration), flushing it and renaming
// it into place without replacing anything. A phone is read once, so the
// proof rests on what the phone reported and on the copy itself.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "iceaktar/phone_helper.h"
#include "iceaktar/phone_paths.h"
#include "scan/streaming_catalogue.h"
#include "transfer/offload.h"
#include "transfer/target_work.h"

namespace corvak::app {
class App;
}

namespace corvak::iceaktar {

// One phone file of a run's plan.
struct PhoneItem {
  std::string root;  // the transfer root it was chosen through
  std::string device_id;
  std::string device_name;
  PhoneFile file;
  std::filesystem::path dest;  // device folder / ad, relative to the target
};
// device name / file name, for findings and the page.
std::string display_path(const PhoneItem& item);

// A file proven on the target.
struct PhoneCopyRecord {
  bool has_duration = false;
  std::int64_t duration_ms = 0;
  std::string source;  // iphone:<device>/<klasor>/<ad>
  std::string name;
  std::string path;
  std::int64_t created = 0;
  std::int64_t size = 0;
};
PhoneCopyRecord copy_record(const PhoneItem& item, const std::filesystem::path& path);

struct PhoneRunResult {
  std::vector<FileFinding> failures;
  std::vector<FileFinding> warnings;
  std::vector<PhoneCopyRecord> verified;
  std::vector<std::string> present_paths;
  std::vector<std::string> unlisted_paths;  // of present_paths, for the hash lists
  std::vector<std::string> folders;
  std::uint64_t downloaded = 0;
  std::uint64_t already_present = 0;
  std::uint64_t videos = 0;
  bool stopped = false;
  std::optional<std::string> gone_device;
  // The volume that stopped answering (the target, by its name), and
  // whether it is the target itself.
  std::optional<std::string> silent_volume;
  bool silent_is_target = false;
};

// The paths copied in this run, shared with the import that catalogues them
// while the run goes on.
struct CopiedPaths {
  std::mutex mutex;
  std::vector<std::string> paths;
  std::optional<scan::PathChannel::Sender> handoff;
  // Told of each file as it reaches its final name (outside the lock).
  std::function<void(const std::string&)> on_copied;
};
void add_copied_file(CopiedPaths& copied, const std::string& path);

// What the progress steps of one run need.
struct PhoneProgressContext {
  const app::App* app = nullptr;
  std::map<std::string, std::uint64_t> done_by_root;
  std::uint64_t item_count = 0;
  std::string target_name;
};
// One "iceaktar-ilerleme" step; a step without bytes also advances the job row.
void report_phone_progress(PhoneProgressContext& context, const std::string& root,
                           std::uint64_t done, std::uint64_t total, std::uint64_t sira,
                           std::uint64_t adet, std::uint64_t failed,
                           std::optional<std::pair<std::uint64_t, std::uint64_t>> bytes);

// An exact size must match; an inexact one must reach the larger of the
// reported size and the 32-bit ceiling. -1 (no file) never passes.
bool size_accepts(const PhoneFile& file, std::int64_t length);

// File name -> (size, path) of the regular files in the device's earlier folders.
using DeviceCopyIndex =
    std::map<std::string, std::vector<std::pair<std::int64_t, std::filesystem::path>>>;
DeviceCopyIndex index_device_copies(const std::filesystem::path& target, std::string_view device_id,
                                    std::string_view device_name);
// The device's index, built on first need.
using DeviceIndexes = std::map<std::string, DeviceCopyIndex>;
const DeviceCopyIndex& device_copy_index(DeviceIndexes& indexes,
                                         const std::filesystem::path& target,
                                         const PhoneItem& item);
std::optional<std::filesystem::path> find_earlier_copy(const DeviceCopyIndex& index,
                                                       const PhoneFile& file);

enum class Verdict { Passed, Warning, Failed };
struct VideoCheck {
  Verdict verdict = Verdict::Passed;
  std::optional<FileFinding> finding;  // the warning or the failure
};
// Tail test for inexact sizes, a probe, and the duration against the phone's.
VideoCheck verify_received_video(const std::filesystem::path& path, const PhoneFile& file);

enum class PreviousVerdict { Verified, Warning, NoDecision };
struct PreviousCheck {
  PreviousVerdict verdict = PreviousVerdict::NoDecision;
  std::optional<FileFinding> warning;
  // In this device's folder, passing as the phone's video, but not in the
  // folder's hash list yet (a run ended before its list was written): the
  // next generation lists it.
  bool unlisted = false;
};
// Per device folder and run: the hash list entries, read on first need.
using ManifestCache = std::map<std::filesystem::path, std::map<std::string, std::string>>;
// An earlier copy against its folder's hash list (read back in full), or,
// where no list can vouch for it, at least checked as the phone's video.
PreviousCheck check_previous_copy(const std::filesystem::path& path, const PhoneItem& item,
                                  ManifestCache& manifests,
                                  const std::function<void(std::uint64_t, std::uint64_t)>& bytes);

bool device_connected(const std::string& device_id);
bool device_locked(const std::string& device_id);
// Logs and tells the page that the phone must be unlocked; nothing: it was.
void announce_phone_lock(const app::App* app, const std::optional<std::string>& device_name);

// The waits of a download; tests shorten them.
struct PhoneCopyLimits {
  std::chrono::milliseconds silent_without_bytes{std::chrono::seconds(600)};
  std::chrono::milliseconds silent_after_bytes{std::chrono::seconds(120)};
  std::chrono::milliseconds cancel_grace{std::chrono::seconds(10)};
  std::chrono::milliseconds event_wait{500};
  int lock_waits = 4;
};

// Received files are checked, a few at once, while the phone sends the next
// one; placing them, the results, progress steps and hand-offs still come in
// item order, and files received whole before a stop or an unplugged phone
// are still checked and counted. Every call on the target runs on the
// watcher's work; false when the run left it (the watcher's verdict says why).
bool copy_phone_files(const std::vector<PhoneItem>& items, const std::filesystem::path& target,
                      PhoneProgressContext& progress, const transfer::TransferControl& control,
                      CopiedPaths& copied, PhoneRunResult& result,
                      transfer::TargetWatcher& watcher);

namespace phone_copy_detail {
void set_limits_for_tests(std::optional<PhoneCopyLimits> limits);
// Called with the file's `ad` as each received file's check begins, on the
// thread that runs it (empty: none).
void set_check_hook_for_tests(std::function<void(const std::string&)> hook);
}  // namespace phone_copy_detail

}  // namespace corvak::iceaktar
