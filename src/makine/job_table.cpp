/*
 * Keeps the job rows in one guarded state and turns their step, byte and item counts into a single
 * share per row. Progress reports find their row by step name or as the newest unqueued transfer,
 * update its counts and have the share recomputed. Rows of automatic jobs appear with their first
 * unfinished report and go away on completion or after a minute without news. The reporting and
 * control functions change rows under the state's lock and announce the new state only after
 * letting it go.
 */
#include "makine/job_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "makine/machine_clock.h"
#include "makine/pause_bits.h"
#include "makine/snapshot.h"
#include "runtime/log.h"

namespace corvak::makine {
namespace {

// Weights matter only relative to each other within a kind. Those of the first list add up to 5.4,
// so its "thumbs" step with 3 makes up about 56 percent of the job.
struct StepSpec {
  std::string_view name;
  double weight;
};

std::vector<JobStep> steps_of(JobKind kind) {
  // Indexed by the number of JobKind, as is the name table in job_kind_name; both lists must
  // follow the enum's order.
  static const std::array<std::vector<StepSpec>, 10> kSteps = {{
      {{"scanning", 1}, {"thumbs", 3}, {"dedup", 1}, {"cameras", 0.2}, {"preparing", 0.2}},
      {{"offload", 1}},
      {{"offload", 4},
       {"scanning", 0.5},
       {"thumbs", 1.5},
       {"dedup", 0.4},
       {"cameras", 0.1},
       {"preparing", 0.1}},
      {{"export", 1}},
      {{"mhl_dogrulama", 1}},
      {{"indirme", 1}},
      {{"proxy", 1}},
      {{"thumbs", 1}},
      {{"plugin", 1}},
      {{"recall_ani", 1}},
  }};
  std::vector<JobStep> out;
  for (const auto& s : kSteps[static_cast<std::size_t>(kind)])
    out.push_back(JobStep{s.name, s.weight});
  return out;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares against the room left, because the sum itself would already have wrapped.
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Names outside this list never create a row on their own; they can only move a transfer that has
// such a step.
std::optional<JobKind> automatic_kind(std::string_view name) {
  if (name == "recall_ani") return JobKind::AniKopyasi;
  if (name == "indirme") return JobKind::Indirme;
  if (name == "proxy") return JobKind::OnizlemeKopyasi;
  if (name == "thumbs") return JobKind::Onizleme;
  if (name == "plugin") return JobKind::Eklenti;
  return std::nullopt;
}

// The newest transfer-kind row that is not queued.
JobRow* newest_running_transfer_row(MachineState& state) {
  // register_job appends, so walking backwards meets the newest row first.
  for (auto it = state.jobs.rbegin(); it != state.jobs.rend(); ++it) {
    if (is_transfer_kind(it->tur) && !it->queued) return &*it;
  }
  return nullptr;
}

}  // namespace

std::string_view job_kind_name(JobKind kind) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "ice_aktarma",   "diske_alma", "diske_alma_ve_ice_aktarma", "disa_aktarma",
      "mhl_dogrulama", "indirme",    "onizleme_kopyasi",          "onizleme",
      "eklenti",       "ani_kopyasi"};
  return kNames[static_cast<std::size_t>(kind)];
}

void job_kind_name(JobKind kind, nlohmann::ordered_json& out) {
  out = std::string(job_kind_name(kind));
}

bool JobRow::has_step(std::string_view name) const {
  return std::ranges::any_of(steps, [&](const JobStep& s) { return s.name == name; });
}

Guarded<MachineState>& machine_state() {
  static Guarded<MachineState> state;
  return state;
}

// Expects the caller to hold the state's lock and announces nothing itself. The new row goes to
// the end, where advance_job_step picks it up.
std::uint64_t register_job(MachineState& state, JobKind kind, std::string title,
                           std::uint64_t updated_ms) {
  JobRow row;
  row.id = ++state.job_id_counter;
  row.tur = kind;
  row.ad = std::move(title);
  row.steps = steps_of(kind);
  row.updated_ms = updated_ms;
  state.jobs.push_back(std::move(row));
  return state.jobs.back().id;
}

// The share is the weighted mean of the step shares. With "scanning" finished (1) and "thumbs" at
// 50 of 100 (1.5), the first kind stands at 2.5 / 5.4, about 0.46. Runs under the caller's lock.
void job_step_shares(JobRow& row) {
  double weights = 0;
  for (const auto& s : row.steps) weights += s.weight;
  // Written as a negation so that a NaN sum is turned away along with zero, before the division
  // below.
  if (row.steps.empty() || !(weights > 0)) return;

  const bool export_current = row.has_current_step() &&
                              row.steps[*row.current_step].name == "export" &&
                              !row.steps[*row.current_step].finished;
  if (row.transfer_bytes) {
    const auto [d, t] = *row.transfer_bytes;
    // What the item under way adds to the finished bytes. With 100 of 1000 done and an item at 80
    // of 200, copying or reading gives 180, comparing 140, and any other word counts the item in
    // full, 300.
    std::uint64_t extra = 0;
    if (export_current && row.yuruyen) {
      const auto b = row.yuruyen->biten, s = row.yuruyen->toplam;
      const auto& word = row.yuruyen->adim;
      if (word == "karsilastir")
        extra = std::min(b, s) / 2;
      else if (word == "kopya" || word == "okuma")
        extra = std::min(b, s);
      else
        extra = s;
    }
    // Capped at the total, unless the finished bytes already lie above it.
    const std::uint64_t candidate = std::min(saturating_add(d, extra), std::max(d, t));
    // For an unchanged total the byte count only rises, which hides the drop when an item goes
    // from copied to half compared. A new total starts the count afresh.
    if (row.bayt && row.bayt->toplam == t)
      row.bayt->biten = std::max(row.bayt->biten, candidate);
    else
      row.bayt = ByteProgress{candidate, t};
    row.bayt->toplam = t;
  }

  std::optional<double> byte_ratio;
  if (row.bayt && row.bayt->toplam != 0) {
    byte_ratio =
        std::min(static_cast<double>(row.bayt->biten) / static_cast<double>(row.bayt->toplam), 1.0);
  }
  double fraction = 0;
  // How much of one item is done. Copying fills the first 70 percent and the words without their
  // own case the rest, so at half way they give 0.35 and 0.85; reading and comparing run over the
  // whole range and give 0.5.
  if (row.yuruyen) {
    const double y = row.yuruyen->toplam == 0
                         ? 0.0
                         : std::min(static_cast<double>(row.yuruyen->biten) /
                                        static_cast<double>(row.yuruyen->toplam),
                                    1.0);
    const auto& word = row.yuruyen->adim;
    if (word == "disk")
      fraction = 0.7;
    else if (word == "kopya")
      fraction = 0.7 * y;
    else if (word == "okuma" || word == "karsilastir")
      fraction = y;
    else
      fraction = 0.7 + 0.3 * y;
  }

  double sum = 0;
  for (std::size_t i = 0; i < row.steps.size(); ++i) {
    const auto& step = row.steps[i];
    double s;
    if (step.finished)
      s = 1.0;
    else if (step.total == 0)
      s = 0.0;
    else if (row.current_step == i && row.yuruyen)
      s = std::min((static_cast<double>(step.done) + fraction) / static_cast<double>(step.total),
                   1.0);
    else
      s = std::min(static_cast<double>(step.done) / static_cast<double>(step.total), 1.0);
    // Bytes replace the item count here, since items differ in size: one large file of ten can be
    // most of the work.
    if (step.name == "export" && !step.finished && byte_ratio) s = *byte_ratio;
    sum += s * step.weight;
  }
  const double fresh = std::min(sum / weights, 1.0);
  // std::max would keep a NaN on its left side for good, so it is replaced outright. Otherwise the
  // share does not fall, even when a step's total grows.
  if (std::isnan(row.oran))
    row.oran = fresh;
  else if (!std::isnan(fresh))
    row.oran = std::max(row.oran, fresh);
}

void prune_finished_jobs(MachineState& state, std::uint64_t now_ms) {
  std::erase_if(state.jobs, [&](const JobRow& row) {
    // A clock that was set back gives age 0 and not a huge unsigned number, so the row stays.
    const std::uint64_t age = now_ms > row.updated_ms ? now_ms - row.updated_ms : 0;
    return !is_transfer_kind(row.tur) && age >= 60'000;
  });
}

void advance_job_step(std::string_view step_name, std::uint64_t done, std::uint64_t total,
                      std::string_view source) {
  {
    auto state = machine_state().lock();
    if (!state) return;
    MachineState& st = **state;
    const std::uint64_t now = wall_ms();
    prune_finished_jobs(st, now);
    const std::string_view name =
        step_name.find("download") != std::string_view::npos ? "indirme" : step_name;

    // A streaming row with this step takes no counts from here, and the report ends without an
    // announcement; "offload" is exempt.
    if (name != "offload") {
      for (const auto& row : st.jobs) {
        if (row.streaming && row.has_step(name)) return;
      }
    }

    for (auto it = st.jobs.rbegin(); it != st.jobs.rend(); ++it) {
      JobRow& row = *it;
      if (!is_transfer_kind(row.tur) || row.queued || !row.has_step(name)) continue;
      std::size_t q = 0;
      while (row.steps[q].name != name) ++q;
      // Steps run in list order, so a report for one of them means that those before it are over,
      // even if their last count never came.
      for (std::size_t i = 0; i < q; ++i) row.steps[i].finished = true;
      // The running item belongs to the old count. Kept after the count moves from 4 to 5, an item
      // at 0.9 would make 5.9 out of 4.9.
      if (row.steps[q].done != done || row.current_step != q) row.yuruyen.reset();
      row.steps[q].done = done;
      row.steps[q].total = total;
      row.current_step = q;
      row.updated_ms = now;
      row.stall_noted = false;
      job_step_shares(row);
      goto changed;
    }

    {
      const auto kind = automatic_kind(name);
      if (!kind) return;
      auto found = std::ranges::find_if(st.jobs, [&](const JobRow& r) { return r.tur == *kind; });
      // A total of 0 means that the size is not known yet, so it never counts as reached.
      const bool reaches_total = total > 0 && done >= total;
      if (found != st.jobs.end()) {
        JobRow& row = *found;
        if (*kind == JobKind::Indirme) {
          // Downloads from several sources share one row. With one at 50 of 100 and another
          // finished at 200 of 200 the row shows 250 of 300; the finished one stays in the sum,
          // and the row goes when all are finished.
          auto& share = row.download_shares[std::string(source)];
          share = DownloadShare{done, total, reaches_total};
          const bool all_finished = std::ranges::all_of(
              row.download_shares, [](const auto& e) { return e.second.finished; });
          if (all_finished) {
            st.jobs.erase(found);
            goto changed;
          }
          std::uint64_t sum_done = 0, sum_total = 0;
          for (const auto& [key, s] : row.download_shares) {
            sum_done = saturating_add(sum_done, s.done);
            sum_total = saturating_add(sum_total, s.total);
          }
          done = sum_done;
          total = sum_total;
        } else if (reaches_total) {
          st.jobs.erase(found);
          goto changed;
        }
        row.steps[0].done = done;
        row.steps[0].total = total;
        row.current_step = 0;
        row.updated_ms = now;
        job_step_shares(row);
        goto changed;
      }
      // Turns away a first report that is already complete, and also 0 of 0, so no row appears
      // that would have nothing to show.
      if (done >= total) return;
      register_job(st, *kind, {}, now);
      JobRow& row = st.jobs.back();
      if (*kind == JobKind::Indirme)
        row.download_shares[std::string(source)] = DownloadShare{done, total, false};
      row.steps[0].done = done;
      row.steps[0].total = total;
      row.current_step = 0;
      job_step_shares(row);
    }
  }
// The jumps leave the block that holds the state's lock, so it is released before the
// announcement.
changed:
  emit_machine_state(false);
}

void report_job_stage(const std::string& name, std::string_view stage_word, std::uint64_t done,
                      std::uint64_t total) {
  {
    auto state = machine_state().lock();
    if (!state) return;
    JobRow* row = newest_running_transfer_row(**state);
    if (!row) return;
    // Replaces the whole item, so counts of an earlier file or stage cannot linger.
    row->yuruyen = RunningItem{name, std::string(stage_word), done, total};
    row->updated_ms = wall_ms();
    row->stall_noted = false;
    job_step_shares(*row);
  }
  emit_machine_state(false);
}

void set_machine_job_progress(std::uint64_t done, std::uint64_t total) {
  {
    auto state = machine_state().lock();
    if (!state) return;
    JobRow* row = newest_running_transfer_row(**state);
    if (!row) return;
    const std::pair<std::uint64_t, std::uint64_t> pair{done, total};
    // A repeated pair changes nothing, leaves the update time alone and causes no announcement.
    if (row->transfer_bytes == pair) return;
    row->transfer_bytes = pair;
    row->updated_ms = wall_ms();
    row->stall_noted = false;
    job_step_shares(*row);
  }
  emit_machine_state(false);
}

void remove_job_row(std::uint64_t id) {
  {
    auto state = machine_state().lock();
    if (state) {
      std::erase_if((*state)->jobs, [&](const JobRow& r) { return r.id == id; });
      // A pause set for this transfer must end with it, or the next one would begin under it.
      if ((*state)->running_transfer == id) {
        (*state)->running_transfer.reset();
        clear_running_transfer_pause();
      }
    }
  }
  emit_machine_state(true);
}

bool request_job_cancel(std::uint64_t id) {
  bool marked = false;
  {
    auto state = machine_state().lock();
    if (!state) return false;
    for (auto& row : (*state)->jobs) {
      // Only a row still in the queue can be marked, and it stays in the table; a running transfer
      // is ended through stop_transfer_job.
      if (row.id == id && row.queued) {
        row.cancel_requested = true;
        marked = true;
        break;
      }
    }
  }
  if (marked) emit_machine_state(true);
  return marked;
}

std::string_view running_outcome_word(RunningOutcome outcome) {
  switch (outcome) {
    case RunningOutcome::Uygulandi:
      return "uygulandi";
    case RunningOutcome::Zaten:
      return "zaten";
    default:
      return "calismiyor";
  }
}

namespace {
// The running, unqueued row with the id, under the caller's lock.
JobRow* running_row(MachineState& state, std::uint64_t id) {
  // Without a running transfer the optional is empty and equals no id.
  if (state.running_transfer != id) return nullptr;
  for (auto& row : state.jobs) {
    if (row.id == id && !row.queued) return &row;
  }
  return nullptr;
}
}  // namespace

RunningOutcome pause_running_transfer(std::uint64_t id, bool pause) {
  {
    auto state = machine_state().lock();
    if (!state || !running_row(**state, id)) return RunningOutcome::Calismiyor;
    // Read and changed under the state's lock, so two simultaneous pause calls cannot both answer
    // that they applied it.
    const bool paused = (pause_bits() & kPauseRunningTransfer) != 0;
    if (paused == pause) return RunningOutcome::Zaten;
    if (pause)
      set_pause_bits(kPauseRunningTransfer);
    else
      clear_pause_bits(kPauseRunningTransfer);
  }
  write_log_line(kLogInfo, pause ? "aktarım kullanıcı isteğiyle duraklatıldı"
                                 : "aktarım kullanıcı isteğiyle sürdürüldü");
  emit_machine_state(true);
  return RunningOutcome::Uygulandi;
}

RunningOutcome stop_transfer_job(std::uint64_t id, std::atomic<bool>* stop_flag) {
  {
    auto state = machine_state().lock();
    if (!state) return RunningOutcome::Calismiyor;
    JobRow* row = running_row(**state, id);
    if (!row) return RunningOutcome::Calismiyor;
    // Makes the call repeatable: the second one answers "zaten" and does not touch the flag again.
    if (row->stopped) return RunningOutcome::Zaten;
    row->stopped = true;
    if (stop_flag) stop_flag->store(true);
  }
  emit_machine_state(true);
  return RunningOutcome::Uygulandi;
}

void reset_job_table() {
  auto state = machine_state().lock();
  // Puts the id counter back as well, so ids handed out earlier can come up again; the pause bits
  // are not touched.
  if (state) **state = MachineState{};
}

}  // namespace corvak::makine
