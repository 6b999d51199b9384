/*
 * Checks how a stored theme word becomes a mode, how that mode reaches several windows, and what a
 * table-change event carries. The windows are fakes that record the colours they are given, so a
 * case sets the system appearance, applies a mode and reads the result back. A window that refuses
 * is reported through the log file, which lies in a temporary home for that test.
 */
#include "app/window_theme.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "lib/catalogue_events.h"
#include "runtime/log.h"
#include "support/temp_dir.h"

namespace corvak::lib {
using namespace corvak::app;
namespace {

// A window whose system appearance the test sets, and which can refuse.
struct FakeWindow : app::ThemedWindow {
  bool system_dark = true;
  bool refuse = false;
  // Empty until a mode has been accepted. It may also hold System, which forces nothing.
  std::optional<app::ThemeMode> forced;
  std::string window_bg, view_bg;

  std::expected<void, std::string> set_appearance(app::ThemeMode mode) override {
    if (refuse) return std::unexpected(std::string("pencere yok"));
    forced = mode;
    return {};
  }
  // Dark or Light wins over the system's appearance; with System, or before a mode is set,
  // system_dark decides.
  std::expected<bool, std::string> effective_dark() override {
    if (forced == app::ThemeMode::Dark) return true;
    if (forced == app::ThemeMode::Light) return false;
    return system_dark;
  }
  bool set_window_background(std::string_view c) override {
    window_bg = c;
    return true;
  }
  void set_web_view_background(std::string_view c) override { view_bg = c; }
};

TEST(WindowTheme, StoredWordsMapToModes) {
  // Words are matched exactly, and a missing or unknown one falls back to Dark: "Acik" with a
  // capital is not "acik".
  const std::pair<std::optional<std::string>, app::ThemeMode> rows[] = {
      {std::nullopt, app::ThemeMode::Dark}, {"acik", app::ThemeMode::Light},
      {"sistem", app::ThemeMode::System},   {"Acik", app::ThemeMode::Dark},
      {"light", app::ThemeMode::Dark},      {"koyu", app::ThemeMode::Dark}};
  for (const auto& [stored, mode] : rows)
    EXPECT_EQ(app::theme_mode_from_setting(stored), mode) << stored.value_or("-");
}

TEST(WindowTheme, SystemModeFollowsTheSystemAndARefusingWindowIsSkipped) {
  corvak::testing::TempHome home;
  FakeWindow light_system, refusing, dark_system;
  light_system.system_dark = false;
  refusing.refuse = true;
  // The refusing window stands in the middle, so the dark one is painted only if the loop goes on
  // after a failure.
  app::set_window_theme({&light_system, &refusing, &dark_system}, app::ThemeMode::System);
  EXPECT_EQ(light_system.view_bg, app::kLightBackground);
  EXPECT_EQ(dark_system.view_bg, app::kDarkBackground);
  EXPECT_TRUE(refusing.window_bg.empty());
  EXPECT_NE(corvak::testing::read_file(log_file_path())
                .find("[uyarı] pencere teması ayarlanamadı: pencere yok"),
            std::string::npos);
}

TEST(TablesChangedEvent, CarriesTheNamesUnderTablolar) {
  std::vector<std::pair<std::string, std::string>> seen;
  app::App app([&](const std::string& name,
                   const nlohmann::json& payload) { seen.emplace_back(name, payload.dump()); },
               1, 1);
  // The names must arrive in the order given, in one event for the whole list.
  emit_catalog_tables_changed(app, {"decisions", "files"});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "katalog-tablolar-degisti");
  EXPECT_EQ(seen[0].second, R"({"tablolar":["decisions","files"]})");
}

}  // namespace
}  // namespace corvak::lib
