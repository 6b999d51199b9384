// The hash-list commands as the page calls them, through the driver.
#include <gtest/gtest.h>

#include "mhl_support.h"
#include "support/driver_run.h"

namespace corvak::mhl {
namespace {

using corvak::testing::run_driver;
using corvak::testing::TempDir;
using nlohmann::json;

TEST(MhlCommands, VerifyReportsAChangedFileAndRepairNeedsItsList) {
  TempDir home;
  const fs::path root = home / "kart";
  testing::make_history(root, {{"A001.MOV", "first clip"}, {"A002.MOV", "second clip"}});
  testing::write_file(root / "A002.MOV", "second clop");
  fs::create_directories(home / "bos");

  auto run = run_driver(home.path(),
                        {
                            {{"id", 1}, {"cmd", "mhl_dogrula"}, {"args", {{"yol", root.string()}}}},
                        });
  ASSERT_EQ(run.status, 0) << run.log;
  const json verified = run.answer(1)["ok"];
  ASSERT_TRUE(verified.is_object()) << run.answer(1);
  EXPECT_EQ(verified["toplam"], 2);
  EXPECT_EQ(verified["saglam"], 1);
  EXPECT_EQ(verified["degismis"], json::parse(R"([{"sira":1,"yol":"A002.MOV"}])"));
  EXPECT_FALSE(run.events("mhl-dogrulama").empty());

  // A stop with no verification running answers null. It gets a run of its
  // own: sent beside the verification it could end it on a busy machine.
  run = run_driver(home.path(), {{{"id", 2}, {"cmd", "mhl_dogrula_durdur"}}});
  EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"ok", nullptr}}));

  run = run_driver(
      home.path(),
      {
          {{"id", 1}, {"cmd", "mhl_dogrula"}, {"args", {{"yol", (home / "bos").string()}}}},
          {{"id", 2}, {"cmd", "mhl_onar"}, {"args", {{"yol", root.string()}}}},
          {{"id", 3}, {"cmd", "mhl_dogrula"}, {"args", json::object()}},
      });
  EXPECT_EQ(run.answer(1)["err"], "mhl.kayit_yok");
  EXPECT_EQ(run.answer(2)["err"],
            "invalid args `dosyalar` for command `mhl_onar`: command mhl_onar missing required key "
            "dosyalar");
  EXPECT_EQ(
      run.answer(3)["err"],
      "invalid args `yol` for command `mhl_dogrula`: command mhl_dogrula missing required key yol");
}

}  // namespace
}  // namespace corvak::mhl
