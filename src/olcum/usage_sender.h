#pragma once
// The background sender of the opt-in usage measurement: every ten minutes it
// writes what was counted into the catalogue (or discards it without
// consent), keeps the battery-drain window, and at most once a day posts the
// summary to the measurement service, subtracting what the service confirmed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "guc/power_state.h"

namespace corvak::olcum {

inline constexpr std::string_view kMeasurementPath = "/v1/measurement";
inline constexpr std::int64_t kSendInterval = 86400;
inline constexpr std::int64_t kSendBackoff = 21600;

// Everything the sender reads of the application and the machine.
struct UsageSenderEnv {
  // Runs `use` with the catalogue connection locked; false when there is no
  // catalogue or its lock is poisoned.
  std::function<bool(const std::function<void(db::Connection&)>& use)> with_catalogue;
  std::function<std::int64_t()> unix_seconds;
  std::function<std::chrono::steady_clock::time_point()> uptime;
  std::function<BatteryState()> battery;
  std::function<std::string()> base_url;
  std::function<std::expected<std::string, std::string>(std::string_view url,
                                                        std::string_view body)>
      post;
  std::function<std::string()> hardware;
  std::function<void(std::chrono::seconds)> sleep;
};

// The thread's own memory: the earliest second of the next try.
struct UsageSenderState {
  std::int64_t next_try = 0;
};

// One cycle; the send error, when a send was tried and failed.
std::optional<std::string> usage_sender_cycle(const UsageSenderEnv& env, UsageSenderState& state);
// A minute's wait, then a cycle every ten minutes, for the life of the process.
[[noreturn]] void run_usage_sender(const UsageSenderEnv& env);

// The one-line system description, computed once per process.
const std::string& measurement_hardware_text();

namespace sender_detail {
// Tests: the battery-drain window cleared.
void reset_battery_window();
}  // namespace sender_detail

}  // namespace corvak::olcum
