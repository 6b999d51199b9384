/*
 * Turns process rows, channel states and catalogue counts into the records behind the machine
 * snapshot. The endless loop sleeps and runs one cycle, which saves the pause bits, calls the idle
 * release, gathers progress and power, and publishes both when their JSON text differs from the
 * last cycle's. A memory measurement follows while jobs or heavy slots are in use, and limits its
 * own rate through process-wide atomics. The last text is kept without a lock, so cycles must stay
 * on one thread.
 */
#include "makine/monitor.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/app_state.h"
#include "app/read_beside.h"
#include "makine/coverage.h"
#include "makine/first_count_gate.h"
#include "makine/heavy_slots.h"
#include "makine/machine_clock.h"
#include "makine/models.h"
#include "makine/pause_bits.h"
#include "makine/snapshot.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::makine {
namespace {

std::mutex g_idle_release_mutex;
std::function<void(std::uint64_t)> g_idle_release;
std::atomic<std::uint64_t> g_run_peak{0};
std::atomic<std::uint64_t> g_last_measure_ms{0};
std::atomic<std::uint64_t> g_last_warning_ms{0};
std::string g_last_reading;  // monitor thread only
}  // namespace

std::vector<ProcessMemory> group_helper_memory(const std::vector<ProcessRow>& rows,
                                               std::uint32_t own_pid) {
  // Rows may come in any order, and a grandchild is known only once the list of children is
  // complete, hence the two passes. With own_pid 10, pid 20 under 10 and pid 30 under 20 count,
  // while pid 40 under 30 does not.
  std::vector<std::uint32_t> children;
  for (const auto& r : rows) {
    if (r.ppid == own_pid && r.pid != own_pid) children.push_back(r.pid);
  }
  struct Group {
    std::string name;
    std::uint64_t count = 0, kib = 0;
  };
  std::vector<Group> groups;
  for (const auto& r : rows) {
    const bool own = r.pid == own_pid;
    const bool child = r.ppid == own_pid && !own;
    const bool grandchild = std::ranges::find(children, r.ppid) != children.end();
    if (!own && !child && !grandchild) continue;
    const std::string name = own ? "Corvak" : r.name;
    auto it = std::ranges::find(groups, name, &Group::name);
    if (it == groups.end()) it = groups.insert(groups.end(), Group{name});
    ++it->count;
    it->kib += r.rss_kib;
  }
  std::vector<ProcessMemory> out;
  // The division comes after the sum, so rounding down happens once per group: two helpers of 1536
  // KiB give 3 MiB, not 1 + 1.
  for (const auto& g : groups) out.push_back({g.name, g.count, g.kib / 1024});
  std::ranges::stable_sort(out, std::greater<>{}, &ProcessMemory::mb);
  return out;
}

std::string format_gigabytes(std::uint64_t mib) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(mib) / 1000.0);
  std::string text = buf;
  std::ranges::replace(text, '.', ',');
  return text + " GB";
}

std::string describe_helper_memory(std::uint64_t total_mib,
                                   const std::vector<ProcessMemory>& groups) {
  std::string parts;
  for (const auto& g : groups) {
    if (g.mb < 50) continue;
    if (!parts.empty()) parts += " · ";
    parts += g.adet < 2 ? fill_in("{} {}", g.ad, format_gigabytes(g.mb))
                        : fill_in("{} ×{} {}", g.ad, g.adet, format_gigabytes(g.mb));
  }
  return fill_in("{} — {}", format_gigabytes(total_mib), parts);
}

std::uint64_t memory_peak_mb() { return g_run_peak.load(); }

void measure_helper_memory(const std::function<std::vector<ProcessRow>()>& read_rows,
                           std::uint32_t own_pid) {
  const std::uint64_t now = wall_ms();
  if (now == 0) return;
  const std::uint64_t last = g_last_measure_ms.load();
  // The subtraction is unsigned: when the wall clock steps back, say from 10000 to 9000, it wraps
  // to a huge value and the measurement runs at once instead of waiting for the clock to catch up.
  if (last != 0 && now - last < 4000) return;
  g_last_measure_ms.store(now);
  const auto groups = group_helper_memory(read_rows(), own_pid);
  std::uint64_t total = 0;
  for (const auto& g : groups) total += g.mb;
  auto record = memory_record().lock();
  if (!record) return;
  MemoryRecord& m = **record;
  // Compared before tepe_mb is raised below. Any higher total raises that peak, so after 1000 a
  // total of 1200 logs nothing and the next line needs 1450.
  if (total >= m.tepe_mb + 250)
    write_log_line(kLogInfo, "bellek tepe: " + describe_helper_memory(total, groups));
  if (total > g_run_peak.load()) g_run_peak.store(total);
  m.tepe_mb = std::max(m.tepe_mb, total);
  m.toplam_mb = total;
  m.surecler = groups;
  std::uint64_t heavy = 0;
  for (const auto& g : groups) {
    if (g.ad == "corvak-ocr" || g.ad == "corvak-embedder" || g.ad == "whisper-cli") heavy += g.adet;
  }
  const std::uint64_t allowed = heavy_slots().capacity() + 1;
  // With a capacity of 2, three heavy processes pass and a fourth warns, but only when more than a
  // minute has gone since the last warning.
  if (heavy > allowed && now - g_last_warning_ms.load() > 60'000) {
    g_last_warning_ms.store(now);
    write_log_line(kLogWarning, fill_in("ağır yuva aşıldı: {} ağır motor ayakta (izin {}) — {}",
                                        heavy, allowed, describe_helper_memory(total, groups)));
  }
}

ChannelProgress count_pending_work(app::AppState& state) {
  ChannelProgress block = collect_channel_progress();
  for (auto [name, channel] :
       {std::pair{"gorsel", &block.gorsel}, std::pair{"konusma", &block.konusma},
        std::pair{"ocr", &block.ocr}, std::pair{"yuz", &block.yuz}}) {
    if (*channel && channel_state_known(name)) (*channel)->calisiyor = channel_is_active(name);
  }
  if (block.indirme)
    block.indirme->calisiyor = downloads_running() && (pause_bits() & kPauseIndirme) == 0;
  // The model checks wait for a download's model lock: never under the catalogue lock.
  const InstalledParts parts = read_installed_parts();

  // Counting every clip takes a second at a hundred thousand: beside the
  // lock, which the window's synchronous commands then get at once.
  CatalogueMark mark;
  // Filled last inside the read, so an empty value afterwards means the capability counts were not
  // reached; the channel blocks then stay as the live counters gave them.
  std::optional<CapabilityReport> capabilities;
  (void)app::read_beside_lock(
      state,
      [&](db::Connection& db) {
        block.kutuphane = library_block(db, state.catalogue_generation.load());
        // A running atlas pass keeps its own live block. Otherwise the three columns count the
        // undeleted files with a picture, all undeleted files, and those with neither path for
        // which preview_condition is false. COALESCE turns the NULL that SUM gives over no rows
        // into 0.
        if (!block.atlas || !block.atlas->calisiyor) {
          auto stmt = db.prepare(
              "SELECT COALESCE(SUM(thumb_path IS NOT NULL OR atlas_path IS NOT NULL), 0), "
              "COUNT(*), COALESCE(SUM(thumb_path IS NULL AND atlas_path IS NULL AND NOT " +
              preview_condition("") + "), 0) FROM files WHERE deleted_at IS NULL");
          if (stmt) {
            if (auto row = stmt->step(); row && *row) {
              auto count = [&](int column) {
                return static_cast<std::uint64_t>(
                    std::max<std::int64_t>(stmt->column_int64(column), 0));
              };
              block.atlas = AtlasBlock{"", count(0), count(1), count(2), false};
            }
          }
        }
        capabilities = installed_capabilities(db, library_coverage(db, false, mark), parts);
      },
      [&](db::Connection& live) { mark = catalogue_mark(live); });
  if (!capabilities) return block;
  // A running channel keeps its live counts, an enabled idle one gets the catalogue's, and one
  // that is not enabled loses its block even if the live counters had filled it.
  auto idle_counts = [](std::optional<CountBlock>& channel, const ChannelCapability& capability) {
    if (channel && channel->calisiyor) return;
    if (capability.enabled)
      channel = CountBlock{capability.analyzed, capability.total, false};
    else
      channel.reset();
  };
  idle_counts(block.gorsel, capabilities->visual);
  idle_counts(block.konusma, capabilities->speech);
  idle_counts(block.ocr, capabilities->ocr);
  return block;
}

void set_idle_release(std::function<void(std::uint64_t now_seconds)> release) {
  std::lock_guard lock(g_idle_release_mutex);
  g_idle_release = std::move(release);
}

bool run_machine_monitor_cycle(app::AppState& state) {
  save_paused_channels(state);
  {
    // Called on a copy, outside the mutex, so a slow release does not block set_idle_release and
    // may even call it.
    std::function<void(std::uint64_t)> release;
    {
      std::lock_guard lock(g_idle_release_mutex);
      release = g_idle_release;
    }
    if (release) release(wall_ms() / 1000);
  }
  PowerRecord power;
  power.battery = battery_state();
  power.fren = power_pressure();
  ChannelProgress block = count_pending_work(state);
  const std::string text =
      write_channel_progress_json(block).dump() + write_power_state_json(power).dump();
  // g_last_reading starts empty, so the first cycle counts as changed. The text is built before
  // the block is moved away below.
  const bool changed = text != g_last_reading;
  if (changed) {
    publish_machine_record(std::move(block), power);
    g_last_reading = text;
  }
  bool work = false;
  if (auto m = machine_state().lock()) work = !(*m)->jobs.empty();
  const auto slots = heavy_slots().view();
  if (work || !slots.calisan.empty() || !slots.bekleyen.empty()) {
    // The groups count only us, our children and theirs: the rest of the
    // system's processes need not be read every cycle.
    measure_helper_memory(read_own_process_line, static_cast<std::uint32_t>(::getpid()));
  }
  if (changed || work) emit_machine_state(true);
  return changed || work;
}

void run_machine_monitor() {
  std::chrono::seconds next(2);
  (void)wait_for_first_count(kFirstCountWaitLimit);
  for (;;) {
    // Sleeping first also paces the loop while there is no application or state yet; the last
    // interval then stays in force.
    std::this_thread::sleep_for(next);
    // Held for one pass of the loop only, so the monitor does not keep the application alive while
    // it sleeps.
    auto app = machine_app();
    if (!app) continue;
    auto state = app->try_state();
    if (!state) continue;
    next = run_machine_monitor_cycle(*state) ? std::chrono::seconds(2) : std::chrono::seconds(6);
  }
}

}  // namespace corvak::makine
