/*
 * Runs imports, offloads and offload-then-import jobs from a request to a final result. A job is
 * registered and waits for its turn, then works inside a journalled run; the run's scope closes
 * before the turn is ended and the registration released. Offloads split their roots between the
 * phone and disk engines, and the combined job feeds a second thread that catalogues clips while
 * they are copied. Progress that must outlive an interruption goes into the journal as a batch id
 * and per-attempt counts, which a later attempt reads back. The process-wide transfer stop flag is
 * read by the loops and hooks here and cleared near the end of an import pass.
 */
#include "transfer/transfer_jobs.h"

#include <chrono>
#include <exception>
#include <map>
#include <thread>
#include <utility>

#include "app/app.h"
#include "app/dispatcher.h"
#include "app/exit_flags.h"
#include "app/panic_hook.h"
#include "app/run_markers.h"
#include "app_services/cache_maintenance.h"
#include "db/connection_access.h"
#include "guc/keep_awake.h"
#include "guc/window_progress.h"
#include "makine/engines.h"
#include "makine/job_table.h"
#include "makine/snapshot.h"
#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "runtime/clock.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/try.h"
#include "scan/scan_environment.h"
#include "surec/programs.h"
#include "transfer/job_end_notice.h"
#include "transfer/phone_root.h"
#include "transfer/registry.h"
#include "transfer/transfer_bodies.h"
#include "transfer/transfer_volumes.h"

namespace corvak::transfer {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Whole seconds, rounded down: 1999 ms gives 1.
std::uint64_t seconds_since(Clock::time_point t0) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count());
}

// The counts a running import or offload raises: the window's progress
// indicator (process-wide, with its remembered percentage), the machine kept
// awake, and the state's count that holds the analysis workers back.
class RunningTransferWork {
 public:
  // The window hold is taken first, in the order the members are declared, and keep-awake is
  // requested before the job count goes up. Objects may nest, as in a mixed offload, because each
  // one undoes just what it raised.
  explicit RunningTransferWork(app::AppState& state, bool keep_awake)
      : window_(makine::main_window_progress()), state_(state), keep_awake_(keep_awake) {
    if (keep_awake_) keep_awake_begin();
    state_.user_jobs_running.fetch_add(1, std::memory_order_acq_rel);
  }
  // Undoes the constructor's steps in reverse; window_ is released last, after this body has run.
  // keep_awake_ must still hold its constructor value here, or the begin and end calls would no
  // longer pair up.
  ~RunningTransferWork() {
    state_.user_jobs_running.fetch_sub(1, std::memory_order_acq_rel);
    if (keep_awake_) keep_awake_end();
  }
  // A copy would run the destructor's decrement a second time for one increment, and the unsigned
  // or signed count would drift below the real number of jobs.
  RunningTransferWork(const RunningTransferWork&) = delete;
  RunningTransferWork& operator=(const RunningTransferWork&) = delete;

 private:
  WindowProgressHold window_;
  app::AppState& state_;
  bool keep_awake_;
};

// An import clears a stop request left by an earlier one, but never the
// request of a restore or reset still in progress.
void clear_pass_stop(app::AppState& state) {
  // Clearing stop_passes while mutation_running is set would let passes go on under an operation
  // that has asked them to stop, so the request is left standing in that case.
  if (!state.mutation_running.load(std::memory_order_acquire))
    state.stop_passes.store(false, std::memory_order_release);
}

// The value returned belongs to the caller and has to go back through release_transfer_job, both
// when the wait for a turn fails and after the turn has ended. An import passes no target; an
// offload passes its target as both hedef and target.
std::optional<std::string> registered_job(const std::string& komut, const json& args,
                                          const std::string& hedef,
                                          const std::vector<AktarimKoku>& roots,
                                          const std::optional<std::string>& target) {
  return register_transfer_job(komut, args, hedef, root_volume_paths(roots), target);
}

// These args are used for the registration and again for the journalled run. Approval keys are
// added only if an approval was given, so their absence means none was.
json offload_args(const std::vector<AktarimKoku>& roots, const std::string& target,
                  const std::optional<KaynakOnayi>& approval) {
  json args = json::object();
  args["kokler"] = roots_to_json(roots);
  args["hedef"] = target;
  if (approval) source_approval_into_args(*approval, args);
  return args;
}

std::string offload_label(const std::vector<AktarimKoku>& roots, const std::string& target) {
  return fill_in("{} → {}", roots_label(roots), path_display_name(target));
}

// The registry lock is held until the write is done, and the caller must not already hold it.
void set_run_extra(const TransferRun& run, const std::string& key, const json& value) {
  auto registry = transfer_registry().lock();
  if (!registry) return;  // an unusable registry drops the extra
  journal_set_extra(**registry, run.id(), key, value);
}

// The offload's end-of-job notice; a lost volume gives none (the job resumes).
void notify_offload_end(app::AppState& state, const OffloadResult& result,
                        const std::string& target_name, Clock::time_point t0) {
  // The count covers files copied and files passed over: 3 copied and 7 passed over are reported
  // as 10. It has to be read before the result is moved into a combined answer.
  notify_job_end(job_end_services(&state), JobEnd{.is_offload = true,
                                                  .target = target_name,
                                                  .count = result.kopyalandi + result.atlandi,
                                                  .failures = result.basarisiz.size(),
                                                  .full_target = result.dolan_hedef,
                                                  .stopped = result.durduruldu,
                                                  .elapsed_ms = ms_since(t0)});
}

// The user confirmed the quit while a transfer runs; the transfer stops for it.
bool quitting_with_transfer() { return app::quit_confirmed().load(std::memory_order_acquire); }

// The quit, not the user, stopped the offload to keep it for the next start:
// a card or target of the job that does not answer now is named, so that the
// next start waits for it instead of starting on a volume that hangs. (The
// user's own stop ends the job and blames no volume.)
void name_silent_volume_at_quit(OffloadResult& result, const std::vector<AktarimKoku>& roots,
                                const std::string& target) {
  // Does nothing if a volume has already been named, if the offload ran to its end, or if the stop
  // did not come from a confirmed quit.
  if (result.kopan_birim || !result.durduruldu || !quitting_with_transfer()) return;
  const std::filesystem::path target_point = mount_point_of(target);
  std::vector<std::filesystem::path> points;
  // Sources are asked before the target, and the first silent one is reported alone.
  for (const auto& root : roots) points.push_back(mount_point_of(root.path));
  points.push_back(target_point);
  for (const auto& point : points) {
    // The root file system is not asked at all, so a job lying wholly on it ends this loop with
    // nothing named.
    if (point == "/" || volume_answers_soon(point)) continue;
    result.kopan_birim = display_file_name(point);
    result.yanit_vermiyor = true;
    // The comparison is by mount point, so a silent source that shares the target's volume is
    // marked as a lost target too.
    result.kopan_hedef = point == target_point;
    return;
  }
}

// Runs a job body where it is called: the callers (a long command's own
// thread, the resume thread) wait for the whole job anyway. A body that
// throws is a panic of the job: it ends without a result and the analysis
// workers are left as they are; otherwise they are woken when `wake` says so.
template <typename T, typename Body, typename Wake>
std::expected<T, std::string> run_job_entry(const char* what, Body body, Wake wake) {
  // Stays empty only if the body threw before returning a value, which tells a throw apart from an
  // ordinary error that the body returned.
  std::optional<std::expected<T, std::string>> result;
  app::run_catching_panic([&] { result.emplace(body()); });
  if (!result) return std::unexpected(fill_in("command {} failed inside", what));
  // The predicate looks at the result before it is moved out below; swapping the two would have it
  // judge a moved-from value.
  if (wake(*result)) makine::wake_analysis_workers();
  return std::move(*result);
}

// Gives an empty pointer for a missing app as well as for a missing state, so callers need one
// check. The shared ownership keeps the state alive for as long as the job holds the pointer.
std::shared_ptr<app::AppState> state_of(const app::App* app) {
  return app ? app->try_state() : nullptr;
}

// Sums counts by extension and keeps the order of first appearance. With mov 2 already in the
// list, adding mov 3 and txt 1 leaves mov 5, txt 1.
void add_skipped(std::vector<std::pair<std::string, std::uint64_t>>& into,
                 const std::vector<std::pair<std::string, std::uint64_t>>& from) {
  for (const auto& [ext, count] : from) {
    auto it = std::ranges::find_if(into, [&](const auto& p) { return p.first == ext; });
    if (it == into.end())
      into.emplace_back(ext, count);
    else
      it->second += count;
  }
}

// Without an app the event is dropped, so the job bodies can emit without checking for one.
void emit_event(const app::App* app, const char* name, const nlohmann::ordered_json& payload) {
  if (app) app->emit(name, payload);
}

}  // namespace

// ---- Shared descriptions of roots ------------------------------------------

json roots_to_json(const std::vector<AktarimKoku>& roots) {
  // Starting from an array makes an empty root list serialize as [] and not as null.
  json out = json::array();
  for (const auto& root : roots) {
    json one = json::object();
    one["path"] = root.path;
    // Null means the whole root, while an empty array means a selection with nothing in it; the
    // two must stay distinct when the args are read back.
    one["only"] = root.only ? json(*root.only) : json(nullptr);
    out.push_back(std::move(one));
  }
  return out;
}

// Tests the prefix only. A path that passes may still fail to parse, which root_volume_paths
// handles by leaving it out.
bool is_phone_root(const std::string& path) { return path.starts_with(kPhonePathPrefix); }

std::vector<std::string> root_volume_paths(const std::vector<AktarimKoku>& roots) {
  std::vector<std::string> out;
  for (const auto& root : roots) {
    std::string volume;
    if (is_phone_root(root.path)) {
      // "iphone:<device>/<path on the device>": the device is the volume.
      const auto phone = parse_phone_path(root.path);
      // A phone path that does not parse adds no volume, so the result can be shorter than the
      // root list or even empty.
      if (!phone) continue;
      // The prefix is put back so that a device name cannot be mistaken for a mounted path:
      // "iphone:abc/DCIM" gives "iphone:abc".
      volume = std::string(kPhonePathPrefix) + phone->device;
    } else {
      volume = volume_root_of(root.path).string();
    }
    // Two folders on one card give one entry. The linear search keeps the order in which the
    // volumes were first met, which a sorted set would lose.
    if (std::ranges::find(out, volume) == out.end()) out.push_back(std::move(volume));
  }
  return out;
}

// Walks back from the end to the first component that names something. "/Volumes/A001/" ends in an
// empty component, which is passed over, and gives "A001". The name goes through utf8_lossy, so it
// is meant for display and may differ from the bytes on disk.
std::string path_display_name(const std::string& path) {
  const std::filesystem::path p(path);
  for (auto it = p.end(); it != p.begin();) {
    --it;
    const std::string part = it->string();
    if (!part.empty() && part != "/" && part != "." && part != "..") return utf8_lossy(part);
  }
  return path;
}

std::string roots_label(const std::vector<AktarimKoku>& roots) {
  // Besides giving the empty label, this check protects front() and the size() - 1 below, which
  // would wrap around for an empty list.
  if (roots.empty()) return "";
  const std::string first = path_display_name(roots.front().path);
  if (roots.size() == 1) return first;
  return fill_in("{} +{}", first, roots.size() - 1);
}

// For a started job the second argument is ignored and "onceki" is absent. For a waiting job the
// key is present in both cases, with null when no running kind is known.
nlohmann::ordered_json import_queue_notice(bool started, std::optional<makine::JobKind> running) {
  nlohmann::ordered_json notice;
  if (started) {
    notice["hal"] = "basladi";
    return notice;
  }
  notice["hal"] = "sirada";
  if (running)
    notice["onceki"] = std::string(makine::job_kind_name(*running));
  else
    notice["onceki"] = nullptr;
  return notice;
}

void journal_target_volume(const TransferRun& run, const std::string& target) {
  // The volume is looked up before the registry is locked, so other users of the registry do not
  // wait for that lookup.
  const std::optional<Birim> birim = target_volume_record(target);
  if (!birim) return;
  auto registry = transfer_registry().lock();
  if (!registry) return;
  journal_job_volume(**registry, run.id(), *birim);
}

namespace {
// The two vectors must be different objects: inserting a vector's own range into itself is
// undefined.
template <typename Vec>
void append(Vec& into, const Vec& from) {
  into.insert(into.end(), from.begin(), from.end());
}

}  // namespace

// Both parts' clips can be freed, so those rows are merged too.
void merge_offload_parts(OffloadResult& phone, const OffloadResult& rest) {
  // The rows are joined with the phone's first, and nothing is deduplicated.
  append(phone.basarisiz, rest.basarisiz);
  append(phone.hedefler, rest.hedefler);
  append(phone.eksik, rest.eksik);
  append(phone.yerlesenler, rest.yerlesenler);
  append(phone.yer_acilabilir, rest.yer_acilabilir);
  // These three fields describe one volume and are taken over together. If the phone part has
  // already named one, its description stays and the other part's is dropped.
  if (!phone.kopan_birim) {
    phone.kopan_birim = rest.kopan_birim;
    phone.yanit_vermiyor = rest.yanit_vermiyor;
    phone.kopan_hedef = rest.kopan_hedef;
  }
  // As with the lost volume, the phone part's entry wins if both parts have one.
  if (!phone.dolan_hedef) phone.dolan_hedef = rest.dolan_hedef;
  phone.kopyalandi += rest.kopyalandi;
  phone.video += rest.video;
  phone.atlandi += rest.atlandi;
  phone.durduruldu = phone.durduruldu || rest.durduruldu;
  phone.zayif_kalicilik = phone.zayif_kalicilik || rest.zayif_kalicilik;
}

// ---- The root router -------------------------------------------------------

std::expected<OffloadResult, std::string> route_offload(
    const app::App* app, app::AppState& state, const std::vector<AktarimKoku>& roots,
    const std::string& target, std::optional<scan::PathChannel::Sender> sender,
    const KaynakOnayi& approval) {
  // A mixed job calls this function again for its disk part, so the counts stand twice during that
  // part and come down one level at a time as the calls return.
  RunningTransferWork running(state, /*keep_awake=*/true);
  std::vector<AktarimKoku> phone, disk;
  // Splits the roots while keeping their relative order within both lists.
  for (const auto& root : roots) (is_phone_root(root.path) ? phone : disk).push_back(root);

  if (phone.empty())
    return run_offload(app, application_transfer_control(), disk, target, std::move(sender),
                       approval);

  // Cloud-only files of the card part stop the job before the phone is touched.
  std::vector<DetailRow> walk_notes;
  // With phone roots alone this walks an empty list. For a mixed job the check has to come before
  // run_phone_part, since a refusal afterwards would leave phone files already copied.
  const auto disk_files = offload_files_of_roots(disk, walk_notes);
  CORVAK_TRY(find_cloud_only_sources(disk_files, approval));
  // The phone part gets its own sender: the file-system part below keeps the other.
  auto phone_part = run_phone_part(app, state, phone, target, sender);
  if (!phone_part) return phone_part;
  // A target the phone part found silent is not asked again by the cards' part.
  if (disk.empty() || phone_part->durduruldu || phone_part->kopan_hedef) return phone_part;
  // The disk list holds no phone roots, so the nested call takes the early branch above and the
  // recursion ends one level down. The sender is moved here because this is its last use; a
  // leftover copy would keep the channel open.
  auto rest = route_offload(app, state, disk, target, std::move(sender), approval);
  if (!rest) return rest;
  merge_offload_parts(*phone_part, *rest);
  return phone_part;
}

// ---- The import step -------------------------------------------------------

std::optional<std::int64_t> reuse_import_batch(app::AppState& state, const TransferRun& run) {
  // Only a non-negative integer counts as a batch id. With no entry, or one of another type, the
  // caller goes on to open a new batch.
  const auto extra = journal_get_extra(run.id(), "parti");
  if (!extra || !extra->is_number_integer() || extra->get<std::int64_t>() < 0) return std::nullopt;
  const auto id = extra->get<std::int64_t>();
  auto db = state.catalogue.lock();
  if (!db) return std::nullopt;
  // The journal can outlast the batch it names, so the row is checked first; writing clips under
  // an id that is gone would tie them to no batch. A failed query is treated like a missing row.
  auto exists = (**db).query_int64("SELECT EXISTS(SELECT 1 FROM partiler WHERE id = ?1)", id);
  if (!exists || *exists == 0) return std::nullopt;
  return id;
}

std::expected<scan::ImportReport, std::string> import_roots(const app::App* app,
                                                            app::AppState& state,
                                                            const std::vector<AktarimKoku>& roots,
                                                            std::optional<std::int64_t> batch) {
  // Keep-awake is not requested for this step, unlike for an offload.
  RunningTransferWork running(state, /*keep_awake=*/false);
  // A whole-catalogue operation waits for the imports that write the catalogue.
  app::CountedScope pass(state.catalogue_passes_running);
  clear_pass_stop(state);
  const scan::StopAlsoOn user_stop(transfer_stop_flag());
  const auto t0 = Clock::now();
  // The free-space check comes before the marker, the batch and the scans, so a full data volume
  // ends the import with nothing written by this function.
  if (auto full = check_data_volume_space()) return std::unexpected(*full);
  if (auto marked = app::write_running_marker("import"); !marked)
    write_log_line(kLogWarning, fill_in("çalışma işareti yazılamadı: {}", marked.error()));
  const bool has_ffmpeg = ffmpeg_available();
  const db::ConnectionAccess access = db::guarded_access(state.catalogue);
  // One batch covers the whole set of roots and is opened with the first root's path. If opening
  // it fails, the scans still run, with an empty batch in their requests.
  if (!batch && !roots.empty()) batch = scan::open_import_batch(access, roots.front().path);

  scan::ImportReport report;
  report.has_ffmpeg = has_ffmpeg;
  // Remembers that the user's stop was seen inside the loop. The report is then marked cancelled
  // without the exchange that would clear the flag; a stop that arrives later, during maintenance,
  // is picked up and cleared by that exchange.
  bool stopped_in_loop = false;
  const std::uint64_t n = roots.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto& root = roots[i];
    if (transfer_stop_flag().load(std::memory_order_acquire)) {
      stopped_in_loop = true;
      report.yarim = true;
      break;
    }
    // This stop comes from another operation, not from the user: the report is marked half-done,
    // but stopped_in_loop stays false.
    if (state.stop_passes.load(std::memory_order_acquire)) {
      report.yarim = true;
      break;
    }
    scan::ScanRequest request;
    request.root = root.path;
    if (root.only) {
      // The selection is created before it is filled, so an empty list remains a selection of
      // nothing and does not turn into a scan of the whole root.
      request.selection.emplace();
      for (const auto& path : *root.only) request.selection->emplace_back(path);
    }
    // The index counts from zero: with three roots the first scan gets (0, 3) and the last (2, 3).
    request.progress = std::make_pair(i, n);
    request.batch = batch;
    request.emit_progress = [app](const json& payload) {
      emit_event(app, scan::kScanProgressEvent, payload);
    };
    auto scanned = scan::scan_folder(access, request);
    // An unreadable root does not end the import. It gets a row with zero counts and its own
    // progress event, so listeners learn that this root was passed over, and the loop goes on to
    // the next.
    if (!scanned) {
      write_log_line(kLogWarning, fill_in("kaynak atlandı {}: {}", short_display_path(root.path),
                                          scanned.error()));
      report.kaynaklar.push_back({root.path, 0, 0, 0, false, true});
      json payload = json::object();
      payload["kaynak"] = root.path;
      payload["done"] = 0;
      payload["total"] = 0;
      payload["sira"] = i;
      payload["adet"] = n;
      payload["atlandi"] = true;
      emit_event(app, scan::kScanProgressEvent, payload);
      continue;
    }
    report.found += scanned->found;
    report.fresh += scanned->fresh;
    report.changed += scanned->changed;
    report.okunamayan += scanned->okunamayan;
    report.onizleme += scanned->onizleme;
    report.islenen += scanned->islenen;
    report.icloudda += scanned->icloudda;
    // If several roots report a lost volume, the last one reported stands.
    if (scanned->kopan_birim) report.kopan_birim = scanned->kopan_birim;
    report.yanit_vermiyor = report.yanit_vermiyor || scanned->yanit_vermiyor;
    add_skipped(report.skipped, scanned->skipped);
    report.kaynaklar.push_back(
        {root.path, scanned->found, scanned->fresh, scanned->changed, scanned->kesildi, false});
    // A scan that was cut short has already had its counts and row added above, so the partial
    // work shows in the report. The roots after it are not tried.
    if (scanned->kesildi) {
      report.yarim = true;
      if (transfer_stop_flag().load(std::memory_order_acquire)) stopped_in_loop = true;
      break;
    }
  }
  // The size comparison confirms that the loop reached the last root. If 2 of 3 roots were
  // unreadable and a stop came before the third, there are 2 rows and the half-done report is
  // returned, not an error. An empty root list is no error either.
  if (!report.kaynaklar.empty() && report.kaynaklar.size() == n &&
      std::ranges::all_of(report.kaynaklar, [](const auto& k) { return k.okunamadi; }))
    return std::unexpected(error_key_message("error.backend.folder_missing"));

  // The covers and fingerprints read the new clips, on a card that does not
  // answer as well: they are made once the job resumes.
  if (report.yanit_vermiyor) {
    write_log_line(kLogInfo, "kart yanıt vermiyor: kapaklar iş sürünce yapılacak");
  } else {
    auto maintenance = app_services::run_cache_maintenance(app, &state, has_ffmpeg);
    // A maintenance failure replaces the whole report, including the scan counts gathered above.
    if (!maintenance) return std::unexpected(maintenance.error());
    report.thumbs = maintenance->thumbnails;
    report.hashed = maintenance->fingerprinted;
    report.unknown_cameras = maintenance->unknown_cameras;
  }
  // A stop the loop saw is left for the next turn to clear.
  report.iptal = stopped_in_loop || transfer_stop_flag().exchange(false, std::memory_order_acq_rel);
  // A card that stopped answering after its scan, while its new clips were
  // read for their fingerprints, leaves the job half-done as the scan would:
  // it resumes once the card answers. After the user's stop no look blames it.
  if (!report.kopan_birim && !report.iptal) {
    // The mount table is read once and used for the whole list of roots.
    const auto mounts = read_mounts();
    for (const auto& root : roots) {
      const auto point = mount_point_holding(root.path, mounts);
      // Roots with no mount point found and roots on the boot volume are passed over, so neither
      // can make the job half-done here.
      if (point.empty() || point == "/" || volume_answers_soon(point)) continue;
      // The first silent mount is enough. It is named in the report, and run_import_job hands that
      // name to finish_transfer_job, as it would for a volume lost during the scan.
      report.kopan_birim = display_file_name(point);
      report.yanit_vermiyor = true;
      report.yarim = true;
      break;
    }
  }

  write_log_line(
      kLogInfo,
      fill_in("İçe aktarma bitti: {} kaynak, {} bulundu, {} yeni, {} küçük resim, {} sn{}", n,
              report.found, report.fresh, report.thumbs, seconds_since(t0),
              report.iptal ? " (durduruldu)" : ""));
  report.elapsed_ms = ms_since(t0);
  return report;
}

std::expected<scan::ImportReport, std::string> finish_streamed_import(const app::App* app,
                                                                      app::AppState& state,
                                                                      std::uint64_t streamed) {
  // Stands in for import_roots when no folder is scanned, and raises the same counts for the same
  // reasons.
  RunningTransferWork running(state, /*keep_awake=*/false);
  // A whole-catalogue operation waits for the imports that write the catalogue.
  app::CountedScope pass(state.catalogue_passes_running);
  clear_pass_stop(state);
  const auto t0 = Clock::now();
  const bool has_ffmpeg = ffmpeg_available();
  scan::ImportReport report;
  // With nothing streamed in this attempt, the space check and the maintenance are skipped, but
  // the stop flag is still cleared and a report still returned. That happens when only earlier
  // attempts added clips.
  if (streamed > 0) {
    if (auto full = check_data_volume_space()) return std::unexpected(*full);
    auto maintenance = app_services::run_cache_maintenance(app, &state, has_ffmpeg);
    if (!maintenance) return std::unexpected(maintenance.error());
    report.thumbs = maintenance->thumbnails;
    report.hashed = maintenance->fingerprinted;
    report.unknown_cameras = maintenance->unknown_cameras;
  }
  // No loop has looked at the flag here, so it is read and cleared in one step whatever came
  // before.
  report.iptal = transfer_stop_flag().exchange(false, std::memory_order_acq_rel);
  write_log_line(kLogInfo, fill_in("akışla giren {} klibin son işlemleri bitti, {} sn", streamed,
                                   seconds_since(t0)));
  report.elapsed_ms = ms_since(t0);
  // No scan has counted anything, so the stream's number serves for the three counts: 12 streamed
  // clips give 12 found, 12 fresh and 12 processed.
  report.found = report.fresh = report.islenen = streamed;
  report.has_ffmpeg = has_ffmpeg;
  // Set on every report this function returns, also when no clip was streamed.
  report.yarim = true;
  return report;
}

// ---- Results of the offload-and-import -------------------------------------

OffloadImportResult combine_offload_import_result(
    OffloadResult offload, std::expected<scan::ImportReport, std::string> import) {
  // A failed import does not discard the offload: the files are copied, and the caller gets that
  // result with the import's error text beside it. Exactly one of the two import fields is set on
  // return.
  OffloadImportResult out{
      .offload = std::move(offload), .aktarim = std::nullopt, .aktarim_hatasi = std::nullopt};
  if (import) {
    out.aktarim = std::move(*import);
  } else {
    write_log_line(kLogError, fill_in("offload sonrası içe aktarma düştü: {}", import.error()));
    out.aktarim_hatasi = import.error();
  }
  return out;
}

nlohmann::ordered_json offload_import_result_json(const OffloadImportResult& result) {
  nlohmann::ordered_json j;
  j["offload"] = offload_result_json(result.offload);
  // Both import keys are written in every case, with null for the one that is not set; a
  // default-constructed ordered_json is null.
  j["aktarim"] =
      result.aktarim ? scan::serialize_scan_report(*result.aktarim) : nlohmann::ordered_json();
  j["aktarim_hatasi"] = result.aktarim_hatasi ? nlohmann::ordered_json(*result.aktarim_hatasi)
                                              : nlohmann::ordered_json();
  return j;
}

// The key names must match those in read_tur_katkisi. If they differ, a later attempt passes over
// the entry and its totals lack this share.
nlohmann::ordered_json tur_katkisi_json(const TurKatkisi& share) {
  nlohmann::ordered_json j;
  j["kopyalandi"] = share.kopyalandi;
  j["yeni"] = share.yeni;
  return j;
}

// The journal may hold values of other shapes, so anything that is not an object with both counts
// as unsigned numbers is passed over without an error. Negative numbers and strings fail the type
// test, which also keeps get from converting them.
std::optional<TurKatkisi> read_tur_katkisi(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto copied = value.find("kopyalandi");
  const auto fresh = value.find("yeni");
  if (copied == value.end() || fresh == value.end() || !copied->is_number_unsigned() ||
      !fresh->is_number_unsigned())
    return std::nullopt;
  return TurKatkisi{copied->get<std::uint64_t>(), fresh->get<std::uint64_t>()};
}

void finish_offload_import_job(TransferRun& run, OffloadImportResult& combined,
                               const std::optional<std::string>& kopan, std::uint64_t biten,
                               std::uint64_t earlier_copied, std::uint64_t earlier_new) {
  // A named lost volume takes precedence over the quit, so this branch is for a quit at which no
  // volume was blamed. The share is journalled before the job is parked.
  if (!kopan && combined.offload.durduruldu && quitting_with_transfer()) {
    // Stopped by the quit: the job stays for the next start, which counts
    // what this attempt copied as its own.
    const TurKatkisi share{combined.offload.kopyalandi,
                           combined.aktarim ? combined.aktarim->fresh : 0};
    // Stores this attempt's own counts, not running totals. The next attempt adds up the stored
    // shares, so storing totals would count earlier work twice.
    journal_store_value(run.id(), json(tur_katkisi_json(share)));
    park_transfer_job(run);
    return;
  }
  if (!kopan) {
    // Files an earlier attempt copied were found in place this time.
    auto& offload = combined.offload;
    // If earlier attempts copied 40 files and this one copied 60 and passed over 45, the result
    // becomes 100 copied and 5 passed over. The sum stays 105, which matches the biten the caller
    // worked out before this correction.
    offload.kopyalandi += earlier_copied;
    // The comparison keeps the unsigned subtraction from wrapping. With 30 passed over and 40
    // copied earlier the result is 0.
    offload.atlandi = offload.atlandi > earlier_copied ? offload.atlandi - earlier_copied : 0;
    if (combined.aktarim) combined.aktarim->fresh += earlier_new;
    finish_transfer_job(run, std::nullopt, biten);
    return;
  }
  // A volume was lost, so this attempt's share is journalled for the next one and the reported
  // counts are left uncorrected.
  const TurKatkisi share{combined.offload.kopyalandi,
                         combined.aktarim ? combined.aktarim->fresh : 0};
  journal_store_value(run.id(), json(tur_katkisi_json(share)));
  finish_transfer_job(run, kopan, biten);
}

// ---- The job bodies ---------------------------------------------------------

std::expected<scan::ImportReport, std::string> run_import_job(const app::App* app,
                                                              std::vector<AktarimKoku> roots,
                                                              std::optional<std::uint64_t> adet,
                                                              ImportProgressSink baslangic) {
  const auto state = state_of(app);
  // Nothing has been registered yet, so this exit has nothing to release.
  if (!state) return std::unexpected(app::state_missing_text("import_batch"));
  const std::string hedef = roots.empty() ? std::string() : roots.front().path;
  json args = json::object();
  args["kokler"] = roots_to_json(roots);
  // Registration comes before the wait, so the job is already on record while it stands in the
  // queue.
  auto registered = registered_job("import_batch", args, hedef, roots, std::nullopt);
  // A single root is shown with its full path, several with the short label.
  const std::string label = roots.size() == 1 ? roots.front().path : roots_label(roots);
  auto turn =
      wait_transfer_turn(transfer_running_flag(), transfer_stop_flag(), makine::JobKind::IceAktarma,
                         label, adet.value_or(0), [&](std::optional<makine::JobKind> running) {
                           if (baslangic) baslangic(json(import_queue_notice(false, running)));
                         });
  // Without a turn no run is begun, but the registration above still has to be released.
  if (!turn) {
    release_transfer_job(registered);
    return std::unexpected(turn.error());
  }
  if (baslangic) baslangic(json(import_queue_notice(true)));
  std::expected<scan::ImportReport, std::string> result;
  {
    // The inner scope destroys the run before the turn is ended, so the next job in the queue does
    // not start while this run still exists.
    TransferRun run = begin_transfer_job(app, "import_batch", args, hedef);
    journal_job_volumes(run.id(), root_volume_paths(roots));
    std::optional<std::int64_t> batch = reuse_import_batch(*state, run);
    // import_roots could open a batch by itself, but it has no run to journal the id on. Opening
    // it here lets a resumed job find the batch under "parti" and go on filling it.
    if (!batch && !roots.empty()) {
      batch = scan::open_import_batch(db::guarded_access(state->catalogue), roots.front().path);
      if (batch) set_run_extra(run, "parti", *batch);
    }
    result = import_roots(app, *state, roots, batch);
    // The lost volume, if there is one, decides how the job is finished; otherwise an empty value
    // is passed on.
    if (result) finish_transfer_job(run, result->kopan_birim, result->islenen);
  }
  turn->end();
  release_transfer_job(registered);
  return result;
}

namespace {

// The frame both offload bodies share: registered, queued, begun with the
// source and target volumes journalled.
struct OffloadFrame {
  // Whoever receives a frame must end the turn and then release the registration, in that order,
  // once the run is gone. The args are kept so that the run is begun with the same values that
  // were registered.
  std::shared_ptr<app::AppState> state;
  json args;
  std::optional<std::string> registered;
  TransferTurn turn;
};

// On failure nothing is left for the caller to undo: either the state was missing and nothing had
// been registered, or the registration is released here.
std::expected<OffloadFrame, std::string> enter_offload_frame(
    const app::App* app, const std::string& komut, makine::JobKind kind,
    const std::vector<AktarimKoku>& roots, const std::string& target,
    const std::optional<KaynakOnayi>& approval) {
  auto state = state_of(app);
  if (!state) return std::unexpected(app::state_missing_text(komut));
  json args = offload_args(roots, target, approval);
  auto registered = registered_job(komut, args, target, roots, target);
  auto turn = wait_transfer_turn(transfer_running_flag(), transfer_stop_flag(), kind,
                                 offload_label(roots, target), 0);
  if (!turn) {
    release_transfer_job(registered);
    return std::unexpected(turn.error());
  }
  return OffloadFrame{std::move(state), std::move(args), std::move(registered), std::move(*turn)};
}

// Must be called after the turn has been granted. The volumes are journalled before the copy
// starts, so the record already names them if the job is interrupted.
TransferRun begin_offload_run(const app::App* app, const std::string& komut,
                              const OffloadFrame& frame, const std::vector<AktarimKoku>& roots,
                              const std::string& target) {
  TransferRun run = begin_transfer_job(app, komut, frame.args, target);
  journal_job_volumes(run.id(), root_volume_paths(roots));
  journal_target_volume(run, target);
  return run;
}

}  // namespace

std::expected<OffloadResult, std::string> run_offload_job(const app::App* app,
                                                          std::vector<AktarimKoku> roots,
                                                          std::string target,
                                                          std::optional<KaynakOnayi> approval) {
  auto frame = enter_offload_frame(app, "offload_apply", makine::JobKind::DiskeAlma, roots, target,
                                   approval);
  if (!frame) return std::unexpected(frame.error());
  auto& state = frame->state;
  std::expected<OffloadResult, std::string> result;
  {
    TransferRun run = begin_offload_run(app, "offload_apply", *frame, roots, target);
    const std::string target_name = path_display_name(target);
    const auto t0 = Clock::now();
    // No sender is passed, so this job catalogues nothing while it copies. A missing approval
    // becomes a default one.
    result =
        route_offload(app, *state, roots, target, std::nullopt, approval.value_or(KaynakOnayi{}));
    if (result) {
      const std::uint64_t biten = result->kopyalandi + result->atlandi;
      // Must come before the branches below: it can name a lost volume, which turns a job that
      // would have been parked into one finished with that volume.
      name_silent_volume_at_quit(*result, roots, target);
      if (result->kopan_birim) {
        finish_transfer_job(run, result->kopan_birim, biten);
      } else if (result->durduruldu && quitting_with_transfer()) {
        park_transfer_job(run);  // the next start takes it up again
      } else {
        // Reached by a completed offload, by one whose target filled up and by the user's own
        // stop; a lost volume or a quit gives no notice.
        notify_offload_end(*state, *result, target_name, t0);
        finish_transfer_job(run, std::nullopt, biten);
      }
    }
  }
  frame->turn.end();
  release_transfer_job(frame->registered);
  return result;
}

namespace {

// The import roots after a complete offload: every target folder whole, then
// the phone's copies outside them, one root per folder listing its files.
std::vector<AktarimKoku> import_roots_after_offload(const OffloadResult& offload) {
  std::vector<AktarimKoku> roots;
  // An empty selection field means the whole folder, which also takes in files that were there
  // before this offload.
  for (const auto& folder : offload.hedefler) roots.push_back({folder, std::nullopt});
  std::map<std::string, std::vector<std::string>> by_parent;
  for (const auto& placed : offload.yerlesenler) {
    const std::filesystem::path p(placed);
    // Without both a name and a parent folder the path cannot be grouped, so it is passed over.
    if (!p.has_filename() || !p.has_parent_path()) continue;
    const std::string parent = p.parent_path().string();
    // Files lying directly in a listed target folder are covered by that folder's root. With /T/A
    // listed, /T/A/1.mov is dropped here, while /T/B/2.mov and /T/B/3.mov become one root /T/B
    // that selects those two files.
    if (std::ranges::find(offload.hedefler, parent) != offload.hedefler.end()) continue;
    by_parent[parent].push_back(placed);
  }
  // The map orders these roots by folder path, whatever order the files were placed in.
  for (auto& [parent, files] : by_parent) roots.push_back({parent, std::move(files)});
  return roots;
}

}  // namespace

std::expected<OffloadImportResult, std::string> run_offload_import_job(
    const app::App* app, std::vector<AktarimKoku> roots, std::string target,
    std::optional<KaynakOnayi> approval) {
  auto frame = enter_offload_frame(app, "offload_ve_aktar", makine::JobKind::DiskeAlmaVeIceAktarma,
                                   roots, target, approval);
  if (!frame) return std::unexpected(frame.error());
  auto& state = frame->state;
  std::expected<OffloadImportResult, std::string> answer;
  {
    TransferRun run = begin_offload_run(app, "offload_ve_aktar", *frame, roots, target);
    const std::optional<std::int64_t> start_batch = reuse_import_batch(*state, run);
    std::uint64_t earlier_copied = 0, earlier_new = 0;
    // Adds up what earlier attempts journalled, before this attempt stores a share of its own.
    // Shares of 40 copied, 38 new and 10 copied, 10 new give 50 and 48.
    for (const auto& value : job_journal_values(run.id())) {
      if (auto share = read_tur_katkisi(value)) {
        earlier_copied += share->kopyalandi;
        earlier_new += share->yeni;
      }
    }

    const db::ConnectionAccess access = db::guarded_access(state->catalogue);
    const std::uint64_t row_id = frame->turn.row_id();
    auto [sender, receiver] = scan::PathChannel::make();
    scan::StreamingCatalogueInput input(std::move(receiver), access, row_id);
    const std::string target_name = path_display_name(target);
    const auto t0 = Clock::now();
    // A resumed job hands the stream its earlier batch, so clips from both attempts share one.
    // Without it, the id the stream attaches is journalled through the hook below.
    input.batch = start_batch;
    input.hooks = scan::machine_stream_hooks();
    // The hook holds a reference to run, so the stream thread has to be joined before run leaves
    // its scope.
    input.hooks.attach_batch = [&run](std::int64_t id) { set_run_extra(run, "parti", id); };
    input.hooks.ffmpeg_available = [] { return ffmpeg_available(); };
    input.hooks.stopping = [] { return transfer_stop_flag().load(std::memory_order_acquire); };
    // The sheets and covers are made beside the copy: the answer never waits for them.
    input.hooks.refresh_covers = [state](bool with_ffmpeg, scan::StreamHooks::CoversMade made) {
      app_services::queue_cover_work(state, with_ffmpeg, std::move(made));
    };
    input.hooks.emit_event = [app](const json& payload) {
      emit_event(app, scan::kStreamEvent, payload);
    };
    scan::StreamingCatalogueResult streamed;
    // The thread writes streamed with no lock, so nothing may read it until the join below.
    std::thread stream([&streamed, in = std::move(input)]() mutable {
      streamed = scan::run_streaming_catalogue(std::move(in));
    });
    // The router holds the only sender: its end closes the channel and ends the stream.
    auto routed = route_offload(app, *state, roots, target, std::move(sender),
                                approval.value_or(KaynakOnayi{}));
    // Waits for the stream to work through the paths still in the channel. From here on streamed
    // is complete and can be read.
    stream.join();
    {
      // The block limits the lock on the machine state to the flag change; it is released before
      // the new state is emitted below.
      auto table = makine::machine_state().lock();
      if (table) {
        for (auto& row : (**table).jobs)
          if (row.id == row_id) row.streaming = false;
      }
    }
    makine::emit_machine_state(true);

    // The offload failed as a whole, but clips that entered the catalogue during the copy still
    // need their maintenance. A failure there is only logged, and the caller gets the offload's
    // error.
    if (!routed) {
      if (streamed.catalogued > 0) {
        auto finished = finish_streamed_import(app, *state, streamed.catalogued);
        if (!finished)
          write_log_line(kLogWarning,
                         fill_in("akan kliplerin son işlemleri düştü: {}", finished.error()));
      }
      answer = std::unexpected(routed.error());
    } else {
      OffloadResult& offload = *routed;
      name_silent_volume_at_quit(offload, roots, target);
      // Sent as soon as the copy is over, so it does not wait for the import step that follows.
      if (!offload.kopan_birim) notify_offload_end(*state, offload, target_name, t0);
      // Taken now because offload is moved into the combined result further down.
      const std::uint64_t biten = offload.kopyalandi + offload.atlandi;
      // A full target counts as incomplete too, although it is neither a lost volume nor a stop.
      const bool complete = !offload.kopan_birim && !offload.durduruldu && !offload.dolan_hedef;
      std::optional<std::string> kopan;
      OffloadImportResult combined;
      // A complete offload that lists no folder and no placed file has nothing to scan and takes
      // the other branch.
      if (complete && !(offload.hedefler.empty() && offload.yerlesenler.empty())) {
        const auto import_set = import_roots_after_offload(offload);
        // Clips found by the scan join the batch the stream used. A new batch is opened, and
        // journalled, only if the stream had none.
        std::optional<std::int64_t> batch = streamed.batch;
        if (!batch && !import_set.empty()) {
          batch = scan::open_import_batch(access, import_set.front().path);
          if (batch) set_run_extra(run, "parti", *batch);
        }
        auto imported = import_roots(app, *state, import_set, batch);
        if (imported) {
          // Clips catalogued during the copy are added to the scan's own count: 10 streamed and 2
          // found new by the scan give 12.
          imported->fresh += streamed.catalogued;
          // A volume lost during the import leaves the whole job half-done, although the copy
          // itself was complete.
          kopan = imported->kopan_birim;
        }
        combined = combine_offload_import_result(std::move(offload), std::move(imported));
      } else {
        // Copied out before offload is moved below.
        kopan = offload.kopan_birim;
        // With no clip from this attempt or an earlier one, both import fields stay empty. Earlier
        // clips alone still call for a report, since finish_offload_import_job adds their number
        // to it.
        if (streamed.catalogued == 0 && earlier_new == 0) {
          combined = OffloadImportResult{.offload = std::move(offload),
                                         .aktarim = std::nullopt,
                                         .aktarim_hatasi = std::nullopt};
        } else {
          write_log_line(kLogInfo, fill_in("offload yarım kaldı; kopya sürerken {} klip kataloğa "
                                           "girmişti, katalogda kalıyor",
                                           streamed.catalogued));
          combined = combine_offload_import_result(
              std::move(offload), finish_streamed_import(app, *state, streamed.catalogued));
        }
      }
      // Runs before combined is moved into the answer, because it may correct the counts the
      // caller will see.
      finish_offload_import_job(run, combined, kopan, biten, earlier_copied, earlier_new);
      answer = std::move(combined);
    }
  }
  frame->turn.end();
  release_transfer_job(frame->registered);
  return answer;
}

// ---- Entry operations --------------------------------------------------------

std::expected<scan::ImportReport, std::string> spawn_import_batch(const app::App* app,
                                                                  std::vector<AktarimKoku> roots,
                                                                  std::optional<std::uint64_t> adet,
                                                                  ImportProgressSink baslangic) {
  // An import that returned an error still wakes the workers; only a successful result marked as
  // cancelled does not.
  return run_job_entry<scan::ImportReport>(
      "import_batch",
      [&] { return run_import_job(app, std::move(roots), adet, std::move(baslangic)); },
      // A stopped import leaves the workers asleep.
      [](const auto& result) { return !(result && result->iptal); });
}

std::expected<OffloadResult, std::string> spawn_offload_apply(const app::App* app,
                                                              std::vector<AktarimKoku> roots,
                                                              std::string target,
                                                              std::optional<KaynakOnayi> approval) {
  // Wakes the workers after a stop or an error as well, as long as the body did not throw.
  return run_job_entry<OffloadResult>(
      "offload_apply",
      [&] {
        return run_offload_job(app, std::move(roots), std::move(target), std::move(approval));
      },
      [](const auto&) { return true; });
}

std::expected<OffloadImportResult, std::string> spawn_offload_then_import(
    const app::App* app, std::vector<AktarimKoku> roots, std::string target,
    std::optional<KaynakOnayi> approval) {
  // Follows the plain offload's rule, so a cancelled import step inside this job does not keep the
  // workers asleep.
  return run_job_entry<OffloadImportResult>(
      "offload_ve_aktar",
      [&] {
        return run_offload_import_job(app, std::move(roots), std::move(target),
                                      std::move(approval));
      },
      [](const auto&) { return true; });
}

}  // namespace corvak::transfer
