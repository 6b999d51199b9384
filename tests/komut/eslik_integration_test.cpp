// The companion QR code through corvak-driver, read back by a QR reader.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/command_output.h"
#include "support/driver_ordered.h"
#include "support/driver_run.h"

namespace {

namespace fs = std::filesystem;
using corvak::testing::DriverHome;
using nlohmann::json;

// Asks for the code twice in one run, checks the answer's shape, then draws its path as an image
// and has an independent reader decode it.
TEST(IphoneKarekod, AnswerDrawsAReadableCode) {
  DriverHome home;
  auto run = home.run({{{"id", 1}, {"cmd", "iphone_karekod"}, {"args", json::object()}},
                       {{"id", 2}, {"cmd", "iphone_karekod"}, {"args", json::object()}}});
  ASSERT_EQ(run.status, 0) << run.log;
  const auto answer = corvak::testing::ordered_answer(home.path(), 1);
  ASSERT_TRUE(answer.is_object()) << run.answer(1).dump();
  std::vector<std::string> keys;
  // The ordered answer keeps the members as they were written, so this comparison checks their
  // order as well as their names.
  for (const auto& [k, v] : answer.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"boyut", "yol", "adres"}));
  // The path starts at 4,4, which fits a QR code of 29 modules with a quiet zone of four on each
  // side: 4 + 29 + 4 = 37.
  EXPECT_EQ(answer["boyut"], 37);
  EXPECT_EQ(answer["adres"], "https://nalvoworks.example/corvakgo");
  EXPECT_EQ(answer["yol"].get<std::string>().rfind("M4,4h1v1h-1z", 0), 0u);
  EXPECT_EQ(corvak::testing::ordered_answer(home.path(), 2), answer);

  const auto svg = home.path() / "kod.svg";
  const auto png = home.path() / "kod.png";
  // The path holds only the dark modules, so the white rectangle supplies the background. At 370
  // pixels for 37 units each module is 10 pixels wide.
  corvak::testing::write_file(
      svg,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 37 37\" width=\"370\" "
      "height=\"370\"><rect width=\"37\" height=\"37\" fill=\"#fff\"/><path d=\"" +
          answer["yol"].get<std::string>() + "\" fill=\"#000\"/></svg>");
  ASSERT_EQ(std::system(
                ("rsvg-convert -b white -o '" + png.string() + "' '" + svg.string() + "'").c_str()),
            0);
  EXPECT_EQ(corvak::testing::command_output("zbarimg --raw -q '" + png.string() + "'"),
            "https://nalvoworks.example/corvakgo\n");
}

}  // namespace
