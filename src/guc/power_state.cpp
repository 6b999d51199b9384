/*
 * Turns a power source's battery text and thermal state into a battery mode, a brake reason and
 * the page's JSON. A reading goes from the source through parse_battery_report into the monitor's
 * cache, and both the brake decision and the JSON block start from battery_state. The thermal
 * state is not cached: it is read whenever the battery gives no brake. The free functions at the
 * end forward to one monitor, built on first use.
 */
#include "guc/power_state.h"

#include <charconv>

namespace corvak {
inline namespace guc {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <typename T>
std::optional<T> parse_unsigned(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  T value{};
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too large for T is refused, not cut: "300" as uint8_t gives nothing. The pointer
  // check refuses text that goes on after the digits.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::uint8_t> parse_percent(std::string_view text) {
  const size_t sign = text.find('%');
  if (sign == std::string_view::npos) return std::nullopt;
  // Walks back from the first '%' over the digits before it, so "at 87%;" gives "87". Without a
  // digit there the run is empty and the result absent.
  size_t begin = sign;
  while (begin > 0 && is_digit(text[begin - 1])) --begin;
  auto value = parse_unsigned<std::uint8_t>(text.substr(begin, sign - begin));
  if (!value || *value > 100) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> parse_remaining(std::string_view text) {
  const size_t mark = text.find(" remaining");
  if (mark == std::string_view::npos) return std::nullopt;
  // Collects the digits and colons right before the mark: "3:25 remaining" gives "3:25", then 3 *
  // 60 + 25 = 205 minutes. A run without a colon gives nothing.
  size_t begin = mark;
  while (begin > 0 && (is_digit(text[begin - 1]) || text[begin - 1] == ':')) --begin;
  const std::string_view run = text.substr(begin, mark - begin);
  const size_t colon = run.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view minutes_text = run.substr(colon + 1);
  if (minutes_text.find(':') != std::string_view::npos) return std::nullopt;
  auto hours = parse_unsigned<std::uint16_t>(run.substr(0, colon));
  auto minutes = parse_unsigned<std::uint32_t>(minutes_text);
  // Hours below 24 keep the result at 23 * 60 + 59 = 1439 or less, so the narrowing cast loses
  // nothing.
  if (!hours || !minutes || *minutes > 59 || *hours >= 24) return std::nullopt;
  return static_cast<std::uint16_t>(*hours * 60 + *minutes);
}

const char* mode_word(BatteryMode m) {
  switch (m) {
    case BatteryMode::Tam:
      return "tam";
    case BatteryMode::Yavas:
      return "yavas";
    case BatteryMode::Bekliyor:
      return "bekliyor";
  }
  return "tam";
}

const char* brake_word(BrakeReason r) {
  switch (r) {
    case BrakeReason::Ayar:
      return "ayar";
    case BrakeReason::Pil:
      return "pil";
    case BrakeReason::Isi:
      return "isi";
    case BrakeReason::Arkada:
      return "arkada";
  }
  return "ayar";
}

const char* speed_word(std::uint8_t hiz) {
  switch (hiz) {
    case 0:
      return "yavas";
    case 2:
      return "hizli";
    default:
      return "dengeli";
  }
}

}  // namespace

BatteryState parse_battery_report(std::string_view report) {
  BatteryState s;
  s.on_battery = report.find("Battery Power") != std::string_view::npos;
  s.percent = parse_percent(report);
  s.remaining_minutes = parse_remaining(report);
  // The threshold itself still counts as enough: on battery, 19 gives Bekliyor and 20 gives Yavas.
  // So does a percentage that could not be read.
  if (!s.on_battery) {
    s.mode = BatteryMode::Tam;
  } else if (s.percent && *s.percent < kBatteryThresholdPercent) {
    s.mode = BatteryMode::Bekliyor;
  } else {
    s.mode = BatteryMode::Yavas;
  }
  return s;
}

nlohmann::ordered_json power_block_json(const PowerRecord& r) {
  nlohmann::ordered_json j;
  j["pilde"] = r.battery.on_battery;
  // An absent value is written as null, so the key is there either way.
  j["yuzde"] = r.battery.percent ? nlohmann::ordered_json(*r.battery.percent) : nullptr;
  j["kip"] = mode_word(r.battery.mode);
  j["kalan_dk"] =
      r.battery.remaining_minutes ? nlohmann::ordered_json(*r.battery.remaining_minutes) : nullptr;
  j["hiz"] = speed_word(r.hiz);
  j["fren"] = r.fren ? nlohmann::ordered_json(brake_word(*r.fren)) : nullptr;
  j["pil_esigi"] = r.pil_esigi;
  return j;
}

PowerMonitor::PowerMonitor(std::shared_ptr<PowerSource> source,
                           std::shared_ptr<const MonotonicClock> clock)
    : source_(std::move(source)), clock_(std::move(clock)) {}

BatteryState PowerMonitor::battery_state() {
  if (auto slot = cached_.lock()) {
    if (const auto& cached = **slot) {
      const auto now = clock_->now();
      const auto& [reading, at] = *cached;
      // A clock that went backwards keeps the reading as well.
      if (now < at ||
          std::chrono::duration_cast<std::chrono::seconds>(now - at) < kBatteryCacheAge) {
        return reading;
      }
    }
  }
  // The slot's lock is released by now, so threads that miss together each read the source and the
  // last store stays. A failed read becomes the default state, not on battery and Tam, and is
  // cached too.
  const auto report = source_->battery_report();
  const BatteryState reading = report ? parse_battery_report(*report) : BatteryState{};
  // The clock is read again, so the age counts from the end of a slow read.
  if (auto slot = cached_.lock()) (*slot)->emplace(reading, clock_->now());
  return reading;
}

std::optional<BrakeReason> PowerMonitor::power_pressure() {
  // Battery goes before heat: on battery the thermal state is not even asked for.
  if (battery_state().on_battery) return BrakeReason::Pil;
  const ThermalState t = source_->thermal_state();
  if (t == ThermalState::Serious || t == ThermalState::Critical) return BrakeReason::Isi;
  return std::nullopt;
}

nlohmann::ordered_json PowerMonitor::power_state() {
  PowerRecord record;
  record.battery = battery_state();
  record.fren = power_pressure();
  return power_block_json(record);
}

PowerMonitor& process_power_monitor() {
  static PowerMonitor monitor(std::make_shared<SysfsPowerSource>(),
                              std::make_shared<SteadyClock>());
  return monitor;
}

BatteryState battery_state() { return process_power_monitor().battery_state(); }
std::optional<BrakeReason> power_pressure() { return process_power_monitor().power_pressure(); }
nlohmann::ordered_json power_state() { return process_power_monitor().power_state(); }

}  // namespace guc
}  // namespace corvak
