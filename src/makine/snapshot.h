#pragma once
// The machine snapshot: one picture of all background work, sent to the page
// as `makine-durumu` (at most every 250 ms for ordinary changes; forced calls
// always go) and answered by `makine_durumu`.
//
// Anything that changes what the snapshot shows calls `emit_machine_state`:
// false after ordinary changes, true when the user must see it at once. A
// caller must hold none of the machine's locks.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "makine/channel_state.h"
#include "makine/heavy_slots.h"
#include "makine/job_table.h"
#include "platform/progress_indicator.h"

namespace corvak::app {
class App;
}

namespace corvak::makine {

struct JobAction {
  std::string ad;
  std::string komut;
  nlohmann::ordered_json args;
};

struct SnapshotJob {
  std::uint64_t id = 0;
  JobKind kind = JobKind::IceAktarma;
  std::string ad;
  std::optional<std::string> adim;
  std::uint64_t adim_biten = 0, adim_toplam = 0;
  double oran = 0;
  std::optional<RunningItem> yuruyen;
  std::optional<ByteProgress> bayt;
  std::optional<std::string> kopan_birim;
  bool otomatik = false;
  std::string hal;
  std::optional<std::string> sebep;
  std::optional<StreamCounts> akis;
  std::vector<JobAction> eylemler;
  bool stopped = false;
};

struct SnapshotRow {
  std::uint64_t id = 0;
  std::string tur, ad, hal;
  std::uint64_t biten = 0, toplam = 0;
  std::string birim;
  std::optional<std::uint32_t> kalan_sn;
};

struct QuietWork {
  bool calisiyor = false, bitti = false;
};

struct MachineSnapshot {
  std::vector<SnapshotJob> isler;
  std::optional<double> genel_oran;
  std::optional<ChannelProgress> arka_plan;
  std::optional<PowerRecord> guc;
  std::optional<HeavySlotsView> kaynak;
  std::optional<MemoryRecord> bellek;
  std::vector<SnapshotRow> satirlar;
  std::optional<QuietWork> sessiz;
};

// Caller holds the machine lock and has stored the summary in `state`.
MachineSnapshot collect_job_rows(MachineState& state, std::uint64_t now_ms);
// Without the machine lock: state words, reasons and buttons, then the
// background, power, slot and memory blocks.
MachineSnapshot job_row_actions(MachineSnapshot snapshot);
// The whole assembly; none when the machine lock is poisoned.
std::optional<MachineSnapshot> assemble_machine_snapshot();
// Compact JSON in the fixed key order.
std::string write_machine_state_json(const MachineSnapshot& snapshot);

// The application handle through which events go; stored once at start-up.
void store_machine_app(const std::shared_ptr<app::App>& app);
std::shared_ptr<app::App> machine_app();
void set_main_window_progress_target(std::shared_ptr<MainWindowProgress> window);
// What long job bodies hold (WindowProgressHold): passes on to the target the
// window layer set, and does nothing while there is none (corvak-driver).
MainWindowProgress& main_window_progress();

void emit_machine_state(bool force);
bool user_job_active();
// Taken by the pulse with an exchange.
bool take_emit_pending();

// The pulse's stall check, run about once a second (exposed for tests).
void check_transfer_stall();
// One cycle of the pulse; the thread runs it every 250 ms.
void run_machine_pulse_cycle(std::uint64_t cycle);

// Tests only: throttle and pulse state back to the start (the pulse thread,
// once started, keeps running).
void reset_snapshot_state();
void disable_pulse_for_tests();

}  // namespace corvak::makine
