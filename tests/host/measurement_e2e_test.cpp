// The usage-measurement question of a fresh home and the settings row it
// leaves behind, in the real window.
#include <regex>

#include "app_window.h"

namespace {
using namespace corvak::testing::window;

// Returning false from the hook leaves the question on screen, so the test can answer it by
// clicking.
class MeasurementWindow : public App {
 protected:
  bool answer_measurement_question() override { return false; }
};

TEST_F(MeasurementWindow, TheFirstRunQuestionSwitchesMeasurementOnAndSettingsShowIt) {
  ASSERT_TRUE(wait_for("document.querySelector('.olcum-soru')"));
  settled_screenshot("measurement-question");
  click_xpath("//div[contains(@class,'olcum-soru')]//button[normalize-space()='Yes, measure']");
  ASSERT_TRUE(wait_for("!document.querySelector('.olcum-soru')"));

  // Asked only once the question has gone, so the click has been handled by the page.
  const json status = invoke("alpha_measurement_status")["ok"];
  EXPECT_EQ(status["onay"], true) << status;
  // Fatal, because get<std::string>() below throws on a null or any other non-string value.
  ASSERT_TRUE(status["kimlik"].is_string()) << status;
  // regex_match must cover the whole string: 31 digits or an upper-case A fails.
  EXPECT_TRUE(std::regex_match(status["kimlik"].get<std::string>(), std::regex("[0-9a-f]{32}")))
      << status;

  click_xpath("//button[normalize-space()='Settings']");
  ASSERT_TRUE(wait_for("document.querySelector('.olcum-onay input[role=switch]:checked')"));
  click_xpath(
      "//section[contains(@class,'olcum-onay')]//button[normalize-space()='Show what would be "
      "sent']");
  ASSERT_TRUE(wait_for("document.querySelector('.olcum-onizleme')"));
  const std::string preview =
      script("return document.querySelector('.olcum-onizleme').textContent").get<std::string>();
  // Parsing throws if the preview holds any text around the JSON.
  const json doc = json::parse(preview);
  EXPECT_EQ(doc["kimlik"], status["kimlik"]);
  // A fixed literal, so this fails whenever the preview's surum changes.
  EXPECT_EQ(doc["surum"], "0.9.1");
  settled_screenshot("measurement-settings");
}

}  // namespace
