// The machine's commands through corvak-driver, as the page calls them.
#include <gtest/gtest.h>

#include "db/sqlite.h"
#include "support/driver_run.h"

namespace {
using corvak::testing::run_driver;
using corvak::testing::TempDir;
using nlohmann::json;

// Sends the whole command list through a single driver run, then looks up answers by request id
// and events by name. The snapshot is requested before the pauses, so the pauses show up in the
// later events, the database and the second run.
TEST(MakineCommands, SnapshotPausesAndJobButtonsThroughTheDriver) {
  TempDir home;
  auto run = run_driver(
      home.path(),
      {
          // Without their models the sense plugins are off until switched on.
          {{"id", 0}, {"cmd", "set_sense_enabled"}, {"args", {{"on", true}}}},
          {{"id", 1}, {"cmd", "makine_durumu"}},
          {{"id", 2},
           {"cmd", "set_background_job_paused"},
           {"args", {{"job", "sense"}, {"paused", true}}}},
          {{"id", 3},
           {"cmd", "set_background_job_paused"},
           {"args", {{"job", "yuz"}, {"paused", true}}}},
          {{"id", 4}, {"cmd", "makine_duraklat"}, {"args", {{"id", 7}, {"duraklat", true}}}},
          {{"id", 5}, {"cmd", "makine_vazgec"}, {"args", {{"id", 7}}}},
          {{"id", 6}, {"cmd", "kullanici_etkilesimi"}},
          {{"id", 7}, {"cmd", "makine_vazgec"}, {"args", {{"id", "7"}}}},
      });
  ASSERT_EQ(run.status, 0);
  const json snapshot = run.answer(1)["ok"];
  ASSERT_TRUE(snapshot.is_object()) << run.answer(1);
  EXPECT_EQ(snapshot["isler"], json::array());
  EXPECT_TRUE(snapshot["genel_oran"].is_null());
  // The capacity depends on the machine running the test, so just a lower bound of one is checked.
  EXPECT_GE(snapshot["kaynak"]["kapasite"].get<int>(), 1);
  EXPECT_TRUE(snapshot["arka_plan"].is_object());
  // The background block is assembled before the monitor's first cycle, with
  // the counts of the switched-on channels of an empty library.
  EXPECT_EQ(snapshot["arka_plan"]["gorsel"],
            (json{{"gomulmus", 0}, {"toplam", 0}, {"calisiyor", false}}));
  EXPECT_EQ(snapshot["arka_plan"]["atlas"]["toplam"], 0);
  EXPECT_EQ(snapshot["arka_plan"]["kutuphane"]["toplam"], 0);
  EXPECT_TRUE(snapshot["guc"].is_object());
  // Comparing the whole object also proves that no err key came along.
  EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"ok", nullptr}}));
  // yuz is refused as a job name although it appears below among the paused channels: it cannot be
  // paused by itself. The refusal must leave the earlier sense pause untouched.
  EXPECT_EQ(run.answer(3)["err"], "Bilinmeyen arka plan işi: yuz");
  // There is no job 7, as isler was empty. That is a normal answer in ok, not an err.
  EXPECT_EQ(run.answer(4)["ok"], "calismiyor");
  EXPECT_EQ(run.answer(5)["ok"], false);
  EXPECT_EQ(run.answer(6), (json{{"id", 6}, {"ok", nullptr}}));
  // The id is the text "7" here. Request 5 sent the number 7, which is well formed and merely
  // finds no job, so it answers false.
  EXPECT_NE(
      run.answer(7)["err"].get<std::string>().find("invalid args `id` for command `makine_vazgec`"),
      std::string::npos);
  ASSERT_FALSE(run.events("makine-durumu").empty());
  EXPECT_EQ(run.events("makine-durumu").back()["arka_plan"]["duraklatilan"],
            (json{"gorsel", "konusma", "ocr", "metin", "yuz"}));

  {
    // The block closes this connection before the second driver run starts on the same home.
    auto db =
        corvak::db::Connection::open(corvak::testing::driver_data_dir(home.path()) / "corvak.db",
                                     corvak::db::OpenMode::ReadOnly);
    ASSERT_TRUE(db.has_value());
    // The setting is decimal text of a bit set: 7 = 1 + 2 + 4. Three stored bits thus account for
    // five paused names.
    EXPECT_EQ(
        db->query_optional_text("SELECT value FROM settings WHERE key = 'makine.duraklatilan'")
            .value(),
        "7");
  }

  // The pauses survive a restart.
  run = run_driver(home.path(), {{{"id", 1}, {"cmd", "makine_durumu"}}});
  EXPECT_EQ(run.answer(1)["ok"]["arka_plan"]["duraklatilan"],
            (json{"gorsel", "konusma", "ocr", "metin", "yuz"}));
}

// The second request carries an argument x that the command does not know. Both must give the same
// status, so extra arguments are ignored.
TEST(MakineCommands, AnalysisStatusThroughTheDriver) {
  TempDir home;
  auto run =
      run_driver(home.path(), {{{"id", 1}, {"cmd", "analysis_status"}},
                               {{"id", 2}, {"cmd", "analysis_status"}, {"args", {{"x", 1}}}}});
  ASSERT_EQ(run.status, 0);
  for (int id : {1, 2}) {
    const json status = run.answer(id)["ok"];
    ASSERT_TRUE(status.is_object()) << run.answer(id);
    EXPECT_EQ(status["ready"], 0);
    EXPECT_EQ(status["total"], 0);
    EXPECT_EQ(status["pending"], 0);
    EXPECT_EQ(status["defo_bekleyen"], 0);
    // A fresh home has no visual model.
    EXPECT_EQ(status["needs_download"], true);
    // The three visual files pinned in models_test.cpp add up to about 972 MB, so this bound asks
    // for more than those sizes alone.
    EXPECT_GE(status["download_mb"].get<int>(), 1000);
    EXPECT_TRUE(status["kanallar"].is_array());
    EXPECT_TRUE(status["speech_possible"].is_boolean());
    EXPECT_EQ(status["ses_bekleyen"], 0);
  }
}

}  // namespace
