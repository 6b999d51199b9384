// A clip's transcript saved from the real window: the save panel is reached
// from a command's worker through the GTK main thread, and answered by the
// dialog switch with the path it names.
#include <string>

#include "app_window.h"
#include "db/sqlite.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/lavfi.h"

namespace {
using namespace corvak::testing::window;

class Transcript : public App {
 protected:
  fs::path saved() const { return home_.path() / "disari" / "klip.srt"; }

  void prepare_home() override {
    const fs::path card = home_.path() / "kart";
    const auto clips = corvak::testing::make_exact_lavfi_clips(card, 1);
    ASSERT_EQ(clips.size(), 1u) << "ffmpeg could not make a clip";
    fs::rename(clips[0], card / "A001_C002.MOV");
    fs::create_directories(saved().parent_path());
    corvak::testing::DriverSession driver(home_.path(), "CORVAK_DRIVER_SQL=1");
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(driver.import_folder(1, card).contains("ok")) << driver.log();
    driver.send({{"id", 2},
                 {"sql",
                  "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source, model) SELECT id, 0, 400, "
                  "'transcript', 'Kamera hazır', 'ai', 'whisper-base:tr@turbo-b3-s4' FROM files;"}});
    ASSERT_TRUE(driver.answer(2).contains("ok")) << driver.log();
    EXPECT_EQ(driver.close(), 0);
    auto db = corvak::db::Connection::open(corvak::testing::driver_data_dir(home_.path()) / "corvak.db",
                                           corvak::db::OpenMode::ReadOnly);
    ASSERT_TRUE(db.has_value());
    clip_ = db->query_int64("SELECT id FROM files").value_or(0);
  }

  std::vector<std::string> extra_env() override { return {"CORVAK_TEST_DIALOG=" + saved().string()}; }

  std::int64_t clip_ = 0;
};

TEST_F(Transcript, SavingAsSubtitlesWritesTheChosenFile) {
  ASSERT_TRUE(wait_for("window.__CORVAK_IPC__")) << log();
  const json view = invoke("klip_konusmasi", {{"fileId", clip_}});
  EXPECT_EQ(view, json::parse(R"({"ok":{"hal":"var","cumleler":[[0,"Kamera hazır",null,400,0]],"dil":"tr","dil_kipi":"zorla"}})"));
  const json exported = invoke("konusma_disa_kaydet", {{"fileId", clip_}, {"bicim", "srt"}});
  EXPECT_EQ(exported, json::parse(R"({"ok":{"kaydedildi":true,"ham_yok":true}})")) << log();
  EXPECT_EQ(corvak::testing::read_file(saved()), "1\n00:00:00,000 --> 00:00:00,400\nKamera hazır\n\n");
}

// The Space view lists the sentence; a correction typed there is stored as the user's.
TEST_F(Transcript, TheSpaceViewShowsTheSentenceAndStoresItsCorrection) {
  ASSERT_TRUE(wait_for("document.querySelector('.kart')")) << log();
  press(" ");
  ASSERT_TRUE(wait_for("document.querySelector('.space .konusma-cumle .konusma-metin')")) << log();
  EXPECT_EQ(script("return document.querySelector('.space .konusma-cumle .konusma-metin').textContent"), "Kamera hazır");
  click_xpath("//button[contains(@class,'konusma-duzenle')]");
  ASSERT_TRUE(wait_for("document.activeElement && document.activeElement.matches('.konusma-duzelt textarea')"));
  const std::string area = element(".konusma-duzelt textarea");
  http(port_, "POST", session_ + "/element/" + area + "/clear", json::object());
  // typed blanks and letters stay in the editor: the view neither closes nor saves a frame
  http(port_, "POST", session_ + "/element/" + area + "/value", {{"text", "Kamera  deniz kenarında "}});
  press("\uE007");
  ASSERT_TRUE(wait_for("!document.querySelector('.konusma-duzelt') && "
                       "document.querySelector('.space .konusma-metin').textContent === 'Kamera deniz kenarında'"))
      << script("return document.querySelector('.space') ? document.querySelector('.space').innerText : 'closed'").dump() << log();
  settled_screenshot("transcript-corrected");
  const json view = invoke("klip_konusmasi", {{"fileId", clip_}});
  EXPECT_EQ(view["ok"]["cumleler"], json::parse(R"([[0,"Kamera deniz kenarında",[],400,0]])")) << view.dump();

  // Escape leaves the view
  press("\uE00C");
  ASSERT_TRUE(wait_for("!document.querySelector('.space')"));
}

}  // namespace
