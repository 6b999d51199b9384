/*
 * Reads battery, mains and temperature attributes from the sysfs class folder afresh on every call
 * and keeps no readings between calls. The battery report gathers all supplies first, because its
 * heading depends on every one of them, and only then writes a line per battery. The thermal state
 * is the worst level reached by any trip point of any zone. Attributes that are absent or
 * malformed become empty values, so one odd device does not spoil the rest.
 */
#include "platform/power_source.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>
#include <vector>

#include "runtime/text.h"

namespace corvak {
inline namespace platform {
namespace fs = std::filesystem;

namespace {

// Takes the first line, trimmed. An empty file yields an empty string, because getline then fails
// with the end-of-file flag set; none is left for a file that cannot be opened or read.
std::optional<std::string> read_attr(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string text;
  if (!std::getline(in, text) && !in.eof()) return std::nullopt;
  return std::string(trim_white(text));
}

// The whole text must be one number: "95" passes, while "95%" and an empty attribute give none.
std::optional<long long> read_number(const fs::path& file) {
  auto text = read_attr(file);
  if (!text) return std::nullopt;
  long long value = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// A folder that is missing or cannot be listed gives an empty list; an error midway keeps the
// entries found so far.
std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path());
  std::sort(out.begin(), out.end());  // a stable order: BAT0 before BAT1
  return out;
}

struct Battery {
  std::string name;
  std::optional<long long> capacity;
  std::string status;
  std::optional<long long> minutes_left;
};

// Energy over power, or charge over current, while discharging.
std::optional<long long> minutes_left(const fs::path& dir) {
  // Multiplying before dividing keeps the minutes: an amount of 30000000 at a rate of 10000000
  // gives 180. A rate of 0 is refused, which also prevents a division by zero.
  auto ratio = [&](const char* amount, const char* rate) -> std::optional<long long> {
    auto a = read_number(dir / amount);
    auto r = read_number(dir / rate);
    if (!a || !r || *a < 0 || *r <= 0) return std::nullopt;
    return *a * 60 / *r;
  };
  // The charge pair is read only when the energy pair is incomplete or unusable.
  if (auto m = ratio("energy_now", "power_now")) return m;
  return ratio("charge_now", "current_now");
}

}  // namespace

SysfsPowerSource::SysfsPowerSource(fs::path class_root) : root_(std::move(class_root)) {}

// None means there is no power_supply folder. A machine with the folder but no battery still gets
// the heading line.
std::optional<std::string> SysfsPowerSource::battery_report() {
  std::error_code ec;
  const fs::path supplies = root_ / "power_supply";
  if (!fs::is_directory(supplies, ec)) return std::nullopt;
  bool mains_online = false;
  std::vector<Battery> batteries;
  for (const auto& dir : entries_of(supplies)) {
    const auto type = read_attr(dir / "type").value_or("");
    if (type == "Battery") {
      // Mice and headsets report batteries too; only the machine's own count.
      const auto scope = read_attr(dir / "scope").value_or("System");
      if (scope != "System") continue;
      Battery b{dir.filename().string(),
                read_number(dir / "capacity"),
                read_attr(dir / "status").value_or(""),
                {}};
      if (b.status == "Discharging") b.minutes_left = minutes_left(dir);
      batteries.push_back(std::move(b));
    } else if (type == "Mains" || type.starts_with("USB")) {
      // One online supply is enough; a supply without a readable "online" counts as unplugged.
      if (read_number(dir / "online").value_or(0) == 1) mains_online = true;
    }
  }
  // Both conditions matter: a battery that drains while the mains is online is still reported as
  // AC, and so is a full battery with no online supply.
  const bool on_battery =
      !mains_online && std::any_of(batteries.begin(), batteries.end(),
                                   [](const Battery& b) { return b.status == "Discharging"; });
  std::string text =
      on_battery ? "Now drawing from 'Battery Power'\n" : "Now drawing from 'AC Power'\n";
  for (const auto& b : batteries) {
    text += " -" + b.name + "\t";
    if (b.capacity) text += std::to_string(*b.capacity) + "%; ";
    std::string status = b.status;
    // The unsigned char parameter matters, as tolower is undefined for negative char values.
    std::transform(status.begin(), status.end(), status.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    text += (status.empty() ? "unknown" : status) + "; ";
    if (b.minutes_left) {
      // 185 minutes are written as 3:05; the added zero keeps the minutes at two digits.
      const long long h = *b.minutes_left / 60, m = *b.minutes_left % 60;
      text += std::to_string(h) + ":" + (m < 10 ? "0" : "") + std::to_string(m) + " remaining";
    } else {
      text += "(no estimate)";
    }
    text += " present: true\n";
  }
  return text;
}

ThermalState SysfsPowerSource::thermal_state() {
  ThermalState worst = ThermalState::Nominal;
  for (const auto& zone : entries_of(root_ / "thermal")) {
    if (!zone.filename().string().starts_with("thermal_zone")) continue;
    const auto temp = read_number(zone / "temp");
    if (!temp) continue;
    // Trip points are numbered from 0, and the first number without a readable temperature ends
    // the zone. An unused or unreached one is merely skipped, since a later one may still count.
    for (int i = 0;; ++i) {
      const std::string base = "trip_point_" + std::to_string(i);
      const auto trip = read_number(zone / (base + "_temp"));
      if (!trip) break;
      // Firmware leaves unused trip points at 0 or below.
      if (*trip <= 0 || *temp < *trip) continue;
      const auto type = read_attr(zone / (base + "_type")).value_or("");
      // Other types, such as "active", stay Nominal even when reached. At 96000, with a passive
      // trip at 95000 and a critical one at 105000, the zone gives Serious.
      ThermalState reached = ThermalState::Nominal;
      if (type == "critical" || type == "hot") {
        reached = ThermalState::Critical;
      } else if (type == "passive") {
        reached = ThermalState::Serious;  // the kernel is throttling the processor
      }
      // std::max relies on ThermalState listing its levels from mildest to worst.
      worst = std::max(worst, reached);
    }
  }
  return worst;
}

}  // namespace platform
}  // namespace corvak
