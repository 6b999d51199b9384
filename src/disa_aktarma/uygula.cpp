#include "disa_aktarma/uygula.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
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

std::string findings_text(const transfer::TargetFindings& f) {
  std::string out;
  for (std::uint8_t code : f.codes) {
    if (!out.empty()) out += ", ";
    out += block_code_name(code);
  }
  return out;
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

struct StartError {
  std::string text;
};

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

std::mutex g_end_gate_mutex;
fs::path g_end_gate;

void wait_at_end_gate() {
  fs::path gate;
  {
    std::lock_guard lock(g_end_gate_mutex);
    gate = g_end_gate;
  }
  if (gate.empty()) return;
  std::error_code ec;
  std::ofstream(fs::path(gate.native() + ".reached")).put('\n');
  for (const auto until = Clock::now() + std::chrono::minutes(1);
       fs::exists(gate, ec) && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// What the job has found out before the loop runs.
struct Prepared {
  IsPlani plan;
  bool resumed = false;
  fs::path target_root;
  std::optional<fs::path> backup_root;
  std::vector<fs::path> source_folders;
  std::vector<AktarmaSayaci> earlier;
  PlannedSizes planned;
  std::vector<std::uint64_t> offsets;
  std::uint64_t planned_bytes = 0;
  bool hash_lists_written = false;
};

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
    return transfer::transfer_stop_flag().load(std::memory_order_acquire) ||
           state_->stopping.load(std::memory_order_acquire);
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

    // A target that does not answer now is neither planned against nor
    // looked at again: the job waits for it as for an unplugged one.
    if (auto silent = silent_target()) {
      write_log_line(kLogError, fill_in("dışa aktarma başlamadı: {} birimi {}", *silent,
                                        std::string(scan::kNotAnswering)));
      AktarmaSayaci waiting;
      waiting.kopan_birim = *silent;
      waiting.yanit_vermiyor = true;
      return finish(run, row_id, waiting);
    }
    // Nor is a card of the clips that does not answer now: the plan's looks
    // at the clips and their side files would wait in the kernel.
    if (auto silent = silent_source()) {
      write_log_line(kLogError, fill_in("dışa aktarma başlamadı: {} birimi {}", silent->name,
                                        std::string(scan::kNotAnswering)));
      transfer::journal_job_volumes(
          run.id(), {mount_point_of(in_.dest).native(), silent->mount_point.native()});
      AktarmaSayaci waiting;
      waiting.kopan_birim = silent->name;
      waiting.yanit_vermiyor = true;
      return finish(run, row_id, waiting);
    }
    auto prepared = prepare(run);
    if (!prepared) return std::unexpected(prepared.error());
    p_ = std::move(*prepared);
    start_secs_ = wall_seconds();

    std::optional<AktarmaSayaci> loop_tally;
    if (auto failed = checks(); failed) {
      auto replaced = after_start_error(run, failed->text);
      if (!replaced) return std::unexpected(failed->text);
      start_error_ = failed->text;
      loop_tally = std::move(*replaced);
    } else {
      loop_tally = deliver(run, row_id);
    }
    return finish(run, row_id, *loop_tally);
  }

  // The name of the target's (or the backup's) volume when it does not
  // answer a prompt look, by the mount table alone.
  std::optional<std::string> silent_target() const {
    std::vector<fs::path> targets{fs::path(in_.dest)};
    if (backup_) targets.emplace_back(*backup_);
    for (const auto& target : targets) {
      const fs::path point = mount_point_of(target);
      if (point == "/") continue;
      if (!volume_answers_promptly(point)) return display_file_name(point);
    }
    return std::nullopt;
  }

  struct SilentVolume {
    std::string name;
    fs::path mount_point;
  };
  // The first volume holding the clips that does not answer a prompt look,
  // by the catalogue's paths and the mount table.
  std::optional<SilentVolume> silent_source() const {
    std::vector<std::string> paths;
    {
      auto held = lock_catalogue(*state_);
      if (!held) return std::nullopt;
      auto rows = load_export_rows(**held, in_.ids);
      if (!rows) return std::nullopt;
      paths = export_row_paths(*rows);
    }
    std::set<fs::path> looked;
    for (const auto& path : paths) {
      const fs::path point = mount_point_of(path);
      if (point == "/" || !looked.insert(point).second) continue;
      if (!volume_answers_promptly(point)) return SilentVolume{display_file_name(point), point};
    }
    return std::nullopt;
  }

  std::expected<Prepared, std::string> prepare(transfer::TransferRun& run) {
    Prepared p;
    if (auto stored = transfer::journal_get_extra(run.id(), std::string(kPlanExtra))) {
      if (auto read = read_export_plan_json(*stored)) {
        p.plan = std::move(*read);
        p.resumed = true;
      }
    }
    p.hash_lists_written =
        p.resumed &&
        transfer::journal_get_extra(run.id(), std::string(kHashListsExtra)).has_value();
    if (!p.resumed) {
      auto built = build_plan();
      if (!built) return std::unexpected(built.error());
      p.plan = std::move(*built);
      if (auto value = export_plan_json(p.plan.plan, p.plan.klasorler))
        set_run_extra(run, std::string(kPlanExtra), *value);
    }
    const Plan& plan = p.plan.plan;
    const auto join = [&](const fs::path& base) {
      return plan.proje_klasoru.empty() ? base : base / plan.proje_klasoru;
    };
    p.target_root = join(in_.dest);
    if (backup_) p.backup_root = join(*backup_);
    p.source_folders = plan_source_folders(plan.items);
    p.offsets.push_back(0);
    for (const auto& item : plan.items) {
      p.planned[planned_target_path(p.target_root, item).native()] = item_size(item);
      p.offsets.push_back(p.offsets.back() + item_size(item));
    }
    p.planned_bytes = p.offsets.back();
    for (const auto& value : transfer::job_journal_values(run.id())) {
      // A plan rebuilt into another project folder keeps only the counts of
      // what earlier runs left under this one.
      if (auto tally = read_aktarma_sayaci(value))
        p.earlier.push_back(keep_under_root(*tally, p.target_root));
    }
    return p;
  }

  std::expected<IsPlani, std::string> build_plan() {
    check_export_sources(*state_, in_.ids);
    std::vector<ExportRow> rows;
    std::vector<db::SourceRow> sources;
    {
      auto held = lock_catalogue(*state_);
      if (!held) return std::unexpected(std::move(held).error());
      auto read = load_export_rows(**held, in_.ids);
      if (!read) return std::unexpected(read.error().message);
      rows = std::move(*read);
      auto source_rows = db::load_source_rows(**held);
      if (!source_rows) return std::unexpected(source_rows.error().message);
      sources = std::move(*source_rows);
    }
    const auto approval = in_.kaynak_onayi.value_or(transfer::KaynakOnayi{});
    auto go_on = transfer::find_cloud_only_sources(export_row_paths(rows), approval);
    if (!go_on) return std::unexpected(go_on.error());
    keep_rows_with_paths(rows, std::set<fs::path>(go_on->begin(), go_on->end()));
    const auto unreachable = makine::unreachable_volume_roots(sources);
    IsPlani out;
    out.plan = build_export_plan(rows, in_.rules, fs::path(in_.dest), unreachable);
    if (backup_) {
      out.plan.proje_klasoru = unique_project_folder(fs::path(in_.dest), fs::path(*backup_), 2,
                                                     project_folder_name(in_.rules.prefix));
    }
    std::vector<std::int64_t> ids = plan_item_file_ids(out.plan.items);
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    auto held = lock_catalogue(*state_);
    if (!held) return std::unexpected(std::move(held).error());
    auto names = read_folder_names_by_id(**held, ids);
    if (names) out.klasorler = std::move(*names);
    return out;
  }

  std::optional<StartError> checks() {
    const Plan& plan = p_.plan.plan;
    if (plan.yan_dosya_hatasi) {
      write_log_line(kLogWarning,
                     fill_in("yan dosyalar listelenemedi: {}", *plan.yan_dosya_hatasi));
      return StartError{error_key_message("export.sidecar_scan_failed")};
    }
    std::vector<std::string> sources;
    for (const auto& item : plan.items) sources.push_back(item.old_path);
    if (auto cloud = transfer::find_cloud_only_sources(
            sources, in_.kaynak_onayi.value_or(transfer::KaynakOnayi{}));
        !cloud)
      return StartError{cloud.error()};
    const auto earlier_maps = index_earlier_hash_records(p_.earlier);
    const auto missing =
        find_missing_sources(plan.items, p_.target_root, in_.rules.mode, earlier_maps.primary);
    if (!missing.empty()) {
      std::size_t offline = 0;
      for (const PlanItem* item : missing) {
        if (!volume_available(item->old_path)) ++offline;
      }
      if (offline != 0)
        return StartError{error_key_message("error.backend.export_source_offline",
                                            {{"count", std::to_string(offline)}})};
      std::string names;
      for (std::size_t i = 0; i < missing.size() && i < 3; ++i) {
        if (i) names += ", ";
        names += text_of(fs::path(missing[i]->old_path).filename());
      }
      return StartError{
          error_key_message("error.backend.export_source_missing",
                            {{"count", std::to_string(missing.size())}, {"names", names}})};
    }
    std::uint64_t needed = static_cast<std::uint64_t>(std::max<std::int64_t>(plan.total_bytes, 0));
    if (p_.resumed) {
      std::vector<const PlanItem*> left;
      for (const auto& item : plan.items)
        if (!already_verified_at_target(planned_target_path(p_.target_root, item), item_size(item)))
          left.push_back(&item);
      needed = bytes_needed_on_target(left, p_.target_root, plan.mode);
    }
    std::vector<std::string> folders;
    for (const auto& f : p_.source_folders) folders.push_back(f.native());
    auto findings =
        transfer::probe_target_writable(folders, p_.target_root, static_cast<std::int64_t>(needed),
                                        in_.rules.mode, probe_clone_support);
    std::uint64_t largest = 0;
    for (const auto& item : plan.items) largest = std::max(largest, item_size(item));
    if (largest >= kFatLimitBytes && in_.rules.mode != "link" &&
        over_fat_file_limit(p_.target_root, largest))
      findings.codes.push_back(transfer::kFourGibLimit);
    if (p_.backup_root) {
      if (transfer::same_device(*p_.backup_root, p_.target_root))
        return StartError{error_key_message("engel.yedek_ayni_disk")};
      std::uint64_t backup_needed = 0;
      if (p_.resumed) {
        std::vector<const PlanItem*> left;
        for (const auto& item : plan.items)
          if (!already_on_backup(*p_.backup_root, item)) left.push_back(&item);
        backup_needed = bytes_needed_on_target(left, *p_.backup_root, plan.mode);
      } else {
        backup_needed = bytes_needed_on_target(plan.items, *p_.backup_root, plan.mode);
      }
      auto backup_findings = transfer::probe_target_writable(
          folders, *p_.backup_root, static_cast<std::int64_t>(backup_needed), "copy",
          probe_clone_support);
      if (over_fat_file_limit(*p_.backup_root, largest))
        backup_findings.codes.push_back(transfer::kFourGibLimit);
      if (!backup_findings.codes.empty())
        return StartError{transfer::target_block_reasons(backup_findings)};
    }
    if (!findings.codes.empty()) {
      write_log_line(kLogError,
                     fill_in("aktarma ön kontrolü geçemedi: {}", findings_text(findings)));
      return StartError{transfer::target_block_reasons(findings)};
    }
    std::error_code ec;
    if (!p_.resumed && !plan.proje_klasoru.empty()) {
      fs::create_directories(in_.dest, ec);
      if (ec) return StartError{ec.message()};
      if (!fs::create_directory(p_.target_root, ec)) {
        if (!ec)
          return StartError{error_key_message("error.backend.export_project_exists",
                                              {{"name", plan.proje_klasoru}})};
        return StartError{ec.message()};
      }
    } else {
      fs::create_directories(p_.target_root, ec);
      if (ec) return StartError{ec.message()};
    }
    if (p_.backup_root) fs::create_directories(*p_.backup_root, ec);
    return std::nullopt;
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
    std::vector<fs::path> roots{volume_root_of(p_.target_root)};
    for (const auto& f : p_.source_folders) {
      const fs::path r = volume_root_of(f);
      if (std::ranges::find(roots, r) == roots.end()) roots.push_back(r);
    }
    std::vector<std::string> root_texts;
    for (const auto& r : roots) root_texts.push_back(r.native());
    transfer::journal_job_volumes(run.id(), root_texts);
    const std::optional<fs::path> backup_volume =
        p_.backup_root ? std::optional(volume_root_of(*p_.backup_root)) : std::nullopt;

    if (const std::size_t swept = transfer::sweep_stale_temp_copies(
            next_check_paths(p_.target_root, p_.backup_root, plan.dirs));
        swept != 0)
      write_log_line(kLogInfo, fill_in("{} yarım kalmış kopya temizlendi", swept));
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
    ctx.mode = in_.rules.mode;
    ctx.target_root = p_.target_root;
    ctx.backup_root = p_.backup_root;
    ctx.is_move = in_.rules.mode == "move";
    ctx.stop_requested = [this] { return stop_requested(); };
    ctx.removed_volume = [roots]() -> std::optional<std::string> {
      for (const auto& r : roots)
        if (!is_mount_point(r)) return display_file_name(r);
      return std::nullopt;
    };
    ctx.full_volume = [](const fs::path& path, std::uint64_t bytes) -> std::optional<std::string> {
      const auto free = free_space_at(path);
      if (!free || *free >= std::max<std::uint64_t>(bytes, 1)) return std::nullopt;
      return display_file_name(volume_root_of(path));
    };
    ctx.backup_gone = [backup_volume] { return backup_volume && !is_mount_point(*backup_volume); };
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
    return tally;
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
  // its grace. A stop the loop already saw does not cut them short.
  std::function<transfer::TargetVerdict(const fs::path&, std::function<void()>)> end_writes(
      std::map<fs::path, std::unique_ptr<transfer::TargetWatcher>>& watchers) {
    const bool user_stopped = transfer::transfer_stop_flag().load(std::memory_order_acquire);
    return [this, &watchers, user_stopped](const fs::path& on, std::function<void()> write) {
      const fs::path point = mount_point_of(on);
      auto& watcher = watchers[point];
      if (!watcher)
        watcher = std::make_unique<transfer::TargetWatcher>(
            std::make_shared<transfer::TargetWork>(on), point,
            [this, user_stopped] {
              return state_->stopping.load(std::memory_order_acquire) ||
                     (!user_stopped &&
                      transfer::transfer_stop_flag().load(std::memory_order_acquire));
            },
            std::function<bool()>{});
      const bool done = watcher
                            ->run([write = std::move(write)] {
                              transfer::TargetWork::Call call;
                              write();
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
    wait_at_end_gate();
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
      // The user's stop left a slow target's last writes to finish by themselves.
      merged.durduruldu = true;
    }
    std::optional<ExportJobEnd> job_end = std::move(target_end.end);
    export_library_end(c, merged, *job_end);
    std::vector<std::string> emptied;
    if (in_.rules.mode == "move") emptied = find_emptied_source_folders(plan.items);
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
  Prepared p_;
  Clock::time_point t0_;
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

void set_export_end_gate_for_tests(fs::path gate) {
  std::lock_guard lock(g_end_gate_mutex);
  g_end_gate = std::move(gate);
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
