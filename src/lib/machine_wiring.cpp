/*
 * Fills one Wiring value with the callbacks that lower modules call upward, checks that none is
 * empty and hands each to its holder. machine_wiring only builds the value; install_wiring runs
 * check_wiring first and then moves the hooks out through put_in_place, so a refused wiring
 * changes nothing. Callbacks that need the application capture it weakly and look up the state at
 * call time, which lets them be built before the state exists and outlive the application. The one
 * piece of state kept here is the mutex-guarded table of queue turns, filled when a hash-list job
 * gets its turn and emptied when it ends.
 */
#include "lib/machine_wiring.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "app/app.h"
#include "app/app_state.h"
#include "iceaktar/phone_offload.h"
#include "iceaktar/phone_paths.h"
#include "iceaktar/volume_eject.h"
#include "lib/catalogue_workers.h"
#include "lib/derived_media_wiring.h"
#include "link/kamera_saati.h"
#include "makine/job_table.h"
#include "makine/machine_clock.h"
#include "makine/monitor.h"
#include "makine/pause_bits.h"
#include "makine/progress.h"
#include "makine/snapshot.h"
#include "metin_motoru/metin_motoru.h"
#include "mhl/onarim.h"
#include "runtime/fill.h"
#include "runtime/text.h"
#include "sense/frame_vector_cache.h"
#include "transcribe/speech_children.h"
#include "transfer/mhl_side.h"
#include "transfer/run.h"
#include "transfer/volume_identity.h"
#include "trash/trash.h"

namespace corvak::lib {
namespace {
// The queue turns the running hash-list jobs hold, by their job-table row.
std::mutex g_mhl_turns_mutex;
// The job side knows its turn only by the row number, so the turn object itself lives here between
// wait_turn and end_turn. Touch it only under g_mhl_turns_mutex.
std::map<std::uint64_t, transfer::TransferTurn> g_mhl_turns;

// The managed state, or none before the hand-over and after the application is gone.
std::shared_ptr<app::AppState> state_of(const std::weak_ptr<app::App>& app) {
  auto a = app.lock();
  return a ? a->try_state() : nullptr;
}

// Captures nothing but the weak handle, so the environment never keeps the application alive.
transfer::Environment transfer_environment(const std::weak_ptr<app::App>& weak) {
  transfer::Environment env;
  env.aktarma_paused = [] { return makine::is_channel_paused("aktarma"); };
  env.report_stage = [](const std::string& name, std::string_view word, std::uint64_t done,
                        std::uint64_t total) { makine::report_job_stage(name, word, done, total); };
  // A weak handle: the environment outlives the application at shut-down.
  env.app_closing = [weak] {
    auto a = weak.lock();
    // A destroyed application counts as closing, but a living one whose state is not yet managed
    // does not. The scan and hash-list stop questions differ here: without a state they answer
    // yes.
    if (!a) return true;
    auto state = a->try_state();
    return state && state->stopping.load(std::memory_order_acquire);
  };
  env.emit_event = [weak](std::string_view name, const nlohmann::ordered_json& payload) {
    // Once the application is gone the event is dropped silently; a late worker needs no check of
    // its own.
    if (auto a = weak.lock()) a->emit(name, payload);
  };
  return env;
}

scan::Environment scan_environment(const std::weak_ptr<app::App>& weak) {
  scan::Environment env;
  env.report_progress = [](const scan::ScanProgress& p) {
    // Copies the scan's own progress struct field by field into the job table's record.
    makine::report_progress(makine::ProgressRecord{
        .current = p.current, .kind = p.kind, .done = p.done, .total = p.total});
  };
  env.stop_requested = [weak] {
    auto s = state_of(weak);
    // No state means stop, both before the hand-over and after the end. Otherwise either flag is
    // enough: stop_passes is raised when the exit waits for background passes, stopping already
    // when an exit request finds only exports running.
    return !s || s->stop_passes.load(std::memory_order_acquire) ||
           s->stopping.load(std::memory_order_acquire);
  };
  env.still_exports_running = [weak] {
    auto s = state_of(weak);
    // A count, not a flag: two exports make it 2, and the answer stays yes until both have
    // finished. Without a state the answer is no.
    return s && s->still_exports_running.load(std::memory_order_acquire) > 0;
  };
  env.close_idle_engines = [] { makine::close_idle_engines(); };
  return env;
}

mhl::MhlJobHost mhl_job_host(const std::weak_ptr<app::App>& weak) {
  mhl::MhlJobHost host;
  // A hash-list job waits behind a running import, offload or quick copy and
  // holds the turn for its whole run: two jobs writing one target's manifests
  // side by side could give two of them one generation number.
  host.wait_turn =
      [](const std::string& display_name) -> std::expected<std::uint64_t, std::string> {
    // Waits on the same running and stop flags as the transfers, which is what puts hash-list jobs
    // and transfers in one queue.
    auto turn = transfer::wait_transfer_turn(transfer::transfer_running_flag(),
                                             transfer::transfer_stop_flag(),
                                             makine::JobKind::MhlDogrulama, display_name, 0);
    // On failure nothing was stored, so there is no turn for end_turn to give back.
    if (!turn) return std::unexpected(std::move(turn).error());
    // The number is read before the move below; afterwards the turn's content belongs to the
    // table.
    const std::uint64_t id = turn->row_id();
    // Locked only after the wait is over. Holding the mutex while waiting would block the end_turn
    // of the very job being waited for.
    std::lock_guard lock(g_mhl_turns_mutex);
    g_mhl_turns.emplace(id, std::move(*turn));
    return id;
  };
  host.advance_step = [](std::uint64_t, std::uint64_t done, std::uint64_t total) {
    // The row number is ignored; progress goes to the step named by mhl::kJobStep.
    makine::advance_job_step(mhl::kJobStep, done, total);
  };
  host.end_turn = [](std::uint64_t row) {
    std::optional<transfer::TransferTurn> turn;
    {
      std::lock_guard lock(g_mhl_turns_mutex);
      auto it = g_mhl_turns.find(row);
      // An unknown row, or one already ended, is left alone, so a second call for the same row
      // does nothing.
      if (it == g_mhl_turns.end()) return;
      // Taken out of the table under the lock but ended after it is released, so that end() never
      // runs while other jobs need the mutex.
      turn.emplace(std::move(it->second));
      g_mhl_turns.erase(it);
    }
    turn->end();
  };
  host.emit = [weak](std::string_view event, const nlohmann::ordered_json& payload) {
    if (auto a = weak.lock()) a->emit(event, payload);
  };
  // import_durdur and aktarma_birak raise the running transfer's stop flag.
  host.transfer_stop_requested = [weak] {
    auto s = state_of(weak);
    return !s || s->stopping.load(std::memory_order_acquire) ||
           transfer::transfer_stop_flag().load(std::memory_order_acquire);
  };
  return host;
}

// Hands each hook to its holder, empty ones included.
void put_in_place(Wiring wiring) {
  // The text engine's control first: the idle closers of the other hooks reach it.
  makine::set_text_engine_control(std::move(wiring.text_engine_control));
  transfer::set_environment(std::move(wiring.transfer_environment));
  scan::set_environment(std::move(wiring.scan_environment));
  mhl::set_mhl_job_host(std::move(wiring.mhl_job_host));
  mhl::set_transfer_side(std::move(wiring.mhl_transfer_side));
  mhl::set_repair_trash(std::move(wiring.repair_trash));
  iceaktar::set_transcription_stopper(std::move(wiring.transcription_stopper));
  // The runner before the availability: a phone that shows up available finds it in place.
  transfer::set_phone_offload_runner(std::move(wiring.phone_offload_runner));
  transfer::set_phone_availability(std::move(wiring.phone_availability));
  makine::set_idle_release(std::move(wiring.idle_release));
  // A plain pointer, handed over without ownership: the clock must live as long as it is
  // installed, and clear_wiring replaces it with null.
  db::set_camera_clock(wiring.camera_clock);
  app_services::set_maintenance_steps(std::move(wiring.maintenance_steps));
  iceaktar::set_cover_picture_maker(std::move(wiring.cover_picture_maker));
  isler::set_catalogue_workers(std::move(wiring.catalogue_workers));
}

}  // namespace

Wiring machine_wiring(const std::shared_ptr<app::App>& app) {
  const std::weak_ptr<app::App> weak = app;
  Wiring wiring;
  wiring.transfer_environment = transfer_environment(weak);
  wiring.scan_environment = scan_environment(weak);
  wiring.mhl_job_host = mhl_job_host(weak);
  wiring.mhl_transfer_side = transfer::mhl_transfer_side();
  // ascmhl/bozuk-kopyalar is the fall-back when the Trash refuses.
  wiring.repair_trash = [](const std::filesystem::path& file) {
    // Only success or failure is passed on; the error's content is dropped.
    return trash::move_to_trash(file).has_value();
  };
  // Ejecting a volume first ends a transcription that may be reading it.
  wiring.transcription_stopper = transcribe::stop_transcription_for_eject;
  // Captures nothing: the application and the state come in with each call. An error is passed
  // through unchanged, and a finished run is converted to the transfer's own result type.
  wiring.phone_offload_runner =
      [](const app::App* a, app::AppState& st, const std::vector<transfer::AktarimKoku>& roots,
         const std::string& target, std::optional<scan::PathChannel::Sender> handoff)
      -> std::expected<transfer::OffloadResult, std::string> {
    auto run = iceaktar::run_phone_offload(a, st, roots, target, std::move(handoff));
    if (!run) return std::unexpected(run.error());
    return iceaktar::phone_offload_result(*run);
  };
  wiring.phone_availability = [](const std::string& path) {
    return iceaktar::phone_root_available(path);
  };
  wiring.idle_release = sense::release_idle_frame_vectors;
  wiring.camera_clock = &link::link_camera_clock();
  wiring.maintenance_steps = lib::product_maintenance_steps();
  wiring.cover_picture_maker = lib::import_cover_maker();
  wiring.catalogue_workers = std::make_shared<lib::MachineCatalogueWorkers>();
  wiring.text_engine_control = metin_motoru::text_engine_control();
  return wiring;
}

// The table is written by hand, so a hook added to Wiring needs its row here too; without one, an
// empty hook would pass check_wiring unnoticed.
std::vector<std::string> missing_hooks(const Wiring& w) {
  const auto& te = w.transfer_environment;
  const auto& se = w.scan_environment;
  const auto& host = w.mhl_job_host;
  const auto& side = w.mhl_transfer_side;
  const auto& steps = w.maintenance_steps;
  const auto& text = w.text_engine_control;
  // Converting a function object to bool only asks whether it holds a target; no hook is called by
  // the check.
  const std::pair<const char*, bool> hooks[] = {
      {"transfer_environment.aktarma_paused", bool(te.aktarma_paused)},
      {"transfer_environment.app_closing", bool(te.app_closing)},
      {"transfer_environment.report_stage", bool(te.report_stage)},
      {"transfer_environment.emit_event", bool(te.emit_event)},
      {"scan_environment.report_progress", bool(se.report_progress)},
      {"scan_environment.stop_requested", bool(se.stop_requested)},
      {"scan_environment.still_exports_running", bool(se.still_exports_running)},
      {"scan_environment.close_idle_engines", bool(se.close_idle_engines)},
      {"mhl_job_host.wait_turn", bool(host.wait_turn)},
      {"mhl_job_host.advance_step", bool(host.advance_step)},
      {"mhl_job_host.end_turn", bool(host.end_turn)},
      {"mhl_job_host.emit", bool(host.emit)},
      {"mhl_job_host.transfer_stop_requested", bool(host.transfer_stop_requested)},
      {"mhl_transfer_side.paused", bool(side.paused)},
      {"mhl_transfer_side.app_closing", bool(side.app_closing)},
      {"mhl_transfer_side.report_stage", bool(side.report_stage)},
      {"mhl_transfer_side.copy_verified", bool(side.copy_verified)},
      {"mhl_transfer_side.hash_file", bool(side.hash_file)},
      {"repair_trash", bool(w.repair_trash)},
      {"transcription_stopper", bool(w.transcription_stopper)},
      {"phone_offload_runner", bool(w.phone_offload_runner)},
      {"phone_availability", bool(w.phone_availability)},
      {"idle_release", bool(w.idle_release)},
      {"camera_clock", w.camera_clock != nullptr},
      {"maintenance_steps.run_atlas_pass", bool(steps.run_atlas_pass)},
      {"maintenance_steps.check_cover_rule", bool(steps.check_cover_rule)},
      {"maintenance_steps.refresh_covers_parallel", bool(steps.refresh_covers_parallel)},
      {"maintenance_steps.run_darkness_pass", bool(steps.run_darkness_pass)},
      {"maintenance_steps.estimate_camera_clocks", bool(steps.estimate_camera_clocks)},
      {"maintenance_steps.scan_camera_markers", bool(steps.scan_camera_markers)},
      {"maintenance_steps.sweep_orphan_previews", bool(steps.sweep_orphan_previews)},
      {"maintenance_steps.make_card_covers", bool(steps.make_card_covers)},
      {"maintenance_steps.sweep_old_preview_copies", bool(steps.sweep_old_preview_copies)},
      {"cover_picture_maker", bool(w.cover_picture_maker)},
      {"catalogue_workers", w.catalogue_workers != nullptr},
      {"text_engine_control.close_idle", bool(text.close_idle)},
      {"text_engine_control.stop", bool(text.stop)},
      {"text_engine_control.last_use", bool(text.last_use)},
      {"text_engine_control.last_query", bool(text.last_query)},
  };
  std::vector<std::string> missing;
  for (const auto& [name, present] : hooks)
    if (!present) missing.emplace_back(name);
  return missing;
}

std::expected<void, std::string> check_wiring(const Wiring& wiring) {
  const auto missing = missing_hooks(wiring);
  if (missing.empty()) return {};
  // All the missing names go into one message: with idle_release and camera_clock empty it ends in
  // "idle_release, camera_clock".
  return std::unexpected(fill_in("başlangıç bağlantısı eksik: {}", join_texts(missing, ", ")));
}

std::expected<void, std::string> install_wiring(Wiring wiring) {
  // The check must come before the move, which empties the wiring. On an error the hooks installed
  // earlier stay as they were.
  if (auto whole = check_wiring(wiring); !whole) return whole;
  put_in_place(std::move(wiring));
  return {};
}

// Goes straight to put_in_place, since install_wiring would refuse a wiring made of empty hooks.
void clear_wiring() { put_in_place(Wiring{}); }

}  // namespace corvak::lib
