/*
 * Connects the transfer, scan and MHL verification code to the machine and the application by
 * filling their tables of callbacks. Callbacks that need the application or its state hold weak
 * handles and lock them for one call at a time, so the tables do not keep either alive. Once the
 * object is gone, stop questions answer yes and events are dropped. The last function installs all
 * three tables.
 */
#include "makine/wiring.h"

#include <utility>

#include "lib/app.h"
#include "lib/app_state.h"
#include "makine/clock.h"
#include "makine/engines.h"
#include "makine/job_table.h"
#include "makine/pause_bits.h"
#include "makine/progress.h"
#include "makine/snapshot.h"
#include "mhl_dogrulama.h"
#include "scan/scan_environment.h"
#include "transfer/environment.h"

namespace corvak::makine {

void wire_transfer_environment(const std::shared_ptr<lib::App>& app) {
  transfer::Environment env;
  env.aktarma_paused = [] { return is_channel_paused("aktarma"); };
  env.report_stage = [](const std::string& name, std::string_view word, std::uint64_t done,
                        std::uint64_t total) { report_job_stage(name, word, done, total); };
  // A weak handle: the environment outlives the application at shut-down.
  env.app_closing = [weak = std::weak_ptr<lib::App>(app)] {
    auto a = weak.lock();
    // An application that no longer exists counts as closing, so transfers still asking are told
    // to stop. One that exists but hands out no state answers false below.
    if (!a) return true;
    auto state = a->try_state();
    return state && state->stopping.load(std::memory_order_acquire);
  };
  env.emit_event = [weak = std::weak_ptr<lib::App>(app)](std::string_view name,
                                                         const nlohmann::json& payload) {
    if (auto a = weak.lock()) a->emit(name, payload);
  };
  transfer::set_environment(std::move(env));
}

void wire_scan_environment(const std::shared_ptr<lib::AppState>& state) {
  const std::weak_ptr<lib::AppState> weak = state;
  scan::Environment env;
  env.report_progress = [](const scan::ScanProgress& p) {
    report_progress(
        ProgressRecord{.current = p.current, .kind = p.kind, .done = p.done, .total = p.total});
  };
  env.stop_requested = [weak] {
    auto s = weak.lock();
    // Either flag ends a scan: stop_passes covers the passes alone, stopping is the same flag the
    // transfer callbacks read. The null test must stay first, as the others dereference the
    // handle.
    return !s || s->stop_passes.load(std::memory_order_acquire) ||
           s->stopping.load(std::memory_order_acquire);
  };
  // Still-frame exports are not part of this build; none ever runs.
  env.still_exports_running = [] { return false; };
  env.close_idle_engines = [] { close_idle_engines(); };
  scan::set_environment(std::move(env));
}

void wire_mhl_job_host(const std::shared_ptr<lib::App>& app,
                       const std::shared_ptr<lib::AppState>& state) {
  const std::weak_ptr<lib::AppState> weak_state = state;
  mhl::MhlJobHost host;
  // No transfer queue orders these jobs yet: the row is registered and runs
  // at once.
  host.wait_turn =
      [](const std::string& display_name) -> std::expected<std::uint64_t, std::string> {
    std::uint64_t id = 0;
    {
      // Registering the row and claiming the running mark happen under one lock, so no other
      // holder of it sees the new row before the mark is decided. A failed lock returns an error
      // and registers nothing.
      auto st = machine_state().lock();
      if (!st) return std::unexpected(std::string("makine kilidi bozuk"));
      id = register_job(**st, JobKind::MhlDogrulama, display_name, wall_ms());
      // A transfer already running keeps the running mark (and its pause).
      if (!(*st)->running_transfer) (*st)->running_transfer = id;
    }
    // Called after the inner block has released the machine lock, which emit_machine_state
    // requires of its callers. Forced, so the new row shows without waiting for the throttle.
    emit_machine_state(true);
    return id;
  };
  // The row id is ignored; progress is addressed by the step name instead.
  host.advance_step = [](std::uint64_t, std::uint64_t done, std::uint64_t total) {
    advance_job_step(mhl::kJobStep, done, total);
  };
  // Takes the id that wait_turn returned, so a job must keep it until its end.
  host.end_turn = [](std::uint64_t row) { remove_job_row(row); };
  host.emit = [weak = std::weak_ptr<lib::App>(app)](std::string_view event,
                                                    const nlohmann::ordered_json& payload) {
    // The conversion to plain json sorts object keys by name, so the payload's insertion order
    // does not reach the event.
    if (auto a = weak.lock()) a->emit(event, nlohmann::json(payload));
  };
  host.transfer_stop_requested = [weak_state] {
    auto s = weak_state.lock();
    // Unlike the scan callback, this one ignores stop_passes: stopping the passes does not end a
    // verification.
    return !s || s->stopping.load(std::memory_order_acquire);
  };
  mhl::set_mhl_job_host(std::move(host));
}

void wire_machine_environments(const std::shared_ptr<lib::App>& app,
                               const std::shared_ptr<lib::AppState>& state) {
  wire_transfer_environment(app);
  wire_scan_environment(state);
  wire_mhl_job_host(app, state);
}

}  // namespace corvak::makine
