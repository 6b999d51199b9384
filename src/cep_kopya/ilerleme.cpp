/*
 * Tracks a phone copy pass in two globals, the counters shown to the page and the timing behind
 * the estimate, each under its own lock. Beginning a pass sets both, each finished clip advances
 * them, and ending it clears only the working flag. A snapshot copies both and works out the
 * elapsed and remaining seconds at that moment.
 */
#include "cep_kopya/ilerleme.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "runtime/guarded.h"

namespace corvak::cep_kopya {
namespace {

// `start` is empty for a pass without work. `ready` counts only clips finished during this pass,
// while hazir may begin above zero, so the pace is not inflated by earlier copies.
struct PassTiming {
  std::optional<double> start;
  std::uint64_t ready = 0;
};

Guarded<PhoneCopyProgress> g_progress;
Guarded<PassTiming> g_timing;
std::mutex g_clock_mutex;
std::function<double()> g_clock;

double uptime_now() {
  {
    // The clock is called with the mutex held, so it must not call set_progress_clock, which would
    // lock the same mutex again.
    std::lock_guard lock(g_clock_mutex);
    if (g_clock) return g_clock();
  }
  // CLOCK_MONOTONIC does not run while the machine sleeps.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

void set_progress_clock(std::function<double()> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}

void progress_begin_pass(std::uint64_t hazir, std::uint64_t toplam, bool has_work) {
  if (auto p = g_progress.lock())
    **p = PhoneCopyProgress{hazir, toplam, 0, has_work, 0, std::nullopt};
  if (auto t = g_timing.lock())
    **t = PassTiming{has_work ? std::optional<double>(uptime_now()) : std::nullopt, 0};
}

void progress_clip_ready() {
  if (auto p = g_progress.lock()) ++(*p)->hazir;
  if (auto t = g_timing.lock(); t && (*t)->start) ++(*t)->ready;
}

// Takes the running total, not an increment.
void progress_clip_failed(std::uint64_t failures_so_far) {
  if (auto p = g_progress.lock()) (*p)->eksik = failures_so_far;
}

void progress_end_pass() {
  if (auto p = g_progress.lock()) (*p)->calisiyor = false;
}

void progress_set_working() {
  if (auto p = g_progress.lock()) (*p)->calisiyor = true;
}

void progress_reset() {
  if (auto p = g_progress.lock()) **p = PhoneCopyProgress{};
  if (auto t = g_timing.lock()) **t = PassTiming{};
}

PhoneCopyProgress phone_copy_progress_snapshot() {
  PhoneCopyProgress copy;
  if (auto p = g_progress.lock()) copy = **p;
  PassTiming timing;
  if (auto t = g_timing.lock()) timing = **t;
  if (!timing.start) return copy;
  const double elapsed = std::max(0.0, uptime_now() - *timing.start);
  copy.gecen_sn = static_cast<std::uint64_t>(elapsed);
  if (timing.ready > 0 && copy.calisiyor) {
    const std::uint64_t done = copy.hazir + copy.eksik;
    // The comparison keeps the unsigned subtraction from wrapping when more clips are done than
    // toplam says.
    const std::uint64_t remaining = copy.toplam > done ? copy.toplam - done : 0;
    // Average time per clip times the clips left: 4 ready in 20 s with 6 left gives 30.
    copy.kalan_sn = static_cast<std::uint64_t>(
        std::llround(elapsed / static_cast<double>(timing.ready) * static_cast<double>(remaining)));
  }
  return copy;
}

nlohmann::ordered_json progress_json(const PhoneCopyProgress& p) {
  return {{"hazir", p.hazir},
          {"toplam", p.toplam},
          {"eksik", p.eksik},
          {"calisiyor", p.calisiyor},
          {"gecen_sn", p.gecen_sn},
          {"kalan_sn",
           p.kalan_sn ? nlohmann::ordered_json(*p.kalan_sn) : nlohmann::ordered_json(nullptr)}};
}

// Failed clips count as dealt with: 7 ready and 3 failed of 10 pass.
bool send_gate_ready(const PhoneCopyProgress& p, bool window_open) {
  return !p.calisiyor && p.toplam > 0 && window_open && p.hazir + p.eksik >= p.toplam;
}

}  // namespace corvak::cep_kopya
