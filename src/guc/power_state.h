#pragma once
// Whether the machine runs on battery or is hot, condensed into the brake
// reason that background work obeys, and the page's `power_state` command.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/manual_clock.h"
#include "platform/power_source.h"
#include "runtime/guarded.h"

namespace corvak {
inline namespace guc {

inline constexpr std::uint8_t kBatteryThresholdPercent = 20;
inline constexpr std::chrono::seconds kBatteryCacheAge{10};

enum class BatteryMode : std::uint8_t { Tam = 0, Yavas = 1, Bekliyor = 2 };

struct BatteryState {
  std::optional<std::uint16_t> remaining_minutes;
  std::optional<std::uint8_t> percent;
  bool on_battery = false;
  BatteryMode mode = BatteryMode::Tam;
  bool operator==(const BatteryState&) const = default;
};

// The brake reasons of the background work; this module gives Pil or Isi.
enum class BrakeReason : std::uint8_t { Ayar = 0, Pil = 1, Isi = 2, Arkada = 3 };

// Reads one battery report text; fields that do not parse are absent.
BatteryState parse_battery_report(std::string_view report);

// What the power block of the machine state carries.
struct PowerRecord {
  BatteryState battery;
  std::uint8_t hiz = 1;  // 0 "yavas", 1 "dengeli", 2 "hizli"
  std::optional<BrakeReason> fren;
  std::uint8_t pil_esigi = kBatteryThresholdPercent;
};
// {"pilde","yuzde","kip","kalan_dk","hiz","fren","pil_esigi"} in that order.
nlohmann::ordered_json power_block_json(const PowerRecord& record);

// The battery reading cached for 10 s over a power source. The lock guards the
// cache slot only; the source is read outside it.
class PowerMonitor {
 public:
  PowerMonitor(std::shared_ptr<PowerSource> source, std::shared_ptr<const MonotonicClock> clock);
  BatteryState battery_state();
  std::optional<BrakeReason> power_pressure();
  nlohmann::ordered_json power_state();

 private:
  std::shared_ptr<PowerSource> source_;
  std::shared_ptr<const MonotonicClock> clock_;
  // A poisoned slot is bypassed: every call reads the source, nothing is kept.
  Guarded<std::optional<std::pair<BatteryState, MonotonicClock::time_point>>> cached_;
};

// The process-wide monitor over /sys/class and the steady clock.
PowerMonitor& process_power_monitor();
BatteryState battery_state();
std::optional<BrakeReason> power_pressure();
// The page's `power_state`.
nlohmann::ordered_json power_state();

}  // namespace guc
}  // namespace corvak
