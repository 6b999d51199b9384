#include "lib/machine_wiring.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "app/app.h"
#include "app/app_state.h"
#include "iceaktar/volume_eject.h"
#include "makine/engines.h"
#include "makine/job_table.h"
#include "makine/machine_clock.h"
#include "makine/pause_bits.h"
#include "makine/progress.h"
#include "makine/snapshot.h"
#include "mhl/dogrulama.h"
#include "mhl/onarim.h"
#include "scan/scan_environment.h"
#include "transcribe/speech_children.h"
#include "transfer/environment.h"
#include "transfer/mhl_side.h"
#include "transfer/run.h"
#include "trash/trash.h"

namespace corvak::lib {
namespace {
// The queue turns the running hash-list jobs hold, by their job-table row.
std::mutex g_mhl_turns_mutex;
std::map<std::uint64_t, transfer::TransferTurn> g_mhl_turns;
}  // namespace

void wire_transfer_environment(const std::shared_ptr<app::App>& app) {
  transfer::Environment env;
  env.aktarma_paused = [] { return makine::is_channel_paused("aktarma"); };
  env.report_stage = [](const std::string& name, std::string_view word, std::uint64_t done,
                        std::uint64_t total) { makine::report_job_stage(name, word, done, total); };
  // A weak handle: the environment outlives the application at shut-down.
  env.app_closing = [weak = std::weak_ptr<app::App>(app)] {
    auto a = weak.lock();
    if (!a) return true;
    auto state = a->try_state();
    return state && state->stopping.load(std::memory_order_acquire);
  };
  env.emit_event = [weak = std::weak_ptr<app::App>(app)](std::string_view name,
                                                         const nlohmann::ordered_json& payload) {
    if (auto a = weak.lock()) a->emit(name, payload);
  };
  transfer::set_environment(std::move(env));
}

void wire_scan_environment(const std::shared_ptr<app::AppState>& state) {
  const std::weak_ptr<app::AppState> weak = state;
  scan::Environment env;
  env.report_progress = [](const scan::ScanProgress& p) {
    makine::report_progress(makine::ProgressRecord{
        .current = p.current, .kind = p.kind, .done = p.done, .total = p.total});
  };
  env.stop_requested = [weak] {
    auto s = weak.lock();
    return !s || s->stop_passes.load(std::memory_order_acquire) ||
           s->stopping.load(std::memory_order_acquire);
  };
  env.still_exports_running = [weak] {
    auto s = weak.lock();
    return s && s->still_exports_running.load(std::memory_order_acquire) > 0;
  };
  env.close_idle_engines = [] { makine::close_idle_engines(); };
  scan::set_environment(std::move(env));
}

void wire_mhl_job_host(const std::shared_ptr<app::App>& app,
                       const std::shared_ptr<app::AppState>& state) {
  const std::weak_ptr<app::AppState> weak_state = state;
  mhl::MhlJobHost host;
  // A hash-list job waits behind a running import, offload or quick copy and
  // holds the turn for its whole run: two jobs writing one target's manifests
  // side by side could give two of them one generation number.
  host.wait_turn =
      [](const std::string& display_name) -> std::expected<std::uint64_t, std::string> {
    auto turn = transfer::wait_transfer_turn(transfer::transfer_running_flag(),
                                             transfer::transfer_stop_flag(),
                                             makine::JobKind::MhlDogrulama, display_name, 0);
    if (!turn) return std::unexpected(std::move(turn).error());
    const std::uint64_t id = turn->row_id();
    std::lock_guard lock(g_mhl_turns_mutex);
    g_mhl_turns.emplace(id, std::move(*turn));
    return id;
  };
  host.advance_step = [](std::uint64_t, std::uint64_t done, std::uint64_t total) {
    makine::advance_job_step(mhl::kJobStep, done, total);
  };
  host.end_turn = [](std::uint64_t row) {
    std::optional<transfer::TransferTurn> turn;
    {
      std::lock_guard lock(g_mhl_turns_mutex);
      auto it = g_mhl_turns.find(row);
      if (it == g_mhl_turns.end()) return;
      turn.emplace(std::move(it->second));
      g_mhl_turns.erase(it);
    }
    turn->end();
  };
  host.emit = [weak = std::weak_ptr<app::App>(app)](std::string_view event,
                                                    const nlohmann::ordered_json& payload) {
    if (auto a = weak.lock()) a->emit(event, payload);
  };
  // import_durdur and aktarma_birak raise the running transfer's stop flag.
  host.transfer_stop_requested = [weak_state] {
    auto s = weak_state.lock();
    return !s || s->stopping.load(std::memory_order_acquire) ||
           transfer::transfer_stop_flag().load(std::memory_order_acquire);
  };
  mhl::set_mhl_job_host(std::move(host));
  transfer::install_mhl_transfer_side();
  // A corrupt copy goes to the Trash first; ascmhl/bozuk-kopyalar is the fall-back.
  mhl::set_repair_trash(
      [](const std::filesystem::path& file) { return trash::move_to_trash(file).has_value(); });
}

void wire_machine_environments(const std::shared_ptr<app::App>& app,
                               const std::shared_ptr<app::AppState>& state) {
  wire_transfer_environment(app);
  wire_scan_environment(state);
  wire_mhl_job_host(app, state);
  // Ejecting a volume first ends a transcription that may be reading it.
  iceaktar::set_transcription_stopper(transcribe::stop_transcription_for_eject);
}

}  // namespace corvak::lib
