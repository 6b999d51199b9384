#include "transfer/offload.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "app/exit_flags.h"
#include "makine/pause_bits.h"
#include "makine/progress.h"
#include "mhl/mhl.h"
#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "platform/volumes.h"
#include "runtime/clock.h"
#include "runtime/files.h"
#include "runtime/json_fields.h"
#include "runtime/log.h"
#include "runtime/test_gate.h"
#include "runtime/text.h"
#include "runtime/usage_counts.h"
#include "transfer/offload_pipeline.h"
#include "transfer/registry.h"
#include "transfer/run.h"
#include "transfer/taken_cards.h"
#include "transfer/target_checks.h"
#include "transfer/target_work.h"

namespace corvak::transfer {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_fs_type_mutex;
std::function<std::optional<std::string>(const fs::path&)> g_fs_type_for_tests;

std::optional<std::string> target_type(const fs::path& target) {
  {
    std::lock_guard lock(g_fs_type_mutex);
    if (g_fs_type_for_tests) return g_fs_type_for_tests(target);
  }
  return target_file_system_type(target);
}

bool can_stat(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

fs::path destination_of(const fs::path& file, const fs::path& root, const fs::path& sub_folder) {
  return sub_folder /
         (lies_under(file, root) ? file.lexically_relative(root) : file.relative_path());
}

struct RootPlan {
  AktarimKoku root;
  std::vector<std::string> files;
  fs::path sub_folder;
  // The files' sizes, looked at with the walk: nothing later asks the card
  // for them outside a watched call.
  std::map<std::string, std::uint64_t> sizes;
};

std::optional<std::uint64_t> size_in(const RootPlan& plan, const std::string& file) {
  const auto it = plan.sizes.find(file);
  if (it == plan.sizes.end()) return std::nullopt;
  return it->second;
}

// The sub-folder name of every root: the one a running job gave it before,
// else a dated one that the target's look makes free.
struct SubFolderNames {
  std::vector<std::string> given, proposed;
};

SubFolderNames sub_folder_names(const std::vector<RootPlan>& plans, const std::string& label) {
  SubFolderNames names;
  auto registry = transfer_registry().lock();
  const TransferJob* job = registry ? (*registry)->live_job() : nullptr;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const auto last = mhl::root_final_name(plans[i].root.path);
    const std::string name = last ? *last : "kaynak-" + std::to_string(i + 1);
    const std::string base = plans.size() == 1 ? name : std::to_string(i + 1) + "-" + name;
    names.proposed.push_back(label + " " + base);
    std::string given;
    if (job != nullptr) {
      if (auto it = job->folders.find(plans[i].root.path); it != job->folders.end())
        given = it->second;
    }
    names.given.push_back(std::move(given));
  }
  return names;
}

// The names chosen afresh are remembered in the job, so a resume finds them again.
void remember_sub_folders(const std::vector<RootPlan>& plans, const SubFolderNames& names,
                          const std::vector<std::string>& chosen) {
  auto registry = transfer_registry().lock();
  TransferJob* job = registry ? (*registry)->live_job() : nullptr;
  if (job == nullptr) return;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (!names.given[i].empty()) continue;
    job->folders[plans[i].root.path] = chosen[i];
    append_journal_line((*registry)->journal_folder, job->id,
                        satir::Klasor{plans[i].root.path, chosen[i]});
  }
}

std::expected<bool, std::string> check_target(const std::vector<RootPlan>& plans,
                                              const fs::path& target) {
  std::int64_t needed = 0;
  std::uint64_t largest = 0;
  std::vector<std::string> root_paths;
  for (const auto& plan : plans) {
    root_paths.push_back(plan.root.path);
    for (const auto& text : plan.files) {
      const fs::path f(text);
      const auto size = size_in(plan, text);
      if (size) largest = std::max(largest, *size);
      if (!lies_under(f, plan.root.path)) continue;
      if (size && !can_stat(destination_of(f, plan.root.path, plan.sub_folder))) {
        needed += static_cast<std::int64_t>(*size);
      }
    }
  }
  for (const auto& plan : plans) {
    if (lies_under(canonicalize_lenient(plan.sub_folder), canonicalize_lenient(plan.root.path))) {
      TargetFindings inside;
      inside.codes.push_back(kTargetInsideSource);
      return std::unexpected(target_block_reasons(inside));
    }
  }
  // Run on the target's work: a probe left behind there makes no more test files.
  TargetFindings findings =
      probe_target_writable(root_paths, target, needed, "copy", probe_hard_link_support,
                            [work = TargetWork::current()] { return work && work->left_behind(); });
  for (const auto& plan : plans) {
    if (same_device(plan.root.path, target)) {
      findings.codes.push_back(kSameVolume);
      break;
    }
  }
  if (largest > kFatLargestFile) {
    if (const auto type = target_type(target); type && exceeds_fat_limit(*type, largest)) {
      findings.codes.push_back(kFourGibLimit);
    }
  }
  if (!findings.codes.empty()) return std::unexpected(target_block_reasons(findings));
  return !(findings.full_sync_accepted && findings.exclusive_rename_accepted);
}

std::vector<fs::path> volume_roots_of(const std::vector<RootPlan>& plans, const fs::path& target) {
  std::vector<fs::path> roots;
  const auto add = [&](const fs::path& p) {
    if (std::ranges::find(roots, p) == roots.end()) roots.push_back(p);
  };
  for (const auto& plan : plans) add(volume_root_of(plan.root.path));
  add(volume_root_of(target));
  return roots;
}

// What the target held before the copying: the sub-folders' names, whether
// its flushes are weak, the run's volumes and the hash lists already there.
struct PreparedTarget {
  std::vector<std::string> chosen;
  std::expected<bool, std::string> weak = false;
  std::error_code made;
  std::vector<fs::path> volume_roots;
  std::vector<std::map<std::string, std::string>> known;
};

// Looks at (and writes a probe on) the target: run on the target's work.
PreparedTarget prepare_target(std::vector<RootPlan> plans, const fs::path& target,
                              const SubFolderNames& names) {
  TargetWork::Call call;
  PreparedTarget prepared;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    prepared.chosen.push_back(names.given[i].empty() ? free_folder_name(target, names.proposed[i])
                                                     : names.given[i]);
    plans[i].sub_folder = target / prepared.chosen.back();
  }
  // The checks and the volume roots look at the cards too: calls on them.
  std::deque<TargetWork::Call> on_sources;
  for (const auto& plan : plans) on_sources.emplace_back(fs::path(plan.root.path));
  prepared.weak = check_target(plans, target);
  if (!prepared.weak) return prepared;
  fs::create_directories(target, prepared.made);
  if (prepared.made) return prepared;
  prepared.volume_roots = volume_roots_of(plans, target);
  on_sources.clear();
  for (const auto& plan : plans)
    prepared.known.push_back(mhl::read_mhl_hashes(plan.sub_folder / std::string(mhl::kMhlFolder)));
  return prepared;
}

using WrittenManifest = std::expected<mhl::MhlWritten, mhl::MhlWriteError>;

// Writes the next hash-list generation of every sub-folder that got records:
// run on the target's work, it owns what it writes.
std::vector<std::optional<WrittenManifest>> write_manifests_on_target(
    const std::vector<fs::path>& sub_folders, const std::vector<std::string>& comments,
    const std::vector<std::vector<mhl::MhlRecord>>& records, std::uint64_t now) {
  std::vector<std::optional<WrittenManifest>> written(sub_folders.size());
  for (std::size_t i = 0; i < sub_folders.size(); ++i) {
    if (records[i].empty()) continue;
    TargetWork::Call call;
    written[i] = mhl::write_mhl_manifest(
        sub_folders[i], records[i], now, comments[i], {}, "transfer",
        [work = TargetWork::current()] { return !work || !work->left_behind(); });
  }
  return written;
}

// False when the target stopped answering meanwhile (or the user's stop
// left a slow one behind).
bool write_manifests(TargetWatcher& watcher, const std::vector<RootPlan>& plans,
                     const std::vector<std::vector<mhl::MhlRecord>>& records,
                     OffloadResult& result) {
  std::vector<fs::path> sub_folders;
  std::vector<std::string> comments;
  for (const auto& plan : plans) {
    sub_folders.push_back(plan.sub_folder);
    comments.push_back("Corvak offload · " + display_file_name(plan.root.path));
  }
  const auto all_written = watcher.run(
      [sub_folders, comments, records, now = static_cast<std::uint64_t>(wall_seconds())] {
        return write_manifests_on_target(sub_folders, comments, records, now);
      });
  if (!all_written) return false;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (!(*all_written)[i]) continue;
    const WrittenManifest& written = *(*all_written)[i];
    // A file whose hash differs from what the card's own history says is
    // not the file the camera wrote, even though it equals the source now.
    const auto& mismatches = written ? written->failed : written.error().failed;
    for (const auto& m : mismatches) {
      result.basarisiz.push_back({text_of(plans[i].sub_folder / m.path),
                                  "import.detail.mhl_hash_mismatch",
                                  {},
                                  "önceki " + m.recorded + ", şimdi " + m.now});
    }
    if (written) {
      write_log_line(kLogInfo, "offload: ASC MHL yazıldı (" + std::to_string(records[i].size()) +
                                   " dosya) → " + short_display_path(text_of(written->manifest)));
    } else {
      write_log_line(kLogWarning, "offload: ASC MHL yazılamadı: " + written.error().message);
      add_usage_count("veri.mhl_yazilamadi", 1);
      result.eksik.push_back({text_of(plans[i].sub_folder),
                              "import.detail.mhl_write_failed",
                              {},
                              written.error().message});
    }
  }
  return true;
}

// The run ends for a target that does not answer: the job waits for it as
// for a pulled card, or, when the user's stop left a slow one behind, stops.
void end_for_target(const TargetWatcher& watcher, OffloadResult& result) {
  if (watcher.stop_seen()) result.durduruldu = true;
  if (watcher.verdict() == TargetVerdict::Stopped) return;
  const std::string name = display_file_name(watcher.silent_volume());
  result.kopan_hedef = watcher.silent_volume() == watcher.volume_root();
  write_log_line(kLogError, "offload durduruldu: " + name + " birimi yanıt vermiyor");
  result.kopan_birim = name;
  result.yanit_vermiyor = true;
}

// The import view tells taken cards by these lines once the journal is gone.
void record_taken_roots(const std::vector<RootPlan>& plans,
                        const std::vector<std::vector<mhl::MhlRecord>>& records) {
  fs::path data_folder;
  if (auto registry = transfer_registry().lock(); registry && !(*registry)->journal_folder.empty())
    data_folder = (*registry)->journal_folder.parent_path();
  for (std::size_t i = 0; i < plans.size(); ++i)
    if (!records[i].empty())
      record_taken_root(data_folder,
                        {plans[i].root.path, text_of(plans[i].sub_folder), wall_seconds()});
}

std::string joined_labels(const std::vector<RootPlan>& plans) {
  std::string out;
  for (const auto& plan : plans) {
    if (!out.empty()) out += ", ";
    out += location_label(plan.root.path);
  }
  return out;
}

}  // namespace

namespace offload_detail {
void set_file_system_type_for_tests(
    std::function<std::optional<std::string>(const fs::path&)> type) {
  std::lock_guard lock(g_fs_type_mutex);
  g_fs_type_for_tests = std::move(type);
}
}  // namespace offload_detail

nlohmann::ordered_json reclaimable_clip_json(const ReclaimableClip& clip) {
  nlohmann::ordered_json j;
  j["yol"] = clip.yol;
  j["ad"] = clip.ad;
  j["tarih"] = clip.tarih;
  if (clip.sure_ms) j["sure_ms"] = *clip.sure_ms;
  j["boyut"] = clip.boyut;
  if (clip.kopya) j["kopya"] = *clip.kopya;
  return j;
}

nlohmann::ordered_json offload_result_json(const OffloadResult& r) {
  const auto rows = [](const std::vector<DetailRow>& list) {
    auto a = nlohmann::ordered_json::array();
    for (const auto& row : list) a.push_back(detail_row_json(row));
    return a;
  };
  nlohmann::ordered_json j;
  j["kopyalandi"] = r.kopyalandi;
  j["video"] = r.video;
  j["atlandi"] = r.atlandi;
  j["basarisiz"] = rows(r.basarisiz);
  j["durduruldu"] = r.durduruldu;
  j["hedefler"] = r.hedefler;
  j["eksik"] = rows(r.eksik);
  j["kopan_birim"] = r.kopan_birim;
  if (r.yanit_vermiyor) j["yanit_vermiyor"] = true;
  if (r.kopan_hedef) j["kopan_hedef"] = true;
  j["dolan_hedef"] = r.dolan_hedef;
  if (!r.yer_acilabilir.empty()) {
    auto clips = nlohmann::ordered_json::array();
    for (const auto& clip : r.yer_acilabilir) clips.push_back(reclaimable_clip_json(clip));
    j["yer_acilabilir"] = std::move(clips);
  }
  j["zayif_kalicilik"] = r.zayif_kalicilik;
  return j;
}

TransferControl application_transfer_control() {
  return TransferControl{
      // A quit the user confirmed despite the transfer stops it as well: the
      // job is kept for the next start, and the quit never waits for a card.
      .stop_requested =
          [] {
            return transfer_stop_flag().load(std::memory_order_acquire) ||
                   app::quit_confirmed().load(std::memory_order_acquire);
          },
      .paused =
          [] {
            return (makine::pause_bits() &
                    (makine::kPauseAktarma | makine::kPauseRunningTransfer)) != 0;
          },
  };
}

namespace {
std::mutex g_start_gate_mutex;
fs::path g_start_gate;

fs::path start_gate() {
  std::lock_guard lock(g_start_gate_mutex);
  return g_start_gate;
}
}  // namespace

void set_offload_start_gate_for_tests(fs::path gate) {
  std::lock_guard lock(g_start_gate_mutex);
  g_start_gate = std::move(gate);
}

std::expected<OffloadResult, std::string> run_offload(
    const app::App*, const TransferControl& control, const std::vector<AktarimKoku>& roots,
    const std::string& target_text, std::optional<scan::PathChannel::Sender> sender,
    const KaynakOnayi& approval) {
  const fs::path target(target_text);
  OffloadResult result;
  write_log_line(kLogInfo, "offload başladı: " + std::to_string(roots.size()) + " kaynak → " +
                               short_display_path(target_text));
  makine::report_progress(
      makine::ProgressRecord{.current = "", .kind = "offload", .done = 0, .total = 0});

  // The walk and the look at what is only in the cloud read the cards: on a
  // thread watched while they answer, so that a card that hangs before the
  // first file ends the run as one that hangs later does.
  struct Walked {
    std::vector<RootPlan> plans;
    std::vector<DetailRow> eksik;
    std::expected<std::vector<std::string>, std::string> approved;
  };
  auto walked = std::make_shared<Walked>();
  std::vector<fs::path> sources;
  for (const auto& root : roots) sources.emplace_back(root.path);
  const AskedVolumes asked = ask_volumes_while_they_answer(
      sources,
      [walked, roots, approval, gate = start_gate()] {
        runtime::wait_at_test_gate(gate);
        std::vector<std::string> all_files;
        for (const auto& root : roots) {
          RootPlan plan{root, walk_offload_source(root, walked->eksik), {}, {}};
          for (const auto& file : plan.files) {
            struct stat st {};
            if (::stat(file.c_str(), &st) == 0)
              plan.sizes.emplace(file, static_cast<std::uint64_t>(st.st_size));
          }
          all_files.insert(all_files.end(), plan.files.begin(), plan.files.end());
          walked->plans.push_back(std::move(plan));
        }
        walked->approved = find_cloud_only_sources(all_files, approval);
      },
      control.stop_requested);
  if (!asked.answered) {
    if (control.stop_requested && control.stop_requested()) result.durduruldu = true;
    if (asked.silent.empty()) return result;
    const std::string name = display_file_name(asked.silent);
    write_log_line(kLogError, "offload başlatılamadı: " + name + " birimi yanıt vermiyor");
    result.kopan_birim = name;
    result.kopan_hedef = asked.silent == mount_point_of(target);
    result.yanit_vermiyor = true;
    return result;
  }
  std::vector<RootPlan> plans = std::move(walked->plans);
  result.eksik = std::move(walked->eksik);
  auto& approved = walked->approved;
  if (!approved) return std::unexpected(approved.error());
  const std::set<std::string> kept(approved->begin(), approved->end());
  for (auto& plan : plans)
    std::erase_if(plan.files, [&](const std::string& f) { return !kept.contains(f); });
  if (kept.empty() && !approval.atlanan_yollar.empty()) {
    // Nothing left to copy, but what the walk could not take is still news.
    OffloadResult skipped;
    skipped.eksik = std::move(result.eksik);
    return skipped;
  }

  // Stopped while a look at the target is still left waiting: no call is
  // started on it, to be waited for through the stop's grace.
  if (control.stop_requested && control.stop_requested() &&
      volume_has_call_left(mount_point_of(target))) {
    result.durduruldu = true;
    return result;
  }
  // The target is looked at, probed and written on threads of its own: one
  // that stops answering ends the run without holding this thread.
  TargetWatcher watcher(std::make_shared<TargetWork>(target), mount_point_of(target),
                        control.stop_requested, control.paused);
  const SubFolderNames names = sub_folder_names(plans, dated_folder_label());
  auto prepared = watcher.run(
      [plans, target, names]() mutable { return prepare_target(std::move(plans), target, names); });
  if (!prepared) {
    end_for_target(watcher, result);
    return result;
  }
  for (std::size_t i = 0; i < plans.size(); ++i) plans[i].sub_folder = target / prepared->chosen[i];
  remember_sub_folders(plans, names, prepared->chosen);
  if (!prepared->weak) return std::unexpected(prepared->weak.error());
  result.zayif_kalicilik = *prepared->weak;
  if (prepared->made) return std::unexpected(os_error_text(prepared->made.value()));

  const auto& volume_roots = prepared->volume_roots;
  std::uint64_t total = 0;
  for (const auto& plan : plans) total += plan.files.size();
  const auto started = Clock::now();
  journal_set_progress(total);
  write_log_line(kLogInfo, "offload başladı: " + joined_labels(plans) + " → " +
                               location_label(target_text) + " · " + std::to_string(total) +
                               " dosya");
  const std::string target_display = display_file_name(target);
  makine::report_progress(makine::ProgressRecord{
      .current = target_display, .kind = "offload", .done = 0, .total = total});

  auto copy_running = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::vector<mhl::MhlRecord>> records(plans.size());
  OffloadCounters counters;
  bool target_answers = true;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const auto& plan = plans[i];
    const auto& known = prepared->known[i];
    if (!plan.files.empty()) result.hedefler.push_back(text_of(plan.sub_folder));
    std::uint64_t root_bytes = 0;
    for (const auto& f : plan.files) root_bytes += size_in(plan, f).value_or(0);
    auto progress = std::make_shared<TransferRootContext>(
        TransferRootContext{plan.root.path, plan.files.size(), i, plans.size(), root_bytes});
    const OffloadRootContext context{plan.root.path, plan.sub_folder,     target_display,
                                     volume_roots,   volume_roots.back(), total,
                                     progress};
    counters.root_files = counters.root_failures = counters.root_bytes = 0;
    emit_transfer_progress(*progress, 0, 0, 0, std::nullopt);
    const RootEnd end = run_root_files(context, plan.files, known, control, sender, copy_running,
                                       RootOutputs{result, counters, records[i]});
    if (end.kind == RootEnd::Kind::VolumeGone) {
      result.kopan_birim = end.volume;
      result.yanit_vermiyor = end.not_answering;
      result.kopan_hedef = end.at_target;
      target_answers = !(end.at_target && end.not_answering);
    }
    if (end.kind == RootEnd::Kind::TargetFull) result.dolan_hedef = end.volume;
    // Left by the stop: no hash list is started on a target after the grace.
    if (end.left_by_stop) target_answers = false;
    if (end.kind != RootEnd::Kind::AllHandled) break;
  }
  // The catalogue of the copy may stop waiting now: nothing more comes.
  sender.reset();

  // A target that stopped answering gets no hash list now: the files it
  // holds are listed in the generation of the run that goes on with the job.
  if (target_answers) {
    if (write_manifests(watcher, plans, records, result)) {
      record_taken_roots(plans, records);
    } else {
      end_for_target(watcher, result);
    }
  }

  const double seconds =
      std::max(0.001, std::chrono::duration<double>(Clock::now() - started).count());
  const double megabytes = static_cast<double>(counters.run_verified_bytes) / 1e6;
  write_log_line(kLogInfo, "offload bitti: " + std::to_string(result.kopyalandi) + " kopyalandı, " +
                               std::to_string(result.atlandi) + " zaten oradaydı, " +
                               std::to_string(result.basarisiz.size()) + " düştü, " +
                               std::to_string(result.eksik.size()) + " eksik · " +
                               std::to_string(counters.run_verified_bytes / 1000000) + " MB / " +
                               formatted("%.1f", seconds) +
                               " sn = " + formatted("%.0f", megabytes / seconds) + " MB/sn" +
                               (result.durduruldu ? " · durduruldu" : ""));
  return result;
}

std::string dated_folder_label() {
  const std::int64_t seconds = active_transfer_job().value_or(wall_seconds());
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // Without a local date the UTC one will do, proleptic Gregorian.
  if (::localtime_r(&t, &tm) == nullptr) return mhl::mhl_time_text(seconds).substr(0, 10);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return text;
}

std::optional<std::string> offload_target_file_system_type(const fs::path& target) {
  return target_type(target);
}

std::string free_folder_name(const fs::path& folder, const std::string& name) {
  if (!can_stat(folder / name)) return name;
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = name + " (" + std::to_string(n) + ")";
    if (!can_stat(folder / candidate)) return candidate;
  }
}

std::string location_label(const std::string& path) {
  std::string_view text = path;
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  const fs::path stripped{std::string(text)};
  // A card is named by its volume: "A001/DCIM" for /media/<user>/A001/DCIM.
  if (const auto volume = volumes_root_of_path(stripped);
      volume && *volume != stripped.root_path()) {
    return utf8_lossy(stripped.lexically_relative(volume->parent_path()).generic_string());
  }
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at <= text.size();) {
    const auto slash = text.find('/', at);
    const auto end = slash == std::string_view::npos ? text.size() : slash;
    if (end > at) pieces.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (pieces.empty()) return "";
  if (pieces.size() == 1) return utf8_lossy(pieces.back());
  return utf8_lossy(std::string(pieces[pieces.size() - 2]) + "/" + std::string(pieces.back()));
}

}  // namespace corvak::transfer
