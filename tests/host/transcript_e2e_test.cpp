// A clip's transcript saved from the real window: the save panel is reached
// from a command's worker through the GTK main thread, and answered by the
// dialog switch with the path it names.
#include <chrono>
#include <string>
#include <thread>

#include "app_window.h"
#include "db/sqlite.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/lavfi.h"
#include "transcribe/fake_whisper.h"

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
    driver.send(
        {{"id", 2},
         {"sql",
          "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source, model) SELECT id, "
          "0, 400, "
          "'transcript', 'Kamera hazır', 'ai', 'whisper-base:tr@turbo-b3-s4' FROM files;"}});
    ASSERT_TRUE(driver.answer(2).contains("ok")) << driver.log();
    EXPECT_EQ(driver.close(), 0);
    auto db =
        corvak::db::Connection::open(corvak::testing::driver_data_dir(home_.path()) / "corvak.db",
                                     corvak::db::OpenMode::ReadOnly);
    ASSERT_TRUE(db.has_value());
    clip_ = db->query_int64("SELECT id FROM files").value_or(0);
  }

  std::vector<std::string> extra_env() override {
    return {"CORVAK_TEST_DIALOG=" + saved().string()};
  }

  std::int64_t clip_ = 0;

  // What the transcript panel shows and where the keyboard is, for a failure.
  std::string panel() {
    return script(
               "const p = document.querySelector('.konusma-paneli');"
               "return (p ? p.outerHTML : 'no panel') + ' | focus: ' + (document.activeElement ? "
               "document.activeElement.outerHTML.slice(0, 120) : 'none') + "
               "' | value: ' + (document.querySelector('.konusma-duzelt textarea') || {}).value")
               .dump() +
           "\n";
  }
};

TEST_F(Transcript, SavingAsSubtitlesWritesTheChosenFile) {
  ASSERT_TRUE(wait_for("window.__CORVAK_IPC__")) << log();
  const json view = invoke("klip_konusmasi", {{"fileId", clip_}});
  EXPECT_EQ(
      view,
      json::parse(
          R"({"ok":{"hal":"var","cumleler":[[0,"Kamera hazır",null,400,0]],"dil":"tr","dil_kipi":"zorla"}})"));
  const json exported = invoke("konusma_disa_kaydet", {{"fileId", clip_}, {"bicim", "srt"}});
  EXPECT_EQ(exported, json::parse(R"({"ok":{"kaydedildi":true,"ham_yok":true}})")) << log();
  EXPECT_EQ(corvak::testing::read_file(saved()),
            "1\n00:00:00,000 --> 00:00:00,400\nKamera hazır\n\n");
}

// The Space view lists the sentence; a correction typed there is stored as the user's.
TEST_F(Transcript, TheSpaceViewShowsTheSentenceAndStoresItsCorrection) {
  ASSERT_TRUE(wait_for("document.querySelector('.kart')")) << log();
  press(" ");
  ASSERT_TRUE(wait_for("document.querySelector('.space .konusma-cumle .konusma-metin')")) << log();
  EXPECT_EQ(
      script("return document.querySelector('.space .konusma-cumle .konusma-metin').textContent"),
      "Kamera hazır");
  click_xpath("//button[contains(@class,'konusma-duzenle')]");
  ASSERT_TRUE(wait_for(
      "document.activeElement && document.activeElement.matches('.konusma-duzelt textarea')"));
  // the sentence is replaced as the user does it: all of it selected, the new
  // text typed over it (typed blanks and letters stay in the editor: the view
  // neither closes nor saves a frame)
  press("a", kCtrl);
  type("Kamera  deniz kenarında ");
  press("\uE007");
  ASSERT_TRUE(wait_for(
      "!document.querySelector('.konusma-duzelt') && "
      "document.querySelector('.space .konusma-metin').textContent === 'Kamera deniz kenarında'"))
      << panel()
      << script(
             "return document.querySelector('.space') ? document.querySelector('.space').innerText "
             ": 'closed'")
             .dump()
      << log();
  settled_screenshot("transcript-corrected");
  const json view = invoke("klip_konusmasi", {{"fileId", clip_}});
  EXPECT_EQ(view["ok"]["cumleler"], json::parse(R"([[0,"Kamera deniz kenarında",[],400,0]])"))
      << view.dump();

  // Escape leaves the view
  press("\uE00C");
  ASSERT_TRUE(wait_for("!document.querySelector('.space')"));
}

// A home as a user's is after a transcription: speech switched on, one clip
// transcribed through whisper-cli (the stand-in program); its words are found
// by the search box, and a correction typed in its transcript is found by the
// next search while the word it replaced is not.
class TranscriptSearch : public Transcript {
 protected:
  void prepare_home() override {
    const fs::path card = home_.path() / "kart";
    const fs::path helpers = home_.path() / "yardimcilar";
    fs::create_directories(card);
    fs::create_directories(helpers);
    ASSERT_TRUE(corvak::testing::make_pcm24_mov(card / "A001_C001.MOV"))
        << "ffmpeg could not make the clip";
    corvak::testing::write_file(helpers / "whisper-cli", corvak::testing::kFakeWhisper);
    fs::permissions(helpers / "whisper-cli", fs::perms::owner_all);
    corvak::testing::write_file(
        helpers / "json.auto",
        R"({"result":{"language":"tr"},"transcription":[{"offsets":{"from":0,"to":900},)"
        R"("text":" deniz kenarında yürüyoruz","tokens":[{"text":" deniz","p":0.9,"t_dtw":0},)"
        R"({"text":" kenarında","p":0.9,"t_dtw":30},{"text":" yürüyoruz","p":0.9,"t_dtw":60}]}]})");
    corvak::testing::write_file(
        helpers / "stderr",
        "whisper_full: processing 'x' (16000 samples)\nauto-detected language: tr (p = 0.95)\n");
    corvak::testing::DriverSession driver(
        home_.path(),
        "CORVAK_TEST_HOOKS=1 CORVAK_DRIVER_SQL=1 CORVAK_DRIVER_HELPERS='" + helpers.string() + "'");
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(
        driver.call(1, "set_plugin_enabled", {{"id", "speech"}, {"on", true}}).contains("ok"))
        << driver.log();
    ASSERT_TRUE(driver.import_folder(2, card).contains("ok")) << driver.log();
    // the clip's pictures count as analysed, so its speech does not wait for them
    driver.send({{"id", 3},
                 {"sql",
                  "INSERT INTO embeddings (file_id, model, dim, vec) SELECT id, "
                  "'siglip2-base-p16-384@s3', 1, x'00' FROM files"}});
    ASSERT_TRUE(driver.answer(3).contains("ok")) << driver.log();
    const json transcribed = driver.call(4, "__konusma_turu", json::object());
    ASSERT_EQ(transcribed, json({{"id", 4}, {"ok", 1}})) << transcribed.dump() << driver.log();
    EXPECT_EQ(driver.close(), 0);
  }

  std::string results() {
    return script("return document.querySelector('.ana-sutun').innerText").dump() + "\n" + log();
  }
  // Types a new query into the status bar's box and waits for the clip to be
  // listed with its speech evidence (behind "more" while it counts as a
  // possible match only).
  // WebDriver's element clear does not tell React the box changed, so the
  // old words could come back in front of the new ones: the box is emptied
  // through the value setter React listens to, then the words are typed.
  bool put_query(const std::string& query) {
    if (script(
            "const box = document.querySelector('#arama-kutusu'); if (!box) return false;"
            "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(box, "
            "'');"
            "box.dispatchEvent(new Event('input', {bubbles: true})); box.focus(); return true;") !=
        true)
      return false;
    type(query);
    return true;
  }

  bool search_finds_by_speech(const std::string& query) {
    if (!put_query(query)) return false;
    for (int i = 0; i < 600; ++i) {
      script("const more = document.querySelector('.arama-son button'); if (more) more.click();");
      if (script("return document.querySelectorAll('.izgara .kart').length === 1 && "
                 "!!document.querySelector('.izgara .kart .kanit[data-kanit=speech]')") == true)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(TranscriptSearch, ACorrectedWordIsFoundByTheNextSearch) {
  ASSERT_TRUE(wait_for("document.querySelectorAll('.izgara .kart').length === 1")) << log();
  ASSERT_TRUE(search_finds_by_speech("deniz")) << results();
  EXPECT_EQ(script("return document.querySelector('.izgara .kart .kart-ad').textContent"),
            "A001_C001.MOV");
  settled_screenshot("transcript-search-deniz");

  // the found clip's transcript, corrected in the Space view
  click_xpath("//*[contains(@class,'izgara')]//*[contains(concat(' ', @class, ' '),' kart ')]");
  press(" ");
  ASSERT_TRUE(wait_for("document.querySelector('.space .konusma-cumle .konusma-metin')")) << log();
  EXPECT_EQ(script("return document.querySelector('.space .konusma-metin').textContent"),
            "deniz kenarında yürüyoruz");
  click_xpath("//button[contains(@class,'konusma-duzenle')]");
  ASSERT_TRUE(wait_for(
      "document.activeElement && document.activeElement.matches('.konusma-duzelt textarea')"));
  press("a", kCtrl);
  type("göl kenarında yürüyoruz");
  press("\uE007");
  ASSERT_TRUE(wait_for(
      "!document.querySelector('.konusma-duzelt') && "
      "document.querySelector('.space .konusma-metin').textContent === 'göl kenarında yürüyoruz'"))
      << panel() << log();
  press("\uE00C");
  ASSERT_TRUE(wait_for("!document.querySelector('.space')"));

  ASSERT_TRUE(search_finds_by_speech("göl")) << results();
  EXPECT_EQ(
      script(
          "return document.querySelector('.izgara .kart .kanit[data-kanit=speech]').textContent"),
      "Speech 0:00");
  settled_screenshot("transcript-search-corrected");

  // the word the correction replaced finds the clip no more
  ASSERT_TRUE(put_query("deniz"));
  ASSERT_TRUE(wait_for("document.querySelector('#arama-kutusu').value === 'deniz'")) << results();
  // the search starts a moment after the last key; then its answer is shown
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(wait_for("!document.querySelector('.arama-suruyor')")) << results();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  script("const more = document.querySelector('.arama-son button'); if (more) more.click();");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(
      script("return document.querySelectorAll('.izgara .kart .kanit[data-kanit=speech]').length"),
      0)
      << results();
  settled_screenshot("transcript-search-replaced-word");
}

}  // namespace
