#pragma once
// The job table: the process-wide list of long jobs the user sees in the
// machine view (imports, offloads, exports, hash-list checks, downloads,
// proxy copies, previews, plugin runs, moment copies).
//
// How other subsystems report into it:
// - Transfer-kind jobs (kinds 0-4) are registered by the transfer queue:
//   lock `machine_state()`, call `register_job`, set `queued`/`queue_count`
//   on the new row, unlock. When the job gets its turn the queue sets
//   `running_transfer` and clears `queued` (and `clear_running_transfer_pause`).
//   When it ends, whatever the outcome, call `remove_job_row(id)` once.
// - Step counts: `report_progress` (progress.h) with the step name as kind
//   ("scanning", "offload", "export", ...), or `advance_job_step` directly.
// - The file in progress: `report_job_stage(name, stage word, done, total)`.
// - Whole-transfer bytes: `set_machine_job_progress(done, total)`.
// - Automatic jobs (kinds 5-9) need no registration: a report with a step name
//   such as "thumbs", "proxy", "plugin", "recall_ani" or any "...download..."
//   creates the row, the report that reaches its total removes it, and a row
//   silent for 60 s is dropped.
// All functions here are callable from any thread; none may be called while
// holding the machine lock unless it says "caller holds the machine lock".
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/guarded.h"

namespace corvak::makine {

enum class JobKind : std::uint8_t {
  IceAktarma = 0,
  DiskeAlma = 1,
  DiskeAlmaVeIceAktarma = 2,
  DisaAktarma = 3,
  MhlDogrulama = 4,
  Indirme = 5,
  OnizlemeKopyasi = 6,
  Onizleme = 7,
  Eklenti = 8,
  AniKopyasi = 9,
};

inline bool is_transfer_kind(JobKind k) { return static_cast<std::uint8_t>(k) <= 4; }
std::string_view job_kind_name(JobKind kind);
void job_kind_name(JobKind kind, nlohmann::ordered_json& out);

struct JobStep {
  std::string_view name;
  double weight = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool finished = false;
};

struct RunningItem {
  std::string ad;
  std::string adim;  // "okuma", "karsilastir", "disk", "dogrulama" or "kopya"
  std::uint64_t biten = 0;
  std::uint64_t toplam = 0;
};

struct ByteProgress {
  std::uint64_t biten = 0;
  std::uint64_t toplam = 0;
};

struct StreamCounts {
  std::uint64_t izgarada = 0;
  std::uint64_t kapakli = 0;
};

// One report source of an aggregated download row: concurrent downloads share
// the "indirme" row, and it stays until every one of them has finished.
struct DownloadShare {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool finished = false;
};

struct JobRow {
  std::uint64_t id = 0;
  JobKind tur = JobKind::IceAktarma;
  std::string ad;
  std::vector<JobStep> steps;
  std::optional<std::size_t> current_step;
  double oran = 0.0;
  std::optional<RunningItem> yuruyen;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> transfer_bytes;
  std::optional<ByteProgress> bayt;
  std::optional<std::string> kopan_birim;
  std::uint64_t updated_ms = 0;
  std::uint64_t queue_count = 0;
  bool queued = false;
  bool cancel_requested = false;
  bool streaming = false;
  bool stopped = false;
  bool stall_noted = false;
  std::optional<StreamCounts> akis;
  std::map<std::string, DownloadShare, std::less<>> download_shares;

  bool has_current_step() const { return current_step && *current_step < steps.size(); }
  bool has_step(std::string_view name) const;
};

// What the snapshot keeps between snapshots (its own steps fill these).
struct ChannelLine {
  std::uint64_t done = 0;
  std::uint64_t remaining = 0;
  std::uint64_t mean_ms = 0;
  bool switched_on = false;
  bool running = false;
  bool waiting = false;
  bool paused = false;
};
struct ChannelSummary {
  ChannelLine gorsel, ocr, konusma;
  bool transfer_paused = false;
  bool all_active_paused = false;
};
struct RateEstimate {
  bool has_rate = false;
  double rate = 0;
  std::uint64_t first_seen_ms = 0;
  std::uint64_t last_sample_ms = 0;
  double last_ratio = 0;
};

struct MachineState {
  std::vector<JobRow> jobs;  // insertion order, newest last
  std::uint64_t job_id_counter = 0;
  std::optional<std::uint64_t> running_transfer;
  ChannelSummary summary;
  std::unordered_map<std::uint64_t, RateEstimate> rates;
  std::uint64_t quiet_channel_count = 0;
  bool quiet_seen_running = false;
};

// The machine lock.
Guarded<MachineState>& machine_state();

// Caller holds the machine lock. Returns the new id (the first is 1).
std::uint64_t register_job(MachineState& state, JobKind kind, std::string title,
                           std::uint64_t updated_ms);
// Caller holds the machine lock.
void job_step_shares(JobRow& row);
// Caller holds the machine lock: drops automatic rows silent for 60 s or more.
void prune_finished_jobs(MachineState& state, std::uint64_t now_ms);

// Records that a job is at the named step. `source` tells apart concurrent
// reports of downloads (empty: one anonymous source).
void advance_job_step(std::string_view step_name, std::uint64_t done, std::uint64_t total,
                      std::string_view source = {});

// The file a transfer works on, on the newest running transfer-kind row.
void report_job_stage(const std::string& name, std::string_view stage_word, std::uint64_t done,
                      std::uint64_t total);
// Whole-transfer bytes on the newest running transfer-kind row.
void set_machine_job_progress(std::uint64_t done, std::uint64_t total);

// Removes the row (and the running-transfer mark and its pause), then emits.
void remove_job_row(std::uint64_t id);

// makine_vazgec: marks a queued row given up; false when no queued row has the id.
bool request_job_cancel(std::uint64_t id);

// Outcome of a request on the running transfer: "uygulandi", "zaten" or
// "calismiyor" (the id is not the running, unqueued transfer).
enum class RunningOutcome { Uygulandi = 0, Zaten = 1, Calismiyor = 2 };
std::string_view running_outcome_word(RunningOutcome outcome);
// makine_duraklat: sets or clears the running transfer's pause (bit 32).
RunningOutcome pause_running_transfer(std::uint64_t id, bool pause);
// The stop flag is the job's own; it is raised when the job is stopped now.
RunningOutcome stop_transfer_job(std::uint64_t id, std::atomic<bool>* stop_flag);

// Tests only: an empty table and counter.
void reset_job_table();

}  // namespace corvak::makine
