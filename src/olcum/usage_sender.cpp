/*
 * Runs the periodic cycle that stores the counted usage, watches the battery drain and posts a
 * summary when one is due. A cycle has three steps: under the catalogue lock it persists the
 * counters and builds the summary, without that lock it posts, and under the lock again it takes
 * the sent amounts off the store. The gates in the first step decide whether there is a summary at
 * all, and a failed post delays the next try through the caller's UsageSenderState.
 */
#include "olcum/usage_sender.h"

#include <optional>

#include "app/outcome_counts.h"
#include "app/system_description.h"
#include "db/settings.h"
#include "https/curl.h"
#include "olcum/usage_store.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"
#include "runtime/log.h"
#include "runtime/usage_counts.h"

namespace corvak::olcum {
namespace {

constexpr std::int64_t kWindowSeconds = 1800;

struct BatteryWindow {
  // Empty means that no window is running, and `percent` then has no meaning.
  std::optional<std::chrono::steady_clock::time_point> started;
  std::uint8_t percent = 0;
};
Guarded<BatteryWindow>& battery_window() {
  static Guarded<BatteryWindow> window;
  return window;
}

std::string drain_bucket(std::int64_t per_hour) {
  if (per_hour < 5) return "lt5";
  if (per_hour < 10) return "lt10";
  if (per_hour < 20) return "lt20";
  if (per_hour < 40) return "lt40";
  return "ge40";
}

// The battery-drain key of a window that ran its half hour with enough
// analysis on battery; the window then starts again.
std::optional<std::string> step_battery_window(const UsageSenderEnv& env) {
  const BatteryState battery = env.battery();
  const auto now = env.uptime();
  std::optional<std::string> key;
  auto window = battery_window().lock();
  if (!window) return std::nullopt;
  BatteryWindow& w = **window;
  // Without battery power or a known charge the drop cannot be measured, so the window ends and
  // the work total goes back to zero with it.
  if (!battery.on_battery || !battery.percent) {
    w.started.reset();
    app::reset_on_battery_work_ms();
    return std::nullopt;
  }
  if (!w.started) {
    // The work total restarts together with the window, since the half-window test below compares
    // the two.
    w = {now, *battery.percent};
    app::reset_on_battery_work_ms();
    return std::nullopt;
  }
  const std::int64_t elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(now - *w.started).count();
  if (elapsed < kWindowSeconds) return std::nullopt;
  const std::uint64_t work_ms = app::on_battery_work_ms();
  // Analysis ran on battery for at least half the window (2 × work ≥ elapsed × 1000).
  if (work_ms >= static_cast<std::uint64_t>(elapsed) * 500) {
    const std::int64_t drop = std::max<std::int64_t>(std::int64_t{w.percent} - *battery.percent, 0);
    // The drop is scaled to an hour: from 80 to 74 percent in 1800 seconds gives 6 * 3600 / 1800 =
    // 12, which is "lt20".
    key = "guc.pil_dusus_saat." + drain_bucket(drop * 3600 / elapsed);
  }
  w = {now, *battery.percent};
  app::reset_on_battery_work_ms();
  return key;
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

const std::string& measurement_hardware_text() {
  static const std::string text = app::describe_system();
  return text;
}

std::optional<std::string> usage_sender_cycle(const UsageSenderEnv& env, UsageSenderState& state) {
  const std::int64_t now = std::max<std::int64_t>(env.unix_seconds(), 0);
  std::optional<MeasurementSummary> summary;
  std::optional<std::string> drain_key;
  const bool locked = env.with_catalogue([&](db::Connection& db) {
    const bool enabled = db::read_setting(db, "alpha.measurement") == "1";
    // Runs before the consent check because, without consent, this call is what discards the
    // counts held in memory.
    if (auto persisted = persist_usage_measurements(db, enabled, app::measurement_day(now));
        !persisted)
      write_log_line(kLogWarning, "alfa ölçümü diske yazılamadı: " + persisted.error());
    if (!enabled) return;
    drain_key = step_battery_window(env);
    if (now < state.next_try) return;
    const auto sent_at = parse_signed_setting(db::read_setting(db, "alpha.measurement_sent_at"));
    // A missing or unreadable time of the last send stops the sending; it is not taken as zero.
    if (!sent_at) return;
    auto any = db.query_int64("SELECT 1 FROM alfa_olcum LIMIT 1");
    if (!any) return;
    if (now < *sent_at + kSendInterval) return;
    auto built = build_measurement_summary(db, env.hardware());
    if (!built) {
      write_log_line(kLogWarning, "alfa ölçümü özeti kurulamadı: " + built.error());
      return;
    }
    summary = std::move(*built);
  });
  // Counted after this cycle's persist, so the key can reach the table in a later cycle at the
  // earliest.
  if (drain_key) add_usage_count(*drain_key, 1);
  if (!locked || !summary) return std::nullopt;

  const std::string body = summary_json(*summary).dump();
  const std::string base = trimmed(env.base_url());
  std::optional<std::string> failure;
  if (base.empty()) {
    failure = "ölçüm adresi yok";
  } else if (auto reply = env.post(trimmed(base + std::string(kMeasurementPath)), body); !reply) {
    failure = reply.error();
  } else if (!https::reply_confirms_receipt(*reply)) {
    failure = "sunucu ölçümü aldığını doğrulamadı";
  }
  if (failure) {
    write_log_line(kLogWarning, "alfa ölçümü gönderilemedi: " + *failure);
    // The six hours run from the start of this cycle and are kept in memory only, so a restart of
    // the process forgets them.
    state.next_try = now + kSendBackoff;
    return failure;
  }
  (void)env.with_catalogue([&](db::Connection& db) {
    // A failed marking is logged but not returned, since the return value reports only send
    // errors; the stored amounts then stay as they were.
    if (auto marked =
            mark_summary_sent(db, *summary, std::max<std::int64_t>(env.unix_seconds(), 0));
        !marked)
      write_log_line(kLogWarning, "alfa ölçümü gönderildi ama işaretlenemedi: " + marked.error());
  });
  write_log_line(kLogInfo, fill_in("alfa ölçümü gönderildi: {} sayaç, {} gün",
                                   summary->sayaclar.size(), summary->gun));
  return std::nullopt;
}

void run_usage_sender(const UsageSenderEnv& env) {
  UsageSenderState state;
  env.sleep(std::chrono::seconds(60));
  for (;;) {
    (void)usage_sender_cycle(env, state);
    env.sleep(std::chrono::seconds(600));
  }
}

namespace sender_detail {
void reset_battery_window() {
  if (auto window = battery_window().lock()) **window = {};
}
}  // namespace sender_detail

}  // namespace corvak::olcum
