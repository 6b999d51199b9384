/*
 * Builds the machine snapshot from the job table and the channel summary, writes it as JSON and
 * sends it to the page as `makine-durumu`, also moving the main window's progress bar. Rows are
 * collected while the machine state is locked; pauses, actions and the published records are added
 * after that lock is released. Unforced emits less than 250 ms after the last one only set a flag,
 * and a detached pulse thread, started by the first emit, sends them later. That thread also
 * refreshes the page during user transfers and logs stalled ones. Nothing reaches the page until
 * an application handle has been stored.
 */
#include "makine/snapshot.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "app/app.h"
#include "app/threads.h"
#include "guc/window_progress.h"
#include "makine/machine_clock.h"
#include "makine/pause_bits.h"
#include "runtime/fill.h"
#include "runtime/json_fields.h"
#include "runtime/log.h"

namespace corvak::makine {
namespace {
using json = nlohmann::ordered_json;

// Time of the last emit that got past the interval test, stamped even when no application was
// there to receive it.
std::atomic<std::uint64_t> g_last_emit_ms{0};
std::atomic<bool> g_emit_pending{false};
std::atomic<bool> g_user_job_active{false};
std::atomic<bool> g_pulse_disabled{false};
std::once_flag g_pulse_once;

// Guards both pointers below. The application is held weakly, so this module never keeps it alive.
std::mutex g_app_mutex;
std::weak_ptr<app::App> g_app;
std::shared_ptr<MainWindowProgress> g_window;

// One second short of 100 hours; longer estimates are cut to this.
constexpr std::uint32_t kMaxRemainingSeconds = 359'999;

// Kind 2 counts as a transfer only before its first step and during "offload". job_row_actions
// makes the same split by hand, so change both together or `satirlar` and `isler` will disagree
// about a paused job.
bool in_transfer_lane(const JobRow& row) {
  const auto k = static_cast<std::uint8_t>(row.tur);
  if (k == 1 || k == 3 || k == 4) return true;
  if (k == 2) return !row.has_current_step() || row.steps[*row.current_step].name == "offload";
  return false;
}

// Seconds left from a smoothed rate of progress: at ratio 0.5 and 0.001 per second the answer is
// 500. Empty while the rate is too young, missing or not positive.
std::optional<std::uint32_t> remaining_seconds(MachineState& state, const JobRow& row,
                                               std::uint64_t now_ms) {
  const double r = row.oran;
  // The first call for a job only records the starting point; age and rate are counted from there,
  // not from when the job was created.
  auto [it, fresh] = state.rates.try_emplace(row.id, RateEstimate{false, 0, now_ms, now_ms, r});
  RateEstimate& e = it->second;
  const std::uint64_t dt = now_ms > e.last_sample_ms ? now_ms - e.last_sample_ms : 0;
  // Closer calls leave the last sample untouched, so their progress is counted in the next one. A
  // time that steps backwards gives dt = 0 and is skipped too.
  if (dt >= 500) {
    const double dt_s = static_cast<double>(dt) / 1000.0;
    const double instant = (r - e.last_ratio) / dt_s;
    // The weight follows the time elapsed, so irregular calls smooth alike: a sample after 1 s
    // counts for about 1.7 %, one after 60 s for about 63 %.
    e.rate = e.has_rate ? e.rate + (1 - std::exp(-dt_s / 60)) * (instant - e.rate) : instant;
    e.has_rate = true;
    e.last_sample_ms = now_ms;
    e.last_ratio = r;
  }
  const std::uint64_t age = now_ms > e.first_seen_ms ? now_ms - e.first_seen_ms : 0;
  // Written as a negated comparison so that a NaN rate is turned away as well.
  if (age < 8000 || !e.has_rate || !(e.rate > 0.000001)) return std::nullopt;
  const double s = std::ceil((1 - r) / e.rate);
  // A ratio above 1 gives a negative result. Both tests must come before the cast, which is
  // undefined for values outside the integer's range.
  if (!std::isfinite(s) || s < 0) return std::nullopt;
  return static_cast<std::uint32_t>(std::min(s, static_cast<double>(kMaxRemainingSeconds)));
}

JobAction action(std::string ad, std::string komut, json args) {
  return {std::move(ad), std::move(komut), std::move(args)};
}

void start_machine_pulse() {
  // Emits come from many calls but must share one endless thread, hence the once flag.
  std::call_once(g_pulse_once, [] {
    (void)app::spawn_detached("makine-yayin-nabzi", [] {
      std::uint64_t cycle = 0;
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (g_pulse_disabled.load()) continue;
        run_machine_pulse_cycle(++cycle);
      }
    });
  });
}

}  // namespace

// Needs the machine state locked by the caller, because it also changes it: finished jobs are
// pruned, rate estimates updated and the quiet-channel memory kept.
MachineSnapshot collect_job_rows(MachineState& state, std::uint64_t now_ms) {
  MachineSnapshot snap;
  prune_finished_jobs(state, now_ms);
  const ChannelSummary& sum = state.summary;

  std::unordered_set<std::uint64_t> noted;
  for (auto it = state.jobs.rbegin(); it != state.jobs.rend(); ++it) {
    const JobRow& row = *it;
    // Kinds from 6 up get no row here but still appear in `isler` below.
    if (static_cast<std::uint8_t>(row.tur) >= 6) continue;
    noted.insert(row.id);
    // NaN passes through std::clamp unchanged and must not reach the integer cast. A ratio of
    // 0.4567 becomes 456 of 1000.
    const double clamped = std::isnan(row.oran) ? 0.0 : std::clamp(row.oran, 0.0, 1.0);
    std::uint64_t p = static_cast<std::uint64_t>(std::floor(clamped * 1000));
    SnapshotRow out;
    // The order decides when several conditions hold: queued beats stopped, which beats
    // `kopan_birim`, which beats a paused transfer. Only the last branch samples the rate.
    if (row.queued) {
      out.hal = "sirada";
      p = 0;
    } else if (row.stopped) {
      out.hal = "duruyor";
    } else if (row.kopan_birim) {
      out.hal = "disk_bekliyor";
    } else if (in_transfer_lane(row) && sum.transfer_paused) {
      out.hal = "duraklatildi";
    } else {
      out.hal = "calisiyor";
      out.kalan_sn = remaining_seconds(state, row, now_ms);
    }
    out.id = row.id;
    out.tur = std::string(job_kind_name(row.tur));
    out.ad = row.ad;
    out.biten = p;
    out.toplam = 1000;
    out.birim = "yuzde";
    snap.satirlar.push_back(std::move(out));
  }
  // Forgets the estimates of jobs that got no row, or the map would grow with every job. Queued
  // and paused jobs are noted, so they keep theirs.
  std::erase_if(state.rates, [&](const auto& e) { return !noted.contains(e.first); });
  // Queued rows go to the end, with the order inside both groups unchanged.
  std::ranges::stable_partition(snap.satirlar,
                                [](const SnapshotRow& r) { return r.hal != "sirada"; });

  if (sum.gorsel.switched_on && sum.gorsel.remaining != 0) {
    SnapshotRow sense;
    sense.id = 0;
    sense.tur = "sense";
    sense.birim = "klip";
    sense.biten = sum.gorsel.done;
    sense.toplam = sum.gorsel.done + sum.gorsel.remaining;
    if (sum.all_active_paused || sum.gorsel.paused) {
      sense.hal = "duraklatildi";
    } else if (sum.gorsel.running || !sum.gorsel.waiting) {
      sense.hal = "calisiyor";
      if (sum.gorsel.mean_ms != 0) {
        const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        // Tested by division because the product could wrap around; a huge backlog then ends at
        // the cap instead of a small number.
        const std::uint64_t ms = sum.gorsel.remaining > max / sum.gorsel.mean_ms
                                     ? max
                                     : sum.gorsel.remaining * sum.gorsel.mean_ms;
        // Rounds up without adding 999 first, which could overflow: 3 clips at 700 ms are 2100 ms,
        // shown as 3 s.
        const std::uint64_t s = ms / 1000 + (ms % 1000 != 0 ? 1 : 0);
        sense.kalan_sn =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(s, kMaxRemainingSeconds));
      }
    } else {
      sense.hal = "bekliyor";
    }
    // Inserted after the partition so that it heads the list, before all job rows.
    snap.satirlar.insert(snap.satirlar.begin(), std::move(sense));
  }

  std::uint64_t considered = 0, remaining = 0;
  bool all_paused = true;
  for (const ChannelLine* line : {&sum.konusma, &sum.ocr}) {
    if (!line->switched_on) continue;
    ++considered;
    remaining += line->remaining;
    all_paused = all_paused && line->paused;
  }
  // A different number of switched-on channels starts afresh, so work seen under the old set is
  // not reported as finished for the new one.
  if (considered != state.quiet_channel_count) {
    state.quiet_channel_count = considered;
    state.quiet_seen_running = false;
  }
  if (considered != 0) {
    // Completion is reported only after work was seen: 5 items left and then 0 gives `{true,
    // false}` and then `{false, true}`, while 0 from the start gives nothing. Work whose channels
    // are all paused is remembered but not shown.
    if (remaining > 0) {
      state.quiet_seen_running = true;
      if (!all_paused) snap.sessiz = QuietWork{true, false};
    } else if (state.quiet_seen_running) {
      snap.sessiz = QuietWork{false, true};
    }
  }

  double ratio_sum = 0;
  std::uint64_t ratio_count = 0;
  for (auto it = state.jobs.rbegin(); it != state.jobs.rend(); ++it) {
    const JobRow& row = *it;
    SnapshotJob job;
    job.id = row.id;
    job.kind = row.tur;
    job.ad = row.ad;
    job.oran = row.oran;
    job.yuruyen = row.yuruyen;
    job.bayt = row.bayt;
    job.kopan_birim = row.kopan_birim;
    job.akis = row.akis;
    job.otomatik = !is_transfer_kind(row.tur);
    job.stopped = row.stopped;
    if (row.has_current_step()) {
      const auto& step = row.steps[*row.current_step];
      job.adim = std::string(step.name);
      job.adim_biten = step.done;
      job.adim_toplam = step.total;
    } else {
      job.adim_toplam = row.queued ? row.queue_count : 0;
    }
    if (row.queued) {
      job.hal = "sirada";
      job.sebep = "onceki_is";
      job.eylemler.push_back(action("vazgec", "makine_vazgec", json{{"id", row.id}}));
    } else {
      job.hal = "calisiyor";
      // The overall ratio averages transfers that are not queued: 0.2 and 0.6 give 0.4. With none,
      // `genel_oran` stays empty.
      if (!job.otomatik) {
        ratio_sum += row.oran;
        ++ratio_count;
      }
    }
    snap.isler.push_back(std::move(job));
  }
  if (ratio_count != 0) snap.genel_oran = ratio_sum / static_cast<double>(ratio_count);
  return snap;
}

// Settles state, reason and buttons from the pauses as they are now, replacing what
// collect_job_rows put in for jobs not queued. Queued jobs keep their cancel action.
MachineSnapshot job_row_actions(MachineSnapshot snap) {
  for (auto& job : snap.isler) {
    if (job.hal == "sirada") continue;
    std::uint8_t k = static_cast<std::uint8_t>(job.kind);
    // Outside "offload" a kind 2 job is handled like kind 0: it gets the import stop button and
    // ignores the transfer pause.
    if (k == 2 && job.adim && *job.adim != "offload") k = 0;
    const bool transfer_lane = k >= 1 && k <= 4;
    const bool paused = transfer_lane ? is_channel_paused("aktarma")
                        : k == 5      ? is_channel_paused("indirme")
                                      : false;
    const json id_args{{"id", job.id}};
    job.eylemler.clear();
    const std::string second = k == 4 ? "durdur" : "birak";
    // Stopped jobs are left with no actions, since the list was cleared above.
    if (k <= 4 && job.stopped) {
      job.hal = "duruyor";
    } else if (transfer_lane && paused) {
      job.hal = "duraklatildi";
      job.eylemler.push_back(
          action("surdur", "makine_duraklat", json{{"duraklat", false}, {"id", job.id}}));
      job.eylemler.push_back(action(second, "aktarma_birak", id_args));
    } else if (transfer_lane) {
      job.hal = "calisiyor";
      job.eylemler.push_back(
          action("duraklat", "makine_duraklat", json{{"duraklat", true}, {"id", job.id}}));
      job.eylemler.push_back(action(second, "aktarma_birak", id_args));
    } else if (k == 0) {
      job.hal = "calisiyor";
      job.eylemler.push_back(action("durdur", "import_durdur", id_args));
    } else if (k == 5) {
      job.hal = paused ? "duraklatildi" : "calisiyor";
      job.eylemler.push_back(action(paused ? "surdur" : "duraklat", "set_background_job_paused",
                                    json{{"job", "indirme"}, {"paused", !paused}}));
    } else {
      job.hal = "calisiyor";
    }
    if (paused)
      job.sebep = "kullanici";
    else
      job.sebep.reset();
  }
  if (auto record = published_machine_record().lock()) {
    snap.arka_plan = (*record)->progress;
    snap.guc = (*record)->power;
  }
  // The pauses and channel states change with user commands between two
  // monitor cycles; they are cheap to read, so each snapshot reads them now.
  if (snap.arka_plan) {
    snap.arka_plan->duraklatilan = paused_channel_names();
    snap.arka_plan->haller = collect_channel_state_rows(mono_now());
  }
  snap.kaynak = heavy_slots().view();
  // A total of 0 counts as no measurement, so the page gets null.
  if (auto mem = memory_record().lock(); mem && (*mem)->toplam_mb != 0) snap.bellek = **mem;
  return snap;
}

// The channel summary is gathered before the state is locked and stored under the lock, so the
// rows are built from that same summary. Empty when the state cannot be locked.
std::optional<MachineSnapshot> assemble_machine_snapshot() {
  const ChannelSummary summary = collect_channel_states();
  MachineSnapshot snap;
  {
    auto state = machine_state().lock();
    if (!state) return std::nullopt;
    (*state)->summary = summary;
    snap = collect_job_rows(**state, wall_ms());
  }
  return job_row_actions(std::move(snap));
}

std::string write_machine_state_json(const MachineSnapshot& s) {
  json out;
  json isler = json::array();
  for (const auto& j : s.isler) {
    json e;
    e["id"] = j.id;
    e["tur"] = std::string(job_kind_name(j.kind));
    e["ad"] = j.ad;
    e["adim"] = j.adim;
    e["adim_biten"] = j.adim_biten;
    e["adim_toplam"] = j.adim_toplam;
    e["oran"] = std::isfinite(j.oran) ? json(j.oran) : json(nullptr);
    e["yuruyen"] = j.yuruyen ? json{{"ad", j.yuruyen->ad},
                                    {"adim", j.yuruyen->adim},
                                    {"biten", j.yuruyen->biten},
                                    {"toplam", j.yuruyen->toplam}}
                             : json(nullptr);
    // Byte counts and `kopan_birim` are left out altogether when absent, unlike the members
    // written as null.
    if (j.bayt) {
      e["bayt_biten"] = j.bayt->biten;
      e["bayt_toplam"] = j.bayt->toplam;
    }
    if (j.kopan_birim) e["kopan_birim"] = *j.kopan_birim;
    e["otomatik"] = j.otomatik;
    e["hal"] = j.hal;
    e["sebep"] = j.sebep;
    e["akis"] =
        j.akis ? json{{"izgarada", j.akis->izgarada}, {"kapakli", j.akis->kapakli}} : json(nullptr);
    json actions = json::array();
    for (const auto& a : j.eylemler)
      actions.push_back({{"ad", a.ad}, {"komut", a.komut}, {"args", a.args}});
    e["eylemler"] = std::move(actions);
    isler.push_back(std::move(e));
  }
  out["isler"] = std::move(isler);
  out["genel_oran"] =
      s.genel_oran && std::isfinite(*s.genel_oran) ? json(*s.genel_oran) : json(nullptr);
  out["arka_plan"] = s.arka_plan ? write_channel_progress_json(*s.arka_plan) : json(nullptr);
  out["guc"] = s.guc ? write_power_state_json(*s.guc) : json(nullptr);
  out["kaynak"] = s.kaynak ? json{{"kapasite", s.kaynak->kapasite},
                                  {"calisan", s.kaynak->calisan},
                                  {"bekleyen", s.kaynak->bekleyen}}
                           : json(nullptr);
  if (s.bellek) {
    json procs = json::array();
    for (const auto& p : s.bellek->surecler)
      procs.push_back({{"ad", p.ad}, {"adet", p.adet}, {"mb", p.mb}});
    out["bellek"] = {
        {"toplam_mb", s.bellek->toplam_mb}, {"tepe_mb", s.bellek->tepe_mb}, {"surecler", procs}};
  } else {
    out["bellek"] = nullptr;
  }
  json rows = json::array();
  for (const auto& r : s.satirlar) {
    rows.push_back({{"id", r.id},
                    {"tur", r.tur},
                    {"ad", r.ad},
                    {"hal", r.hal},
                    {"biten", r.biten},
                    {"toplam", r.toplam},
                    {"birim", r.birim},
                    {"kalan_sn", r.kalan_sn ? json(*r.kalan_sn) : json(nullptr)}});
  }
  out["satirlar"] = std::move(rows);
  out["sessiz"] = s.sessiz ? json{{"calisiyor", s.sessiz->calisiyor}, {"bitti", s.sessiz->bitti}}
                           : json(nullptr);
  // Invalid UTF-8, for example in a file name, is replaced; the default handler would throw and
  // lose the whole snapshot.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void store_machine_app(const std::shared_ptr<app::App>& app) {
  std::lock_guard l(g_app_mutex);
  // The first application stays for as long as it lives; a later one is taken only once that is
  // gone.
  if (g_app.expired()) g_app = app;
}

std::shared_ptr<app::App> machine_app() {
  std::lock_guard l(g_app_mutex);
  return g_app.lock();
}

void set_main_window_progress_target(std::shared_ptr<MainWindowProgress> window) {
  std::lock_guard l(g_app_mutex);
  g_window = std::move(window);
}

// The reference stays valid for the whole process, while the real target can be replaced or
// absent; each call looks it up anew.
MainWindowProgress& main_window_progress() {
  struct Forward final : MainWindowProgress {
    void set_main_window_progress(WindowProgressState state, std::optional<int> percent) override {
      std::shared_ptr<MainWindowProgress> window;
      {
        std::lock_guard l(g_app_mutex);
        window = g_window;
      }
      if (window) window->set_main_window_progress(state, percent);
    }
  };
  static Forward forward;
  return forward;
}

void emit_machine_state(bool force) {
  start_machine_pulse();
  const std::uint64_t now = wall_ms();
  if (!force) {
    const std::uint64_t last = g_last_emit_ms.load();
    // With the last emit at 1000, a call at 1200 is held and one at 1250 goes. A clock that steps
    // back also holds the call, and the pulse sends it by force.
    if ((now > last ? now - last : 0) < 250) {
      g_emit_pending.store(true);
      return;
    }
  }
  g_last_emit_ms.store(now);
  auto app = machine_app();
  if (!app) return;
  auto snap = assemble_machine_snapshot();
  if (!snap) return;

  // The bar follows the first job row that is neither queued nor a download, falling back to the
  // "sense" row. Without either it is left alone.
  const SnapshotRow* candidate = nullptr;
  for (const auto& r : snap->satirlar) {
    if (r.tur != "indirme" && r.tur != "sense" && r.hal != "sirada") {
      candidate = &r;
      break;
    }
  }
  if (!candidate) {
    for (const auto& r : snap->satirlar) {
      if (r.tur == "sense") {
        candidate = &r;
        break;
      }
    }
  }
  // Lets the pulse keep refreshing while a transfer is past the queue, paused ones included.
  g_user_job_active.store(std::ranges::any_of(
      snap->isler, [](const SnapshotJob& j) { return !j.otomatik && j.hal != "sirada"; }));
  if (candidate && window_progress_holders() != 0) {
    const double ratio = candidate->toplam == 0
                             ? 0.0
                             : std::min(static_cast<double>(candidate->biten) /
                                            static_cast<double>(candidate->toplam),
                                        1.0);
    const auto percent = static_cast<std::int64_t>(ratio * 100);
    // The exchange stores the new value and returns the old, so the window is called only when the
    // whole percent changes: 456 of 1000 shows 45.
    if (exchange_last_shown_percent(percent) != percent) {
      std::shared_ptr<MainWindowProgress> window;
      {
        std::lock_guard l(g_app_mutex);
        window = g_window;
      }
      if (window)
        window->set_main_window_progress(WindowProgressState::Normal, static_cast<int>(percent));
    }
  }
  app->emit("makine-durumu", nlohmann::json::parse(write_machine_state_json(*snap)));
}

bool user_job_active() { return g_user_job_active.load(); }
bool take_emit_pending() { return g_emit_pending.exchange(false); }

// Looks only at the last transfer in the table that is not queued and logs it after 60 s without
// an update. `stall_noted` keeps later cycles from repeating the line, which is written after the
// lock is released.
void check_transfer_stall() {
  if (pause_bits() & (kPauseAktarma | kPauseRunningTransfer)) return;
  std::string text;
  {
    auto state = machine_state().lock();
    if (!state) return;
    const std::uint64_t now = wall_ms();
    JobRow* row = nullptr;
    for (auto it = (*state)->jobs.rbegin(); it != (*state)->jobs.rend(); ++it) {
      if (is_transfer_kind(it->tur) && !it->queued) {
        row = &*it;
        break;
      }
    }
    if (!row || row->stall_noted) return;
    if ((now > row->updated_ms ? now - row->updated_ms : 0) < 60'000) return;
    row->stall_noted = true;
    const std::string step =
        row->has_current_step() ? std::string(row->steps[*row->current_step].name) : "?";
    text = fill_in("ilerleme yok: {} {}", step, row->yuruyen ? row->yuruyen->ad : std::string());
  }
  write_log_line(kLogWarning, text);
}

// Held reports go out on any 250 ms cycle; the refresh and the stall check run on every fourth,
// about once a second.
void run_machine_pulse_cycle(std::uint64_t cycle) {
  const bool phase0 = cycle % 4 == 0;
  if (take_emit_pending()) {
    emit_machine_state(true);
    if (!phase0) return;
  } else {
    if (!phase0) return;
    if (g_user_job_active.load()) emit_machine_state(true);
  }
  check_transfer_stall();
}

// Clears the emit timing and flags only; the stored application, the window and the pulse thread
// stay.
void reset_snapshot_state() {
  g_last_emit_ms.store(0);
  g_emit_pending.store(false);
  g_user_job_active.store(false);
}

void disable_pulse_for_tests() { g_pulse_disabled.store(true); }

}  // namespace corvak::makine
