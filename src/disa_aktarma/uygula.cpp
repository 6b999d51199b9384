#include "disa_aktarma/uygula.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "app/app.h"
#include "app/dispatcher.h"
#include "app/exit_flags.h"
#include "app/panic_hook.h"
#include "app/run_markers.h"
#include "db/file_rows.h"
#include "disa_aktarma/delivery.h"
#include "disa_aktarma/delivery_record.h"
#include "disa_aktarma/export_result.h"
#include "disa_aktarma/export_start.h"
#include "disa_aktarma/is_sonu.h"
#include "disa_aktarma/plan.h"
#include "disa_aktarma/run_bookkeeping.h"
#include "disa_aktarma/source_check.h"
#include "guc/keep_awake.h"
#include "guc/window_progress.h"
#include "karma/karma.h"
#include "makine/coverage.h"
#include "makine/engines.h"
#include "makine/job_table.h"
#include "makine/progress.h"
#include "makine/snapshot.h"
#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "runtime/clock.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/path_order.h"
#include "runtime/test_gate.h"
#include "runtime/text.h"
#include "runtime/usage_counts.h"
#include "scan/read_ahead.h"
#include "transfer/cleanup.h"
#include "transfer/dual_copy.h"
#include "transfer/export_file_ops.h"
#include "transfer/job_end_notice.h"
#include "transfer/registry.h"
#include "transfer/resume.h"
#include "transfer/run.h"
#include "transfer/target_checks.h"
#include "transfer/target_work.h"
#include "transfer/verified_copy.h"
#include "transfer/volume_identity.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

std::string queue_label(const std::string& dest) {
  const fs::path p(dest);
  for (auto it = p.end(); it != p.begin();) {
    --it;
    if (!it->empty() && *it != "/" && *it != "." && *it != "..") return text_of(*it);
  }
  return dest;
}

// "/" for the start-up disk, else the removable volume's root.
std::string volumes_prefix_of(const fs::path& path) {
  if (auto root = volumes_root_of_path(path)) return text_of(*root);
  return "/";
}

void set_run_extra(const transfer::TransferRun& run, const std::string& key, const json& value) {
  auto registry = transfer::transfer_registry().lock();
  if (registry) transfer::journal_set_extra(**registry, run.id(), key, value);
}

// The job row's text: where the export goes from and to.
void set_job_detail_text(std::uint64_t row_id, const std::string& text) {
  bool changed = false;
  if (auto machine = makine::machine_state().lock()) {
    for (auto& row : (**machine).jobs) {
      if (row.id != row_id || row.ad == text) continue;
      row.ad = text;
      changed = true;
    }
  }
  if (changed) makine::emit_machine_state(true);
}

// Whether the run has a hash record the earlier runs' lack: a file
// delivered anew, or found in place with another hash.
bool adds_hash_records(const std::vector<AktarmaSayaci>& earlier, const AktarmaSayaci& run) {
  std::set<std::tuple<bool, std::string, std::string>> known;
  for (const auto& t : earlier) {
    for (const auto& k : t.mhl_kayitlari) known.emplace(false, k.yol, k.karma);
    for (const auto& k : t.yedek_mhl) known.emplace(true, k.yol, k.karma);
  }
  const auto adds = [&](bool backup, const std::vector<Kayit>& records) {
    return std::ranges::any_of(records, [&](const Kayit& k) {
      return !known.contains({backup, k.yol, k.karma});
    });
  };
  return adds(false, run.mhl_kayitlari) || adds(true, run.yedek_mhl);
}

std::mutex g_gate_mutex;
fs::path g_gates[2];  // by ExportGate

void wait_at_gate(ExportGate which) {
  fs::path gate;
  {
    std::lock_guard lock(g_gate_mutex);
    gate = g_gates[static_cast<int>(which)];
  }
  runtime::wait_at_test_gate(gate);
}

class ExportJob {
 public:
  ExportJob(const app::App* app, std::shared_ptr<app::AppState> state, ExportJobInput input)
      : app_(app), state_(std::move(state)), in_(std::move(input)) {}

  std::expected<ojson, std::string> run() {
    json args = export_job_args(in_.ids, in_.rules, in_.dest, in_.dest2, in_.profile);
    if (in_.kaynak_onayi) transfer::source_approval_into_args(*in_.kaynak_onayi, args);
    std::optional<std::string> registered =
        transfer::register_transfer_job("export_apply", args, in_.dest, {}, in_.dest);
    if (in_.baglam && registered) {
      if (auto registry = transfer::transfer_registry().lock())
        transfer::journal_set_extra(**registry, *registered, std::string(kContextExtra),
                                    *in_.baglam);
    }
    auto turn = transfer::wait_transfer_turn(
        transfer::transfer_running_flag(), transfer::transfer_stop_flag(),
        makine::JobKind::DisaAktarma, queue_label(in_.dest), 0);
    if (!turn) {
      transfer::release_transfer_job(registered);
      return std::unexpected(turn.error());
    }
    std::expected<ojson, std::string> answer;
    {
      t0_ = Clock::now();
      (void)app::write_running_marker("export");
      WindowProgressHold progress_hold(makine::main_window_progress());
      KeepAwakeHold awake;
      transfer::TransferRun run =
          transfer::begin_transfer_job(app_, "export_apply", args, in_.dest);
      answer = body(run, turn->row_id());
    }
    turn->end();
    transfer::release_transfer_job(registered);
    return answer;
  }

 private:
  bool stop_requested() const {
    const bool stop = transfer::transfer_stop_flag().load(std::memory_order_acquire) ||
                      state_->stopping.load(std::memory_order_acquire);
    if (stop) {
      std::int64_t none = 0;
      stop_seen_.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    }
    return stop;
  }
  // When the stop was first seen; none before.
  std::optional<Clock::time_point> stop_seen() const {
    const std::int64_t at = stop_seen_.load();
    if (at == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(at));
  }
  std::uint64_t elapsed_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0_).count());
  }

  std::expected<ojson, std::string> body(transfer::TransferRun& run, std::uint64_t row_id) {
    if (!in_.baglam) {
      in_.baglam = transfer::journal_get_extra(run.id(), std::string(kContextExtra));
    } else {
      set_run_extra(run, std::string(kContextExtra), *in_.baglam);
    }
    if (in_.dest2 && !trim_white(*in_.dest2).empty() && in_.rules.mode != "move" &&
        in_.rules.mode != "link")
      backup_ = *in_.dest2;
    // A backup that does not answer now is dropped for this run: the files
    // go to the target alone, and the export waits for nothing of it.
    if (backup_) {
      const fs::path point = mount_point_of(*backup_);
      if (point != "/") {
        const std::optional<bool> answers = volume_answers_promptly(point, job_stop());
        if (!answers) return stopped_before_start(run, row_id);
        if (!*answers) lose_backup(point);
      }
    }

    // A target that does not answer now is neither planned against nor
    // looked at again: the job waits for it as for an unplugged one.
    const std::optional<std::optional<std::string>> silent_dest = silent_target();
    if (!silent_dest) return stopped_before_start(run, row_id);
    if (const auto& silent = *silent_dest) {
      if (stop_requested()) return stopped_before_start(run, row_id);
      write_log_line(kLogError, fill_in("dışa aktarma başlamadı: {} birimi {}", *silent,
                                        std::string(scan::kNotAnswering)));
      AktarmaSayaci waiting;
      waiting.kopan_birim = *silent;
      waiting.yanit_vermiyor = true;
      return finish(run, row_id, waiting);
    }
    // Nor is a card of the clips that does not answer now: the plan's looks
    // at the clips and their side files would wait in the kernel.
    const std::vector<fs::path> source_points = source_mount_points();
    const std::optional<std::optional<SilentVolume>> silent_card = silent_source(source_points);
    if (!silent_card) return stopped_before_start(run, row_id);
    if (const auto& silent = *silent_card) {
      if (stop_requested()) return stopped_before_start(run, row_id);
      write_log_line(kLogError, fill_in("dışa aktarma başlamadı: {} birimi {}", silent->name,
                                        std::string(scan::kNotAnswering)));
      transfer::journal_job_volumes(
          run.id(), {mount_point_of(in_.dest).native(), silent->mount_point.native()});
      AktarmaSayaci waiting;
      waiting.kopan_birim = silent->name;
      waiting.yanit_vermiyor = true;
      return finish(run, row_id, waiting);
    }
    // A stop during the prompt looks: the start's checks and probes are not begun.
    if (stop_requested()) return stopped_before_start(run, row_id);
    auto start = start_watched(run, row_id, source_points);
    if (!start) return std::move(start).error();
    if (!start->prepared) return std::unexpected(start->prepared.error());
    p_ = std::move(*start->prepared);
    if (start->plan_built) {
      if (auto value = export_plan_json(p_.plan.plan, p_.plan.klasorler))
        set_run_extra(run, std::string(kPlanExtra), *value);
    }
    start_secs_ = wall_seconds();

    std::optional<AktarmaSayaci> loop_tally;
    if (start->failed) {
      auto replaced = after_start_error(run, start->failed->text);
      if (!replaced) return std::unexpected(start->failed->text);
      start_error_ = start->failed->text;
      loop_tally = std::move(*replaced);
    } else {
      if (start->swept != 0)
        write_log_line(kLogInfo, fill_in("{} yarım kalmış kopya temizlendi", start->swept));
      loop_tally = deliver(run, row_id);
    }
    return finish(run, row_id, *loop_tally);
  }

  // The start on a thread watched while the target, the backup and the
  // clips' cards answer. One that stops answering meanwhile leaves the start
  // behind, and the job waits for it half-done as when it hung before the
  // start; so does a stop while one does not answer, and a stop while all
  // answer ends the job. Either way the error is the job's answer.
  std::expected<StartOutcome, std::expected<ojson, std::string>> start_watched(
      transfer::TransferRun& run, std::uint64_t row_id,
      const std::vector<fs::path>& source_points) {
    StartJournal journal;
    if (auto stored = transfer::journal_get_extra(run.id(), std::string(kPlanExtra))) {
      if (auto read = read_export_plan_json(*stored)) journal.stored_plan = std::move(*read);
    }
    journal.hash_lists_written =
        transfer::journal_get_extra(run.id(), std::string(kHashListsExtra)).has_value();
    for (const auto& value : transfer::job_journal_values(run.id()))
      if (auto tally = read_aktarma_sayaci(value)) journal.earlier.push_back(std::move(*tally));

    std::vector<fs::path> volumes{fs::path(in_.dest)};
    if (backup_) volumes.emplace_back(*backup_);
    volumes.insert(volumes.end(), source_points.begin(), source_points.end());
    auto outcome = std::make_shared<StartOutcome>();
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto chosen = std::make_shared<ChosenPlan>();
    const AskedVolumes asked = ask_volumes_while_they_answer(
        volumes,
        [outcome, abandoned, chosen, state = state_, in = in_, backup = backup_,
         journal = std::move(journal)] {
          wait_at_gate(ExportGate::Start);
          *outcome = run_export_start(
              state, in, backup, journal,
              [abandoned] { return abandoned->load(std::memory_order_acquire); },
              [chosen](const IsPlani& plan) {
                std::lock_guard lock(chosen->mutex);
                chosen->plan = plan;
              });
        },
        [this] { return stop_requested(); });
    if (asked.answered) return std::move(*outcome);
    abandoned->store(true, std::memory_order_release);
    // The start may have been left in a mkdir of the plan's folders that
    // comes back later: the plan is the job's, so a later run (or the
    // start again without the backup) delivers into the folder it named.
    {
      std::lock_guard lock(chosen->mutex);
      if (chosen->plan)
        if (auto value = export_plan_json(chosen->plan->plan, chosen->plan->klasorler))
          set_run_extra(run, std::string(kPlanExtra), *value);
    }
    // The backup that stopped answering under the start is gone for this
    // run; the start is made again without it.
    if (backup_ && !asked.silent.empty() && asked.silent == mount_point_of(*backup_)) {
      lose_backup(asked.silent);
      return start_watched(run, row_id, source_points);
    }
    AktarmaSayaci left;
    if (asked.silent.empty()) {
      write_log_line(kLogInfo, "dışa aktarma başlarken durduruldu");
      left.durduruldu = true;
      return std::unexpected(end_before_start(run, row_id, left));
    }
    const std::string name = display_file_name(asked.silent);
    write_log_line(kLogError, fill_in("dışa aktarma başlatılamadı: {} birimi {}", name,
                                      std::string(scan::kNotAnswering)));
    const fs::path target_point = mount_point_of(in_.dest);
    if (asked.silent != target_point)
      transfer::journal_job_volumes(run.id(), {target_point.native(), asked.silent.native()});
    left.kopan_birim = name;
    left.yanit_vermiyor = true;
    left.durduruldu = stop_requested();
    return std::unexpected(end_before_start(run, row_id, left));
  }

  // The job's stop, for the looks that may wait on a volume.
  std::function<bool()> job_stop() const {
    return [this] { return stop_requested(); };
  }

  // The name of the target's volume when it does not answer a prompt look,
  // by the mount table alone. None: the stop came during the look.
  std::optional<std::optional<std::string>> silent_target() const {
    const fs::path point = mount_point_of(in_.dest);
    if (point == "/") return std::optional<std::string>{};
    const std::optional<bool> answers = volume_answers_promptly(point, job_stop());
    if (!answers) return std::nullopt;
    if (!*answers) return std::optional<std::string>{display_file_name(point)};
    return std::optional<std::string>{};
  }

  // A new plan the start hands over before it makes any folder.
  struct ChosenPlan {
    std::mutex mutex;
    std::optional<IsPlani> plan;
  };

  struct SilentVolume {
    std::string name;
    fs::path mount_point;
  };
  // The mount points of the volumes holding the clips but the start-up
  // disk's, by the catalogue's paths and the mount table alone.
  std::vector<fs::path> source_mount_points() const {
    std::vector<std::string> paths;
    {
      auto held = lock_catalogue(*state_);
      if (!held) return {};
      auto rows = load_export_rows(**held, in_.ids);
      if (!rows) return {};
      paths = export_row_paths(*rows);
    }
    const auto mounts = read_mounts();
    std::vector<fs::path> points;
    std::set<fs::path> folders;
    for (const auto& path : paths) {
      if (!folders.insert(fs::path(path).parent_path()).second) continue;
      const fs::path point = mount_point_holding(path, mounts);
      if (point.empty() || point == "/" || std::ranges::find(points, point) != points.end())
        continue;
      points.push_back(point);
    }
    return points;
  }

  // The first of those volumes that does not answer a prompt look. None:
  // the stop came during a look.
  std::optional<std::optional<SilentVolume>> silent_source(
      const std::vector<fs::path>& points) const {
    for (const auto& point : points) {
      const std::optional<bool> answers = volume_answers_promptly(point, job_stop());
      if (!answers) return std::nullopt;
      if (!*answers)
        return std::optional<SilentVolume>{SilentVolume{display_file_name(point), point}};
    }
    return std::optional<SilentVolume>{};
  }

  // The user's stop came while the prompt looks waited: it is the verdict,
  // whatever the looks found afterwards.
  std::expected<ojson, std::string> stopped_before_start(transfer::TransferRun& run,
                                                         std::uint64_t row_id) {
    write_log_line(kLogInfo, "dışa aktarma başlarken durduruldu");
    AktarmaSayaci left;
    left.durduruldu = true;
    return end_before_start(run, row_id, left);
  }

  void lose_backup(const fs::path& point) {
    backup_lost_ =
        fill_in("{} birimi {}", display_file_name(point), std::string(scan::kNotAnswering));
    write_log_line(kLogWarning,
                   fill_in("yedek {}: kalan dosyalar yalnız asıl hedefe yazılıyor", *backup_lost_));
    backup_.reset();
  }

  // None: the start error is the answer and nothing else happens. A tally:
  // the job ends through the normal end with it.
  std::optional<AktarmaSayaci> after_start_error(transfer::TransferRun& run,
                                                 const std::string& error) {
    if (p_.earlier.empty()) return std::nullopt;
    std::vector<transfer::Birim> volumes;
    if (auto registry = transfer::transfer_registry().lock())
      if (const auto* job = (*registry)->find(run.id())) volumes = job->volumes;
    const AktarmaSayaci& last = p_.earlier.back();
    for (const auto& b : volumes) {
      if (transfer::transfer_path_available(b.yol)) continue;
      const std::string name = b.ad.empty() ? b.yol : b.ad;
      write_log_line(kLogInfo,
                     fill_in("dışa aktarma sürdürülemedi, {} takılı değil: iş bekliyor", name));
      const AktarmaSayaci merged = merge_delivery_tallies(
          std::vector<AktarmaSayaci>(p_.earlier.begin(), p_.earlier.end() - 1), last, p_.planned);
      transfer::finish_transfer_job(run, name, files_at_target(merged));
      return std::nullopt;
    }
    write_log_line(kLogWarning,
                   fill_in("sürdürülen dışa aktarma başlayamadı, iş bırakıldı: {}", error));
    AktarmaSayaci rebuilt;
    for (const auto& t : p_.earlier)
      for (std::int64_t id : t.eksik_klipler)
        if (std::ranges::find(rebuilt.eksik_klipler, id) == rebuilt.eksik_klipler.end())
          rebuilt.eksik_klipler.push_back(id);
    rebuilt.failed = last.failed;
    rebuilt.hatali_dosyalar = last.hatali_dosyalar;
    rebuilt.yedek_hata = last.yedek_hata;
    rebuilt.yan_dosya_hatasi = last.yan_dosya_hatasi;
    rebuilt.yedek_yazildi = last.yedek_yazildi;
    rebuilt.yedek_basarisiz = last.yedek_basarisiz;
    rebuilt.yol_yazilamadi = last.yol_yazilamadi;
    rebuilt.yedek_koptu = last.yedek_koptu;
    rebuilt.durduruldu = true;
    return rebuilt;
  }

  AktarmaSayaci deliver(transfer::TransferRun& run, std::uint64_t row_id) {
    const Plan& plan = p_.plan.plan;
    state_->user_jobs_running.fetch_add(1, std::memory_order_acq_rel);
    const std::vector<fs::path>& roots = p_.volume_roots;
    std::vector<std::string> root_texts;
    for (const auto& r : roots) root_texts.push_back(r.native());
    transfer::journal_job_volumes(run.id(), root_texts);
    const std::optional<fs::path> backup_volume = p_.backup_volume;
    transfer::journal_set_progress(plan.items.size());
    std::string source_label;
    if (!p_.source_folders.empty()) {
      source_label = volumes_prefix_of(p_.source_folders.front());
      if (p_.source_folders.size() >= 2)
        source_label = fill_in("{} +{}", source_label, p_.source_folders.size() - 1);
    }
    set_run_extra(run, std::string(kSourceLabelExtra), source_label);
    const std::string target_label = volumes_prefix_of(in_.dest);
    set_job_detail_text(row_id, fill_in("{} → {}", source_label, target_label));
    char gb[32];
    std::snprintf(gb, sizeof gb, "%.1f", static_cast<double>(p_.planned_bytes) / 1e9);
    write_log_line(kLogInfo, fill_in("dışa aktarma {}: {} → {} · {} dosya · {} GB",
                                     p_.resumed ? "sürdürülüyor" : "başladı", source_label,
                                     target_label, plan.items.size(), std::string(gb)));
    makine::set_machine_job_progress(0, p_.planned_bytes);
    const std::uint64_t n = plan.items.size();
    makine::report_progress(const_cast<app::App*>(app_),
                            {.current = "", .kind = "export", .done = 0, .total = n});

    DeliveryContext ctx;
    ctx.job_id = run.id();
    ctx.mode = in_.rules.mode;
    ctx.target_root = p_.target_root;
    ctx.backup_root = p_.backup_root;
    ctx.is_move = in_.rules.mode == "move";
    ctx.stop_requested = [this] { return stop_requested(); };
    // By the mount table alone: a stat of a card's root that hangs waits
    // without bound, before every file.
    ctx.removed_volume = [roots]() -> std::optional<std::string> {
      for (const auto& r : roots)
        if (!is_mount_point_by_table(r)) return display_file_name(r);
      return std::nullopt;
    };
    ctx.full_volume = [](const fs::path& path, std::uint64_t bytes) -> std::optional<std::string> {
      const auto free = free_space_at(path);
      if (!free || *free >= std::max<std::uint64_t>(bytes, 1)) return std::nullopt;
      return display_file_name(volume_root_of(path));
    };
    ctx.backup_gone = [backup_volume] {
      return backup_volume && !is_mount_point_by_table(*backup_volume);
    };
    ctx.update_catalogue_path = [this](std::int64_t id, const std::string& path,
                                       const std::string& name) -> std::optional<std::string> {
      auto held = lock_catalogue(*state_);
      if (!held) return held.error();
      if (auto done = db::rename_file_path(**held, id, path, name); !done)
        return done.error().message;
      return std::nullopt;
    };
    use_verified_file_ops(ctx);
    ctx.progress = [this, n](std::uint64_t i, const std::string& current) {
      makine::report_progress(const_cast<app::App*>(app_),
                              {.current = current, .kind = "export", .done = i, .total = n});
      const std::uint64_t at = i < p_.offsets.size() ? p_.offsets[i] : p_.planned_bytes;
      makine::set_machine_job_progress(at, p_.planned_bytes);
    };
    const auto earlier_maps = index_earlier_hash_records(p_.earlier);
    AktarmaSayaci tally = deliver_export_files(plan.items, ctx, earlier_maps);
    state_->user_jobs_running.fetch_sub(1, std::memory_order_acq_rel);
    if (backup_lost_) {
      // Booked as the loop books a backup that went away: no file of this
      // run was written to it.
      tally.yedek_koptu = true;
      if (!tally.yedek_hata) tally.yedek_hata = *backup_lost_;
      tally.yedek_basarisiz += tally.manifest.size() + tally.atlananlar.size();
    }
    return tally;
  }

  // A start left behind: nothing was delivered and the plan may not be
  // known, so nothing is written on the targets. A volume that stopped
  // answering leaves the job waiting for it, and the quit parks it, as at any
  // other moment; the user's stop ends it.
  std::expected<ojson, std::string> end_before_start(transfer::TransferRun& run,
                                                     std::uint64_t row_id,
                                                     const AktarmaSayaci& left) {
    if (left.kopan_birim || app::exports_quitting().load(std::memory_order_acquire))
      return finish(run, row_id, left);
    transfer::finish_transfer_job(run, std::nullopt, 0);
    transfer::transfer_running_flag().store(false, std::memory_order_release);
    makine::remove_job_row(row_id);
    makine::wake_analysis_workers();
    const ExportResult result = build_export_result(left, {}, elapsed_ms(), std::nullopt);
    emit_export_end(app_, result, in_.baglam.value_or(json(nullptr)), in_.dest, fs::path(in_.dest),
                    "birakildi");
    return export_result_json(result);
  }

  enum class HalfDone { Waiting, Parked };

  // The job stays in the journal: it goes on when its volume is back or
  // answers again (Waiting), or at the next start (Parked).
  std::expected<ojson, std::string> end_half_done(transfer::TransferRun& run,
                                                  const AktarmaSayaci& loop_tally,
                                                  const AktarmaSayaci& merged, HalfDone how) {
    if (!start_error_) {
      if (auto value = aktarma_sayaci_json(loop_tally))
        transfer::journal_store_value(run.id(), *value);
    }
    const std::uint64_t at_target = files_at_target(merged);
    if (how == HalfDone::Waiting) {
      write_log_line(
          kLogInfo,
          fill_in("Dışa aktarma yarıda kaldı: {} dosya hedefte, iş disk takılınca sürecek",
                  at_target));
      transfer::finish_transfer_job(run, merged.kopan_birim, at_target);
      add_usage_count("disa.yarida", 1);
    } else {
      write_log_line(kLogInfo,
                     fill_in("Dışa aktarma çıkışla kesildi: {} dosya hedefte, iş açılışta sürecek",
                             at_target));
      transfer::park_transfer_job(run);
    }
    transfer::transfer_running_flag().store(false, std::memory_order_release);
    makine::wake_analysis_workers();
    return export_result_json(build_export_result(merged, {}, elapsed_ms(), std::nullopt));
  }

  // The end's writes on the target and the backup run on threads watched as
  // the loop's are, so a volume that stops answering after the last file
  // holds the job no longer than the stall limit, and a stop no longer than
  // its grace. After the user's stop the end's writes get what is left of
  // that grace and no more: a target that hangs is then not waited for (nor
  // blamed, the stop came first), and the writes finish by themselves.
  std::function<transfer::TargetVerdict(const fs::path&, ExportEndContext::EndWrite)> end_writes(
      std::map<fs::path, std::unique_ptr<transfer::TargetWatcher>>& watchers) {
    return [this, &watchers](const fs::path& on, ExportEndContext::EndWrite write) {
      // A volume with a call still hanging is not asked again; after the
      // user's stop the watcher's grace decides, as the stop came first.
      if (!stop_requested() && on_stuck_volume(on)) return transfer::TargetVerdict::NotAnswering;
      const fs::path point = mount_point_of(on);
      auto& watcher = watchers[point];
      if (!watcher) {
        watcher = std::make_unique<transfer::TargetWatcher>(
            std::make_shared<transfer::TargetWork>(on), point, [this] { return stop_requested(); },
            std::function<bool()>{});
        // The stop's grace is the job's: counted from the stop, so a target
        // left hanging by the loop adds no second grace to the answer.
        if (stop_requested()) watcher->stop_seen_at(*stop_seen());
      }
      const bool done = watcher
                            ->run([write = std::move(write),
                                   still_wanted = watcher->work()->still_wanted_test()] {
                              transfer::TargetWork::Call call;
                              write(still_wanted);
                              return true;
                            })
                            .has_value();
      return done ? transfer::TargetVerdict::Working : watcher->verdict();
    };
  }

  std::expected<ojson, std::string> finish(transfer::TransferRun& run, std::uint64_t row_id,
                                           const AktarmaSayaci& loop_tally) {
    const Plan& plan = p_.plan.plan;
    AktarmaSayaci merged = merge_delivery_tallies(p_.earlier, loop_tally, p_.planned);
    const bool quitting = app::exports_quitting().load(std::memory_order_acquire);
    if (merged.kopan_birim) return end_half_done(run, loop_tally, merged, HalfDone::Waiting);
    if (merged.durduruldu && quitting)
      return end_half_done(run, loop_tally, merged, HalfDone::Parked);
    if (merged.durduruldu && !start_error_) {
      if (auto value = aktarma_sayaci_json(loop_tally))
        transfer::journal_store_value(run.id(), *value);
    }
    const std::uint64_t at_target = files_at_target(merged);

    ExportEndContext c;
    c.target_root = p_.target_root;
    c.mode = in_.rules.mode;
    c.ledger_folder = ledger_folder_path();
    c.row_lookup = [this](const std::vector<std::int64_t>& ids) {
      return clip_delivery_details(*state_, ids);
    };
    c.catalogue_record = [this](const AktarmaSayaci& t) -> CatalogueRecordAnswer {
      auto held = lock_catalogue(*state_);
      if (!held) return {held.error(), {}};
      const DeliveryRecordInput input{in_.profile.value_or(in_.rules.prefix),
                                      text_of(p_.target_root), in_.rules.mode, p_.plan.klasorler};
      return record_export_delivery(**held, input, t, wall_seconds());
    };
    c.backup_root = p_.backup_root;
    c.start_time = transfer::active_transfer_job().value_or(start_secs_);
    c.project_folder_given = !plan.proje_klasoru.empty();
    // A run that only found its files in place has nothing to add to the hash
    // lists an earlier run of the job wrote.
    c.hash_lists_written = p_.hash_lists_written && !adds_hash_records(p_.earlier, loop_tally);
    c.resumed = !p_.earlier.empty();
    wait_at_gate(ExportGate::End);
    std::map<fs::path, std::unique_ptr<transfer::TargetWatcher>> watchers;
    c.on_target = end_writes(watchers);
    TargetEnd target_end = export_target_end(c, merged);
    if (target_end.left_behind != transfer::TargetVerdict::Working) {
      if (target_end.hash_lists_written) set_run_extra(run, std::string(kHashListsExtra), true);
      if (target_end.left_behind == transfer::TargetVerdict::NotAnswering) {
        const std::string name = display_file_name(mount_point_of(p_.target_root));
        write_log_line(kLogError, fill_in("dışa aktarma sonu yazılamadı: {} birimi {}", name,
                                          std::string(scan::kNotAnswering)));
        AktarmaSayaci waiting = loop_tally;
        waiting.kopan_birim = merged.kopan_birim = name;
        waiting.yanit_vermiyor = merged.yanit_vermiyor = true;
        return end_half_done(run, waiting, merged, HalfDone::Waiting);
      }
      if (quitting) return end_half_done(run, loop_tally, merged, HalfDone::Parked);
      // The user's stop left a slow target's (or backup's) last writes to
      // finish by themselves.
      merged.durduruldu = true;
    }
    std::optional<ExportJobEnd> job_end = std::move(target_end.end);
    export_library_end(c, merged, *job_end);
    std::vector<std::string> emptied;
    if (in_.rules.mode == "move")
      emptied = find_emptied_source_folders(plan.items, [this] { return stop_requested(); });
    write_log_line(
        kLogInfo,
        fill_in(
            "Dışa aktarma: {} taşındı ({} yeniden adlandırma), {} doğrulandı, {} hata, {} atlandı, "
            "ek klasörlere {} bağlantı + {} kopya",
            merged.moved, merged.renamed, merged.verified, merged.failed, merged.skipped,
            merged.ek_baglanan, merged.ek_kopyalanan));
    if (merged.failed != 0)
      write_log_line(kLogError, fill_in("{} dosya aktarılamadı.", merged.failed));
    const ExportResult result =
        build_export_result(merged, std::move(emptied), elapsed_ms(), job_end);
    count_export_measures(result);
    transfer::notify_job_end(transfer::job_end_services(state_.get()),
                             transfer::JobEnd{.is_offload = false,
                                              .target = end_notice_target_name(p_.target_root),
                                              .count = merged.moved,
                                              .failures = merged.failed,
                                              .full_target = merged.dolan_hedef,
                                              .stopped = merged.durduruldu,
                                              .elapsed_ms = elapsed_ms()});
    transfer::finish_transfer_job(run, std::nullopt, at_target);
    transfer::transfer_running_flag().store(false, std::memory_order_release);
    makine::remove_job_row(row_id);
    makine::wake_analysis_workers();
    const std::string durum =
        !merged.durduruldu && !merged.dolan_hedef ? "tamamlandi" : "birakildi";
    emit_export_end(app_, result, in_.baglam.value_or(json(nullptr)), in_.dest, p_.target_root,
                    durum);
    if (start_error_) return std::unexpected(*start_error_);
    return export_result_json(result);
  }

  const app::App* app_;
  std::shared_ptr<app::AppState> state_;
  ExportJobInput in_;
  std::optional<std::string> backup_;
  // Why the backup was dropped before the loop ("… yanıt vermiyor").
  std::optional<std::string> backup_lost_;
  Prepared p_;
  Clock::time_point t0_;
  mutable std::atomic<std::int64_t> stop_seen_{0};  // the steady clock's count, 0: none
  std::int64_t start_secs_ = 0;
  std::optional<std::string> start_error_;
};

}  // namespace

std::expected<ojson, std::string> start_export_apply(const app::App* app, ExportJobInput input) {
  auto state = app ? app->try_state() : nullptr;
  if (!state) return std::unexpected(app::state_missing_text("export_apply"));
  std::optional<std::expected<ojson, std::string>> result;
  app::run_catching_panic([&] { result.emplace(ExportJob(app, state, std::move(input)).run()); });
  if (!result) return std::unexpected("command export_apply failed inside");
  return std::move(*result);
}

void set_export_gate_for_tests(ExportGate which, fs::path gate) {
  std::lock_guard lock(g_gate_mutex);
  g_gates[static_cast<int>(which)] = std::move(gate);
}

std::expected<ExportJobInput, std::string> export_input_from_args(const json& args) {
  ExportJobInput in;
  try {
    in.ids = args.at("ids").get<std::vector<std::int64_t>>();
    auto rules = read_export_rules(args.at("rules"));
    if (!rules) return std::unexpected("rules: " + rules.error());
    in.rules = std::move(*rules);
    in.dest = args.at("dest").get<std::string>();
    if (auto it = args.find("dest2"); it != args.end() && it->is_string())
      in.dest2 = it->get<std::string>();
    if (auto it = args.find("profile"); it != args.end() && it->is_string())
      in.profile = it->get<std::string>();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (auto it = args.find("kaynak_onayi"); it != args.end()) {
    auto approval = transfer::read_source_approval(*it);
    if (!approval) return std::unexpected("kaynak_onayi: " + approval.error());
    in.kaynak_onayi = *approval;
  }
  return in;
}

}  // namespace corvak::disa_aktarma

// Declared by transfer/ (a resumed export starts here), defined beside the export.
std::expected<nlohmann::json, std::string> corvak::transfer::restart_export_apply(
    const app::App* app, const nlohmann::json& args) {
  auto input = disa_aktarma::export_input_from_args(args);
  if (!input) return std::unexpected(input.error());
  auto result = disa_aktarma::start_export_apply(app, std::move(*input));
  if (!result) return std::unexpected(result.error());
  return nlohmann::json(*result);
}
