/*
 * Tests three layers in turn: the parser that turns a battery report into a BatteryState, the
 * sysfs reader that produces such reports and the thermal state, and the PowerMonitor that caches
 * and combines them. The sysfs tests build a small /sys/class tree from text files and send its
 * report through the same parser. The monitor tests replace the source with scripted readings and
 * use a manual clock, so cache expiry is exact to the millisecond. A field that can't be read is
 * empty, never zero.
 */
#include "guc/power_state.h"

#include <gtest/gtest.h>

#include "../support/temp_home.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(BatteryReport, ReadsChargeTimeAndPowerSource) {
  struct Row {
    const char* report;
    BatteryState expected;
  };
  using M = BatteryMode;
  // Time becomes minutes: 4:32 is 4 * 60 + 32 = 272, and 23:59 gives 1439. A charge above 100, an
  // hour above 23 or a minute above 59 leaves its field empty without spoiling the others. On
  // battery, 15% gives Bekliyor while 20% or an unknown charge gives Yavas; on mains the mode is
  // Tam. An empty report equals a default BatteryState.
  const Row rows[] = {
      {"Now drawing from 'Battery Power'\n -BAT0\t85%; discharging; 4:32 remaining present: true",
       {272, 85, true, M::Yavas}},
      {"Now drawing from 'AC Power'\n -BAT0\t100%; charged; 0:00 remaining present: true",
       {0, 100, false, M::Tam}},
      {"'Battery Power' 15%; discharging", {std::nullopt, 15, true, M::Bekliyor}},
      {"'Battery Power' 20%; discharging", {std::nullopt, 20, true, M::Yavas}},
      {"'Battery Power' no charge shown", {std::nullopt, std::nullopt, true, M::Yavas}},
      {"'AC Power' 101%; 25:10 remaining", {std::nullopt, std::nullopt, false, M::Tam}},
      {"'AC Power' 256%; 3:75 remaining", {std::nullopt, std::nullopt, false, M::Tam}},
      {"'AC Power' %; 330 remaining", {std::nullopt, std::nullopt, false, M::Tam}},
      {"'AC Power' 50%; (no estimate)", {std::nullopt, 50, false, M::Tam}},
      {"'AC Power' 23:59 remaining, 1:2:3 later", {1439, std::nullopt, false, M::Tam}},
      {"'AC Power' :30 remaining", {std::nullopt, std::nullopt, false, M::Tam}},
      {"'AC Power' 2: remaining", {std::nullopt, std::nullopt, false, M::Tam}},
      {"", {}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(parse_battery_report(row.report), row.expected) << row.report;
}

// A machine as /sys/class shows it, built under a temporary root.
class SysfsMachine : public testing::HomeTest {
 protected:
  // Adds the newline with which sysfs ends its values, so the reader has to strip it.
  void attr(const std::string& relative, const std::string& value) {
    write_file("class/" + relative, value + "\n");
  }
  void laptop_on_battery() {
    attr("power_supply/AC/type", "Mains");
    attr("power_supply/AC/online", "0");
    attr("power_supply/BAT0/type", "Battery");
    attr("power_supply/BAT0/capacity", "85");
    attr("power_supply/BAT0/status", "Discharging");
    // 45340000 / 10000000 is 4.534 hours, or 272.04 minutes, which ends up as 272.
    attr("power_supply/BAT0/energy_now", "45340000");  // 4 h 32 min at 10 W
    attr("power_supply/BAT0/power_now", "10000000");
  }
  SysfsPowerSource source() { return SysfsPowerSource(root() / "class"); }
  // Missing readings become an empty report, which the parser turns into a default state.
  BatteryState reading() { return parse_battery_report(source().battery_report().value_or("")); }
};

TEST_F(SysfsMachine, BatteryReadingsGoThroughTheReportParser) {
  laptop_on_battery();
  // A mouse battery does not make the machine run on battery.
  attr("power_supply/hidpp_battery_0/type", "Battery");
  // The Device scope marks a battery that powers a peripheral. Without this distinction its 5%
  // could replace the laptop's 85%.
  attr("power_supply/hidpp_battery_0/scope", "Device");
  attr("power_supply/hidpp_battery_0/capacity", "5");
  attr("power_supply/hidpp_battery_0/status", "Discharging");
  EXPECT_EQ(reading(), (BatteryState{272, 85, true, BatteryMode::Yavas}));

  // An empty energy_now counts as not shown, so the time comes from charge and current instead:
  // 1500000 / 1000000 is 1.5 hours, or 90 minutes.
  attr("power_supply/BAT0/energy_now", "");
  attr("power_supply/BAT0/charge_now", "1500000");  // charge over current when energy is not shown
  attr("power_supply/BAT0/current_now", "1000000");
  attr("power_supply/BAT0/capacity", "12");
  EXPECT_EQ(reading(), (BatteryState{90, 12, true, BatteryMode::Bekliyor}));

  attr("power_supply/AC/online", "1");
  // While charging, no remaining time is given, although charge_now and current_now still hold the
  // values that gave 90 minutes before.
  attr("power_supply/BAT0/status", "Charging");
  EXPECT_EQ(reading(), (BatteryState{std::nullopt, 12, false, BatteryMode::Tam}));
}

TEST_F(SysfsMachine, DesktopWithoutBatteryAndMachineWithoutReadings) {
  attr("power_supply/AC/type", "Mains");
  attr("power_supply/AC/online", "1");
  EXPECT_EQ(reading(), BatteryState{});
  // A missing directory is told apart from a desktop: here there is no report at all, while the
  // machine above does deliver one. The thermal state has no such empty answer and falls back to
  // Nominal.
  EXPECT_FALSE(SysfsPowerSource(root() / "nothing").battery_report().has_value());
  EXPECT_EQ(SysfsPowerSource(root() / "nothing").thermal_state(), ThermalState::Nominal);
}

TEST_F(SysfsMachine, ThermalStateFromTripPointsReached) {
  // Sysfs gives temperatures in thousandths of a degree, so this is 95 °C. It passes the passive
  // point at 90 °C but not the critical one at 105 °C, hence Serious. If the trip point at 0
  // counted, the answer would already be Critical.
  attr("thermal/thermal_zone0/temp", "95000");
  attr("thermal/thermal_zone0/trip_point_0_temp", "0");  // unused
  attr("thermal/thermal_zone0/trip_point_0_type", "critical");
  attr("thermal/thermal_zone0/trip_point_1_temp", "90000");
  attr("thermal/thermal_zone0/trip_point_1_type", "passive");
  attr("thermal/thermal_zone0/trip_point_2_temp", "105000");
  attr("thermal/thermal_zone0/trip_point_2_type", "critical");
  attr("thermal/thermal_zone1/temp", "40000");
  attr("thermal/thermal_zone1/trip_point_0_temp", "100000");
  attr("thermal/thermal_zone1/trip_point_0_type", "hot");
  EXPECT_EQ(source().thermal_state(), ThermalState::Serious);
  // Exactly at the "hot" point, so reaching it is enough. The worse zone decides: zone 0 alone
  // would still give Serious.
  attr("thermal/thermal_zone1/temp", "100000");
  EXPECT_EQ(source().thermal_state(), ThermalState::Critical);
  attr("thermal/thermal_zone0/temp", "30000");
  // A zone whose temperature is not a number contributes nothing, and zone 0 at 30 °C is below its
  // trip points.
  attr("thermal/thermal_zone1/temp", "unreadable");
  EXPECT_EQ(source().thermal_state(), ThermalState::Nominal);
}

// A power source whose readings the test changes, counting how often it is read.
class ScriptedPower : public PowerSource {
 public:
  std::optional<std::string> report =
      "Now drawing from 'AC Power'\n -BAT0\t100%; charged; 0:00 remaining";
  ThermalState thermal = ThermalState::Nominal;
  // Counts battery reads alone, which is how the tests tell a cached answer from a fresh one.
  int reads = 0;
  std::optional<std::string> battery_report() override {
    ++reads;
    return report;
  }
  ThermalState thermal_state() override { return thermal; }
};

class PowerMonitorTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedPower> power = std::make_shared<ScriptedPower>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Built from power and clock, so it has to stay declared after both.
  PowerMonitor monitor{power, clock};
  static constexpr const char* kOnBattery =
      "Now drawing from 'Battery Power'\n -BAT0\t15%; discharging; 1:05 remaining";
};

TEST_F(PowerMonitorTest, BatteryReadingIsCachedForTenWholeSeconds) {
  EXPECT_FALSE(monitor.battery_state().on_battery);
  power->report = kOnBattery;
  // 9999 ms after the first reading the old answer still holds, though the source has changed. The
  // extra millisecond below reaches ten seconds and triggers the second read.
  clock->advance(9s + 999ms);
  EXPECT_FALSE(monitor.battery_state().on_battery);
  EXPECT_EQ(power->reads, 1);
  clock->advance(1ms);
  EXPECT_TRUE(monitor.battery_state().on_battery);
  EXPECT_EQ(power->reads, 2);

  // An unreadable source gives the empty reading, cached like any other.
  power->report = std::nullopt;
  clock->advance(10s);
  EXPECT_EQ(monitor.battery_state(), BatteryState{});
  power->report = kOnBattery;
  // The source is readable again, but the empty reading was cached and no time has passed, so the
  // read count stays at 3.
  EXPECT_EQ(monitor.battery_state(), BatteryState{});
  EXPECT_EQ(power->reads, 3);
}

TEST_F(PowerMonitorTest, PressureAndThePowerStateAnswer) {
  EXPECT_EQ(monitor.power_pressure(), std::nullopt);
  EXPECT_EQ(
      monitor.power_state().dump(),
      R"({"pilde":false,"yuzde":100,"kip":"tam","kalan_dk":0,"hiz":"dengeli","fren":null,"pil_esigi":20})");
  // The clock doesn't move in this loop, yet each new thermal value takes effect at once: the
  // ten-second cache covers the battery, not the temperature.
  for (auto hot : {ThermalState::Serious, ThermalState::Critical}) {
    power->thermal = hot;
    EXPECT_EQ(monitor.power_pressure(), BrakeReason::Isi);
  }
  power->thermal = ThermalState::Fair;
  EXPECT_EQ(monitor.power_pressure(), std::nullopt);

  power->report = kOnBattery;
  power->thermal = ThermalState::Critical;  // the battery is named first
  // Needed for the new battery report to be seen at all, since the earlier reading would otherwise
  // still be served.
  clock->advance(10s);
  EXPECT_EQ(monitor.power_pressure(), BrakeReason::Pil);
  EXPECT_EQ(
      monitor.power_state().dump(),
      R"({"pilde":true,"yuzde":15,"kip":"bekliyor","kalan_dk":65,"hiz":"dengeli","fren":"pil","pil_esigi":20})");
  // Back on mains, the battery no longer brakes and the unchanged Critical temperature becomes the
  // named reason. The report has no charge or time, so both appear as null instead of 0.
  power->report = "'AC Power'";
  clock->advance(10s);
  EXPECT_EQ(
      monitor.power_state().dump(),
      R"({"pilde":false,"yuzde":null,"kip":"tam","kalan_dk":null,"hiz":"dengeli","fren":"isi","pil_esigi":20})");
}

}  // namespace
}  // namespace corvak
