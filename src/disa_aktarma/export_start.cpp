/*
 * Brings an export to the point where copying can begin. run_export_start takes the plan stored in
 * the journal or has build_plan make one from the catalogue, then prepared_from derives the paths,
 * offsets and volumes from it. checks follows with the sources, the targets and the folders to
 * create, in that order, so that nearly every refusal comes before a project folder exists.
 * Leftover temporary copies are swept last. `abandoned` is asked again ahead of the steps that
 * write to a target.
 */
#include "disa_aktarma/export_start.h"

#include <algorithm>
#include <set>

#include "app/app_state.h"
#include "db/file_rows.h"
#include "disa_aktarma/delivery.h"
#include "disa_aktarma/plan.h"
#include "disa_aktarma/source_check.h"
#include "makine/coverage.h"
#include "platform/mount_of.h"
#include "platform/volumes.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "transfer/cleanup.h"
#include "transfer/source_files.h"
#include "transfer/target_checks.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;

// Joins the code names for the log line; the user gets the text of target_block_reasons instead.
std::string findings_text(const transfer::TargetFindings& f) {
  std::string out;
  for (std::uint8_t code : f.codes) {
    if (!out.empty()) out += ", ";
    out += block_code_name(code);
  }
  return out;
}

// Takes the catalogue lock twice for short reads. The rows are moved out of the first block so
// that the cloud check, the mount check and the planning all run with the lock released.
std::expected<IsPlani, std::string> build_plan(app::AppState& state, const ExportJobInput& in,
                                               const std::optional<std::string>& backup) {
  check_export_sources(state, in.ids);
  std::vector<ExportRow> rows;
  std::vector<db::SourceRow> sources;
  {
    auto held = lock_catalogue(state);
    if (!held) return std::unexpected(std::move(held).error());
    auto read = load_export_rows(**held, in.ids);
    if (!read) return std::unexpected(read.error().message);
    rows = std::move(*read);
    auto source_rows = db::load_source_rows(**held);
    if (!source_rows) return std::unexpected(source_rows.error().message);
    sources = std::move(*source_rows);
  }
  const auto approval = in.kaynak_onayi.value_or(transfer::KaynakOnayi{});
  auto go_on = transfer::find_cloud_only_sources(export_row_paths(rows), approval);
  if (!go_on) return std::unexpected(go_on.error());
  // The plan goes on with just the paths the cloud check returned.
  keep_rows_with_paths(rows, std::set<fs::path>(go_on->begin(), go_on->end()));
  // Only a volume that is gone leaves its clips out of the export. A card
  // still mounted that is counted unreachable (it did not answer a moment
  // ago, or the shared answer is older than its coming back) keeps them: the
  // watched start waits for it, where a plan without them would end the
  // export complete having delivered none of them.
  auto unreachable = makine::unreachable_volume_roots(sources);
  // Erasing a root from this list means treating it as reachable. A card still in the mount table
  // is erased, as is a root with no volumes root; an unplugged card stays listed and its clips are
  // left out of the plan.
  std::erase_if(unreachable, [](const std::string& root) {
    const auto volume = volumes_root_of_path(root);
    return !volume || is_mount_point_by_table(*volume);
  });
  IsPlani out;
  out.plan = build_export_plan(rows, in.rules, fs::path(in.dest), unreachable);
  // A selection whose every clip is on a disk that is gone delivers nothing:
  // that is a start that fails, never an export done.
  if (!rows.empty() && out.plan.items.empty() && !out.plan.ulasilamayan.empty())
    return std::unexpected(
        error_key_message("error.backend.export_source_offline",
                          {{"count", std::to_string(out.plan.ulasilamayan.size())}}));
  // prepared_from joins the same proje_klasoru to the target and to the backup, so with a backup
  // the name has to be chosen against both roots.
  if (backup) {
    out.plan.proje_klasoru = unique_project_folder(fs::path(in.dest), fs::path(*backup), 2,
                                                   project_folder_name(in.rules.prefix));
  }
  // Several plan items can share a file id, so the list is sorted and cut to one entry each before
  // the names are read.
  std::vector<std::int64_t> ids = plan_item_file_ids(out.plan.items);
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto held = lock_catalogue(state);
  if (!held) return std::unexpected(std::move(held).error());
  auto names = read_folder_names_by_id(**held, ids);
  // A failed read of the names does not stop the start: klasorler keeps its default value. Failing
  // to get the lock does stop it.
  if (names) out.klasorler = std::move(*names);
  return out;
}

// Returns nullopt when the export may start. A default StartError stands for a start that was
// abandoned, any other for a refusal with its message. Creating folders comes last, so a refused
// source or target leaves no new project folder.
std::optional<StartError> checks(const Prepared& p, const ExportJobInput& in,
                                 const std::function<bool()>& abandoned) {
  const Plan& plan = p.plan.plan;
  // The detail goes to the log, while the user sees a general message.
  if (plan.yan_dosya_hatasi) {
    write_log_line(kLogWarning, fill_in("yan dosyalar listelenemedi: {}", *plan.yan_dosya_hatasi));
    return StartError{error_key_message("export.sidecar_scan_failed")};
  }
  std::vector<std::string> sources;
  for (const auto& item : plan.items) sources.push_back(item.old_path);
  // A resumed plan never went through build_plan, so this is the first cloud check it gets in this
  // start.
  if (auto cloud = transfer::find_cloud_only_sources(
          sources, in.kaynak_onayi.value_or(transfer::KaynakOnayi{}));
      !cloud)
    return StartError{cloud.error()};
  const auto earlier_maps = index_earlier_hash_records(p.earlier);
  const auto missing =
      find_missing_sources(plan.items, p.target_root, in.rules.mode, earlier_maps.primary);
  if (!missing.empty()) {
    // An offline volume takes precedence: with one clip on an absent disk and four truly missing,
    // the message speaks of one offline clip and does not mention the others.
    std::size_t offline = 0;
    for (const PlanItem* item : missing) {
      if (!volume_available(item->old_path)) ++offline;
    }
    if (offline != 0)
      return StartError{error_key_message("error.backend.export_source_offline",
                                          {{"count", std::to_string(offline)}})};
    // Names at most three files, while the count covers them all: five missing clips give three
    // names and a count of 5.
    std::string names;
    for (std::size_t i = 0; i < missing.size() && i < 3; ++i) {
      if (i) names += ", ";
      names += text_of(fs::path(missing[i]->old_path).filename());
    }
    return StartError{
        error_key_message("error.backend.export_source_missing",
                          {{"count", std::to_string(missing.size())}, {"names", names}})};
  }
  // The clamp comes before the cast, since a negative total would turn into a huge unsigned
  // number.
  std::uint64_t needed = static_cast<std::uint64_t>(std::max<std::int64_t>(plan.total_bytes, 0));
  // On a resumed run the plan's total still includes what earlier runs delivered. Of ten items
  // with seven verified at the target, only the other three are asked room for.
  if (p.resumed) {
    std::vector<const PlanItem*> left;
    for (const auto& item : plan.items)
      if (!already_verified_at_target(planned_target_path(p.target_root, item), item_size(item)))
        left.push_back(&item);
    needed = bytes_needed_on_target(left, p.target_root, plan.mode);
  }
  std::vector<std::string> folders;
  for (const auto& f : p.source_folders) folders.push_back(f.native());
  // A start the job has left writes no probe on a target.
  if (abandoned()) return StartError{};
  // The result is held back, not returned at once: the backup checks below run first, so when both
  // targets have trouble the backup's is the one reported.
  auto findings =
      transfer::probe_target_writable(folders, p.target_root, static_cast<std::int64_t>(needed),
                                      in.rules.mode, probe_clone_support, abandoned);
  std::uint64_t largest = 0;
  for (const auto& item : plan.items) largest = std::max(largest, item_size(item));
  if (largest >= kFatLimitBytes && in.rules.mode != "link" &&
      over_fat_file_limit(p.target_root, largest))
    findings.codes.push_back(transfer::kFourGibLimit);
  if (p.backup_root) {
    // Refused before the backup is probed, as a second copy on the same device would be lost along
    // with the first.
    if (transfer::same_device(*p.backup_root, p.target_root))
      return StartError{error_key_message("engel.yedek_ayni_disk")};
    std::uint64_t backup_needed = 0;
    // Counted apart from the target, because an interrupted run may have got further on one of
    // them than on the other.
    if (p.resumed) {
      std::vector<const PlanItem*> left;
      for (const auto& item : plan.items)
        if (!already_on_backup(*p.backup_root, item)) left.push_back(&item);
      backup_needed = bytes_needed_on_target(left, *p.backup_root, plan.mode);
    } else {
      backup_needed = bytes_needed_on_target(plan.items, *p.backup_root, plan.mode);
    }
    if (abandoned()) return StartError{};
    auto backup_findings = transfer::probe_target_writable(folders, *p.backup_root,
                                                           static_cast<std::int64_t>(backup_needed),
                                                           "copy", probe_clone_support, abandoned);
    // Unlike the target's check this one has no exemption for "link": the backup is probed as
    // "copy" whatever the mode.
    if (over_fat_file_limit(*p.backup_root, largest))
      backup_findings.codes.push_back(transfer::kFourGibLimit);
    if (!backup_findings.codes.empty())
      return StartError{transfer::target_block_reasons(backup_findings)};
  }
  if (!findings.codes.empty()) {
    write_log_line(kLogError, fill_in("aktarma ön kontrolü geçemedi: {}", findings_text(findings)));
    return StartError{transfer::target_block_reasons(findings)};
  }
  // A start the job has left makes no folder: a later run plans afresh.
  if (abandoned()) return StartError{};
  std::error_code ec;
  // A new project folder must not exist yet. create_directory makes a single level, so its parent
  // is created first; it returns false without an error when the folder is already there, which is
  // how that case is told from a real failure. A resumed run takes the other branch, where an
  // existing folder is fine.
  if (!p.resumed && !plan.proje_klasoru.empty()) {
    fs::create_directories(in.dest, ec);
    if (ec) return StartError{ec.message()};
    if (!fs::create_directory(p.target_root, ec)) {
      if (!ec)
        return StartError{error_key_message("error.backend.export_project_exists",
                                            {{"name", plan.proje_klasoru}})};
      return StartError{ec.message()};
    }
  } else {
    fs::create_directories(p.target_root, ec);
    if (ec) return StartError{ec.message()};
  }
  if (p.backup_root) fs::create_directories(*p.backup_root, ec);
  return std::nullopt;
}

Prepared prepared_from(IsPlani plan, bool resumed, const ExportJobInput& in,
                       const std::optional<std::string>& backup, StartJournal& journal) {
  Prepared p;
  p.plan = std::move(plan);
  p.resumed = resumed;
  p.hash_lists_written = resumed && journal.hash_lists_written;
  // Bound after the move, so it refers to the plan `p` now owns and not to the emptied parameter.
  const Plan& items = p.plan.plan;
  const auto join = [&](const fs::path& base) {
    return items.proje_klasoru.empty() ? base : base / items.proje_klasoru;
  };
  p.target_root = join(in.dest);
  if (backup) p.backup_root = join(*backup);
  p.source_folders = plan_source_folders(items.items);
  // Running byte offsets, one more than there are items: sizes 5, 3 and 4 give 0, 5, 8, 12. Entry
  // i is where item i begins and the last is the total.
  p.offsets.push_back(0);
  for (const auto& item : items.items) {
    p.planned[planned_target_path(p.target_root, item).native()] = item_size(item);
    p.offsets.push_back(p.offsets.back() + item_size(item));
  }
  p.planned_bytes = p.offsets.back();
  // A plan rebuilt into another project folder keeps only the counts of
  // what earlier runs left under this one.
  for (const auto& tally : journal.earlier)
    p.earlier.push_back(keep_under_root(tally, p.target_root));
  // The volumes the loop watches for a pull: the target's, then the sources'.
  p.volume_roots.push_back(volume_root_of(p.target_root));
  for (const auto& f : p.source_folders) {
    // Each volume is listed once, so sources on the target's own volume add nothing. The backup's
    // volume is kept in its own field.
    const fs::path r = volume_root_of(f);
    if (std::ranges::find(p.volume_roots, r) == p.volume_roots.end()) p.volume_roots.push_back(r);
  }
  if (p.backup_root) p.backup_volume = volume_root_of(*p.backup_root);
  return p;
}

}  // namespace

// Callers have two results to look at: `prepared` holds an error when planning failed, while a
// failed check leaves `prepared` filled and sets `failed`.
StartOutcome run_export_start(std::shared_ptr<app::AppState> state, ExportJobInput in,
                              std::optional<std::string> backup, StartJournal journal,
                              const std::function<bool()>& abandoned,
                              const std::function<void(const IsPlani&)>& chosen) {
  StartOutcome out;
  const bool resumed = journal.stored_plan.has_value();
  IsPlani plan;
  if (resumed) {
    plan = std::move(*journal.stored_plan);
  } else {
    auto built = build_plan(*state, in, backup);
    if (!built) {
      out.prepared = std::unexpected(built.error());
      return out;
    }
    plan = std::move(*built);
    out.plan_built = true;
    // Told only of a newly built plan, and before checks creates any folder for it.
    if (chosen) chosen(plan);
  }
  out.prepared = prepared_from(std::move(plan), resumed, in, backup, journal);
  const Prepared& p = *out.prepared;
  out.failed = checks(p, in, abandoned);
  // Sweeping waits until the checks have passed and is skipped for an abandoned start, so a
  // refused export deletes nothing.
  if (!out.failed && !abandoned())
    out.swept = transfer::sweep_stale_temp_copies(
        next_check_paths(p.target_root, p.backup_root, p.plan.plan.dirs));
  return out;
}

}  // namespace corvak::disa_aktarma
