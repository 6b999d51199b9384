/*
 * Brings the application up in one fixed order and reports how that ended. setup_app checks the
 * data folder and the wiring, takes the single-instance lock, opens the catalogue, builds the
 * shared state and spawns the background workers. Up to the incoming-media watcher a failure can
 * end the start; after it, a thread that cannot start costs at most a warning line. setup_app owns
 * the connection until the state takes it, so its direct queries must come before that. The
 * detached threads it spawns reach the app or its state through weak pointers.
 */
#include "lib/startup.h"
#include "runtime/resource_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/panic_hook.h"
#include "app/run_markers.h"
#include "app/threads.h"
#include "app_services/cache_maintenance.h"
#include "db/catalogue_open.h"
#include "db/sifirlama.h"
#include "defo/worker.h"
#include "gelen_medya/watcher.h"
#include "iceaktar/phone_helper.h"
#include "iceaktar/volume_watcher.h"
#include "isler/restore.h"
#include "isler/snapshots.h"
#include "kayip_izci/tracker.h"
#include "komut/tarama/tarama.h"
#include "komut/uretim/path_repair.h"
#include "lib/derived_media_wiring.h"
#include "lib/machine_wiring.h"
#include "lib/measurement_wiring.h"
#include "lib/startup_tidy.h"
#include "link/kamera_isaret.h"
#include "makine/engines.h"
#include "makine/gates.h"
#include "makine/models.h"
#include "makine/monitor.h"
#include "makine/pause_bits.h"
#include "makine/snapshot.h"
#include "makine/stage_counters.h"
#include "ocr/worker.h"
#include "onbellek/card_covers.h"
#include "onbellek/preview_path_repair.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "scan/catalogue_bridge.h"
#include "scan/serit_worker.h"
#include "search/text_index.h"
#include "sense/tohum.h"
#include "surec/leftover_helpers.h"
#include "surec/programs.h"
#include "transcribe/worker.h"
#include "transfer/registry.h"
#include "transfer/resume.h"
#include "uretim/copy_cap.h"
#include "uretim/heavy_copies.h"
#include "visual/worker.h"
#include "yuz/worker.h"

namespace corvak::lib {
namespace fs = std::filesystem;

std::expected<OpenedCatalogue, CatalogueOpenError> open_catalogue_file(const fs::path& file) {
  // The gazetteer fills the place names of older rows while the catalogue migrates.
  auto opened = db::set_aside_corrupt_catalogue(file, scan::scan_migration_services());
  // The flag travels with the text so that setup_app can let the alert tell a newer catalogue from
  // one that cannot be opened.
  if (!opened)
    return std::unexpected(
        CatalogueOpenError{opened.error().text(), opened.error().is_newer_catalogue()});
  std::optional<std::string> problem;
  // A catalogue set aside is not a failure: the call still returns a working connection, and the
  // path goes along as the problem that setup_app publishes.
  if (opened->set_aside) problem = opened->set_aside->string();
  return OpenedCatalogue{std::move(opened->connection), std::move(problem)};
}

// Alerts that open no window and only write info lines. fatal_startup_error has already logged its
// text as an error, so with these alerts a fatal text stands in the log twice.
StartupAlerts logged_alerts() {
  return StartupAlerts{
      .already_open = [] { write_log_line(kLogInfo, "uyarı penceresi: Corvak zaten açık"); },
      .catalogue_error =
          [](bool newer) {
            write_log_line(kLogInfo, newer
                                         ? "uyarı penceresi: katalog daha yeni bir sürümle yazılmış"
                                         : "uyarı penceresi: katalog açılamadı");
          },
      .fatal =
          [](const std::string& text) { write_log_line(kLogInfo, "uyarı penceresi: " + text); },
  };
}

// Logs first and then alerts, so the text is kept even when no fatal alert is set. The return
// value lets setup_app end with a single statement.
StartupResult fatal_startup_error(const StartupAlerts& alerts, const std::string& text) {
  write_log_line(kLogError, text);
  if (alerts.fatal) alerts.fatal(text);
  return {StartupEnd::Fatal, 1};
}

namespace {
// Phones: corvak-telefon runs only while the built-in link feature is on
// (the offload runner and the availability answer are in the wiring).
void start_phone_work(app::AppState& state) {
  bool link_on = false;
  // The guard lives only inside this if, so the catalogue is unlocked again before the helper is
  // started. A catalogue that cannot be locked counts as the feature being off.
  if (auto db = state.catalogue.lock()) link_on = makine::plugin_enabled(**db, "link");
  if (link_on) iceaktar::start_phone_helper();
}

// The media programs are probed beside the start, not before it: nothing of
// the start needs the answer, each user of ffmpeg or ffprobe asks again (and
// finds the answer kept), and a command that runs no outside program, such as
// a hash-list check, need not wait a quarter second for two large programs to
// load.
void probe_media_tools() {
  // Each check starts a large program; side by side the probe waits for one.
  std::future<bool> ffprobe_check;
  try {
    // async throws system_error when no thread can be had. The future then stays invalid, and the
    // ffprobe check runs further down on this thread, after the one for ffmpeg.
    ffprobe_check = std::async(std::launch::async, [] { return ffprobe_available(); });
  } catch (const std::system_error&) {
  }
  const bool ffmpeg = ffmpeg_available();
  // get waits for the parallel check, so the line below is written only when both answers are
  // known.
  const bool ffprobe = ffprobe_check.valid() ? ffprobe_check.get() : ffprobe_available();
  write_log_line(kLogInfo, fill_in("Corvak {} · Linux · ffmpeg={} ffprobe={}", app::kAppVersion,
                                   ffmpeg, ffprobe));
  if (!ffmpeg || !ffprobe)
    write_log_line(kLogError, "ffmpeg bulunamadı — tarama, küçük resim ve önizleme çalışmaz.");
}

void start_tool_probe() {
  if (auto started = app::spawn_detached("araç-yoklaması", [] { probe_media_tools(); }); !started) {
    write_log_line(kLogWarning, fill_in("araç yoklaması başlatılamadı: {}", started.error()));
    // Without a thread the probe runs here and the start waits for it, so the version line reaches
    // the log either way.
    probe_media_tools();
  }
}

}  // namespace

StartupResult setup_app(const std::shared_ptr<app::App>& app, const StartupHooks& hooks) {
  // Created before any other step, so the total in the final line also covers prepare_main_window
  // and the folder checks.
  PhaseTimer timer = hooks.clock ? PhaseTimer(hooks.clock) : PhaseTimer();
  if (hooks.prepare_main_window) hooks.prepare_main_window();

  write_log_line(kLogInfo, "———");

  const fs::path data = app_support_dir();
  if (auto made = ensure_app_support_dir(); !made) {
    return fatal_startup_error(hooks.alerts, "veri klasörü kurulamadı: " + made.error().message());
  }
  // Before anything starts: a hook left empty would otherwise show only as a
  // feature that answers "disabled" long after the start.
  lib::Wiring wiring = hooks.wiring ? hooks.wiring(app) : lib::Wiring{};
  // Only checked here; the wiring is installed once the state exists, far below. Until then it
  // stays in this function and must not be changed, or the check would no longer hold.
  if (auto whole = lib::check_wiring(wiring); !whole)
    return fatal_startup_error(hooks.alerts, whole.error());
  if (auto ledger = read_whole_file(data / "performans.tsv"))
    makine::read_performance_ledger(*ledger);
  if (auto started =
          app::spawn_detached(makine::kPerformanceLedgerThread,
                              [] {
                                makine::run_performance_ledger(
                                    [](std::chrono::seconds d) { std::this_thread::sleep_for(d); });
                              });
      !started)
    write_log_line(kLogWarning, fill_in("{} başlatılamadı: {}", makine::kPerformanceLedgerThread,
                                        started.error()));

  // Must come before the clean-up, the crash check and the opening of the catalogue: a second
  // instance has to leave before it touches files that the first one is using.
  auto lock = app::take_single_instance_lock(data);
  if (!lock)
    return fatal_startup_error(hooks.alerts, "tek örnek kilidi kurulamadı: " + lock.error());
  if (*lock == app::InstanceLockOutcome::AlreadyRunning) {
    write_log_line(kLogError, "Corvak zaten açık — ikinci örnek kapatıldı");
    if (hooks.alerts.already_open) hooks.alerts.already_open();
    // A second instance is an ordinary end and gives exit code 0, unlike the fatal ends, which
    // give 1.
    return {StartupEnd::SecondInstance, 0};
  }
  remove_update_leftovers(data);
  if (const auto install = app_update_install()) remove_install_leftovers(*install);
  timer.mark("tek örnek kilidi");

  app::check_previous_run(data);
  timer.mark("çökme izi");

  const fs::path thumbs = data / "thumbs";
  {
    std::error_code ec;
    fs::create_directories(thumbs, ec);
    if (ec)
      return fatal_startup_error(hooks.alerts,
                                 "küçük resim klasörü kurulamadı: " + os_error_text(ec.value()));
  }

  // Works on the very path that is opened next, so it has to finish before the connection exists.
  isler::clean_up_interrupted_restore(data / kCatalogueFileName);
  // Called without a test, unlike the optional hooks around it, so the caller must set
  // open_catalogue.
  auto opened = hooks.open_catalogue(data / kCatalogueFileName);
  if (!opened) {
    write_log_line(kLogError, "katalog açılamadı: " + opened.error().text);
    if (hooks.alerts.catalogue_error) hooks.alerts.catalogue_error(opened.error().newer_catalogue);
    return {StartupEnd::Fatal, 1};
  }
  // Done while no worker runs yet, so the workers start with the stored pause state already in
  // place.
  makine::restore_pause_bits(opened->connection);
  timer.mark("katalog açma");

  if (hooks.apply_window_theme) {
    // The state does not exist yet, so the setting is read straight from the connection. A missing
    // row and a failed query both arrive as nullopt.
    auto stored = opened->connection.query_optional_text(
        "SELECT value FROM settings WHERE key = ?1", "ui.tema");
    // A failed read counts as the dark default.
    hooks.apply_window_theme(app::theme_mode_from_setting(stored ? *stored : std::nullopt));
  }
  if (hooks.install_table_change_notifier) hooks.install_table_change_notifier(app);
  // A catalogue that was set aside does not stop the start; its path is published here and the new
  // connection is used as usual.
  if (opened->problem) db::publish_set_aside_catalogue(*opened->problem);
  if (auto started = app::spawn_detached("iş-arşivi-budama", [] { isler::run_snapshot_pruning(); });
      !started) {
    write_log_line(kLogWarning, fill_in("iş arşivi budama başlatılamadı: {}", started.error()));
  }
  timer.mark("iş arşivi budama kuyruğu");

  prepare_cache_folders(data);
  (void)uretim::enforce_proxy_cap(data / "proxies", std::nullopt);
  // This and the next repair use the bare connection, which nobody else holds yet, so they need no
  // catalogue lock. They have to stay above the point where the state takes the connection.
  if (auto rebased = komut::uretim::rebase_proxy_paths(opened->connection, data); !rebased)
    write_log_line(kLogWarning, fill_in("kopya yolları taşınamadı: {}", rebased.error()));
  (void)db::clear_missing_proxy_paths(opened->connection);
  remove_half_written_files(data, system_temp_folder(), ::getpid());
  // data is captured by value because the detached thread can outlive this function. The three
  // jobs run one after another on that one thread.
  if (auto started = app::spawn_detached("depo-bakimi",
                                         [data] {
                                           makine::check_models_at_startup(data);
                                           db::prune_reset_backups(data);
                                           onbellek::make_card_covers(data / "thumbs");
                                         });
      !started) {
    write_log_line(kLogWarning, fill_in("depo bakımı başlatılamadı: {}", started.error()));
  }
  timer.mark("depo bakımı");

  {
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec)
      return fatal_startup_error(hooks.alerts,
                                 "veri klasörü kurulamadı: " + os_error_text(ec.value()));
  }
  auto [incoming_tx, incoming_rx] = app::IncomingMediaChannel::make();
  // The thread's lambda is const and could not move out of a captured receiver. Behind a
  // shared_ptr the content can still be moved, and the same goes for the sender below. The lambda
  // must therefore run only once, as a second run would find both moved from.
  auto receiver = std::make_shared<app::IncomingMediaChannel::Receiver>(std::move(incoming_rx));
  // A copy of the sender for the watcher itself; the original goes into the state further down, so
  // both feed the same receiver.
  auto watch_events = std::make_shared<app::IncomingMediaChannel::Sender>(incoming_tx);
  if (auto started = app::spawn_detached(
          gelen_medya::kWatcherThreadName,
          [receiver, watch_events, ledger = gelen_medya::incoming_ledger_path(data),
           weak = std::weak_ptr<app::App>(app)] {
            gelen_medya::run_incoming_media_watcher(
                std::move(*receiver), std::move(*watch_events), ledger,
                [weak](std::size_t count) {
                  // The watcher may outlast the app, so a count that arrives after the app is gone
                  // is dropped.
                  if (auto a = weak.lock()) a->emit(gelen_medya::kCandidatesChangedEvent, count);
                },
                std::make_shared<SteadyClock>());
          });
      !started) {
    // Fatal, where the other threads only cost a warning: the state is about to take the sending
    // end of this channel, and without the watcher nobody would receive from it.
    return fatal_startup_error(hooks.alerts,
                               "gelen medya izleyicisi başlatılamadı: " + started.error());
  }
  // Only now, past the last early return: a start that ends here returns
  // through exit(), whose destructors must not run under the probe's feet.
  start_tool_probe();
  timer.mark("araç yoklaması");
  // From here on incoming_tx and opened->connection are moved from. Later code must reach the
  // catalogue through the state and its lock.
  auto state = std::make_shared<app::AppState>(std::move(incoming_tx), thumbs,
                                               std::move(opened->connection));
  // Has to come before the workers below: they get only a weak pointer to the app and find the
  // state through it.
  app->manage(state);
  makine::store_machine_app(app);
  // Checked above, so nothing is refused here.
  (void)lib::install_wiring(std::move(wiring));

  {
    std::error_code ec;
    // The error code is ignored on purpose of the start: a missing file is no error, and one that
    // resists does not hold anything up.
    fs::remove(data / "yarim-aktarim.json", ec);
  }
  // Runs to its end on this thread before the resume poller below is spawned, so the two do not
  // overlap during the start.
  transfer::replay_transfer_journals(data);
  if (auto started =
          app::spawn_detached("corvak-makine-nabiz", [] { makine::run_machine_monitor(); });
      !started) {
    write_log_line(kLogWarning, fill_in("corvak-makine-nabiz başlatılamadı: {}", started.error()));
  }
  // The poller gets the weak pointer itself and not a locked one, so a thread that runs for long
  // does not keep the app alive.
  if (auto started = app::spawn_detached(
          std::string(transfer::kResumeThreadName),
          [weak = std::weak_ptr<app::App>(app)] { transfer::run_resume_poller(weak); });
      !started) {
    write_log_line(kLogWarning, fill_in("corvak-devam başlatılamadı: {}", started.error()));
  }
  (void)app::spawn_detached("", [weak = std::weak_ptr<app::AppState>(state)] {
    // Here the state is locked once and held for the whole repair, so it cannot be destroyed
    // halfway. If it is already gone, the thread ends without doing anything.
    if (auto held = weak.lock()) onbellek::run_preview_path_repair(*held);
  });
  kayip_izci::start_lost_file_tracker(app, std::make_shared<SteadyClock>());
  // Unnamed, as the path repair before it; it lives as long as the process.
  (void)app::spawn_detached(
      "", [weak = std::weak_ptr<app::AppState>(state)] { scan::run_filmstrip_worker(weak); });
  if (auto started = app::spawn_detached(
          iceaktar::kVolumeWatcherThreadName,
          [weak = std::weak_ptr<app::App>(app)] { iceaktar::run_volume_watcher(weak); });
      !started) {
    write_log_line(kLogWarning, fill_in("{} başlatılamadı: {}", iceaktar::kVolumeWatcherThreadName,
                                        started.error()));
  }
  // Needs the state to exist, because the setting is read through its catalogue lock; workers
  // spawned above may be holding that lock, so this call can wait a moment.
  start_phone_work(*state);
  // A failure to start is dropped without a line, as for the other monitors.
  (void)app::spawn_detached("corvak-oksuz", [] { sweep_orphan_helpers(); });
  // Models shipped with an install go into the models folder once, in the background.
  app->blocking().spawn([] { sense::seed_models(); });
  // Unnamed workers are named by what they run.
  if (auto started = app::spawn_detached(
          "", [weak = std::weak_ptr<app::App>(
                   app)] { transcribe::speech_worker(transcribe::speech_worker_context(weak)); });
      !started)
    write_log_line(kLogWarning, fill_in("speech_worker başlatılamadı: {}", started.error()));
  if (auto started = app::spawn_detached(
          "", [weak = std::weak_ptr<app::App>(app)] { visual::visual_worker_loop(weak); });
      !started)
    write_log_line(kLogWarning, fill_in("run_visual_worker başlatılamadı: {}", started.error()));
  if (auto started = app::spawn_detached(
          "", [weak = std::weak_ptr<app::App>(app)] { ocr::run_text_worker(weak); });
      !started)
    write_log_line(kLogWarning, fill_in("run_text_worker başlatılamadı: {}", started.error()));
  (void)app::spawn_detached(
      "", [weak = std::weak_ptr<app::AppState>(state)] { search::text_index_worker(weak); });
  (void)app::spawn_detached(
      "", [weak = std::weak_ptr<app::AppState>(state)] { isler::job_snapshot_activity(weak); });
  (void)app::spawn_detached(
      "", [weak = std::weak_ptr<app::App>(app)] { app_services::run_startup_darkness_pass(weak); });
  if (auto started = app::spawn_detached(
          "", [weak = std::weak_ptr<app::App>(app)] { yuz::face_count_worker(weak); });
      !started)
    write_log_line(kLogWarning, fill_in("face_count_worker başlatılamadı: {}", started.error()));
  if (auto started = app::spawn_detached(
          "", [weak = std::weak_ptr<app::App>(app)] { defo::defect_worker(weak); });
      !started)
    write_log_line(kLogWarning, fill_in("defect_worker başlatılamadı: {}", started.error()));
  // Takes the shared pointer but passes on only a weak one, and logs its own failure, so there is
  // nothing to check here.
  start_usage_sender(app);
  (void)app::spawn_detached("", [] { makine::run_idle_engine_reaper(); });
  uretim::start_heavy_copies_after_startup(app);
  if (auto started = app::spawn_detached(
          "link-kamera-isaret",
          [weak = std::weak_ptr<app::App>(app)] { link::camera_marker_thread(weak); });
      !started) {
    write_log_line(kLogWarning, fill_in("link-kamera-isaret başlatılamadı: {}", started.error()));
  }
  start_startup_cover_pass(app);
  // Covers the building of the state, the journal replay and the spawning of the threads, not the
  // work they do afterwards.
  timer.mark("işçiler");

  // Comes after the workers are spawned, so the window is brought forward when the start has
  // nothing left to do but log.
  if (hooks.focus_first_window) hooks.focus_first_window();
  timer.mark("odak");
  // Written only by a start that got this far; each early return leaves without a timing line.
  write_log_line(kLogInfo, timer.final_line());
  return {};
}

}  // namespace corvak::lib
