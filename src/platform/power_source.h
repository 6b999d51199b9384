#pragma once
// Where the machine's power and thermal readings come from. The battery
// reading is a short text in the form of the classic battery report
// ("Now drawing from 'Battery Power'", "85%; discharging; 4:32 remaining"),
// which the power state reads with one parser whatever stands behind it.
#include <filesystem>
#include <optional>
#include <string>

namespace corvak {
inline namespace platform {

enum class ThermalState { Nominal = 0, Fair = 1, Serious = 2, Critical = 3 };

class PowerSource {
 public:
  virtual ~PowerSource() = default;
  // The battery report, or nothing when no reading could be taken at all.
  virtual std::optional<std::string> battery_report() = 0;
  virtual ThermalState thermal_state() = 0;
};

// Reads /sys/class/power_supply and /sys/class/thermal (or the same layout
// under another root, which is how tests give it a machine).
class SysfsPowerSource final : public PowerSource {
 public:
  explicit SysfsPowerSource(std::filesystem::path class_root = "/sys/class");
  std::optional<std::string> battery_report() override;
  ThermalState thermal_state() override;

 private:
  std::filesystem::path root_;
};

}  // namespace platform
}  // namespace corvak
