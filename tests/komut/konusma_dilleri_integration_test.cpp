// The speech-language commands through corvak-driver, with the interface
// language set by LANGUAGE and catalogue rows laid by fixture SQL.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "support/driver_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json cmd(int id, const std::string& name, const json& args = json::object()) {
  return {{"id", id}, {"cmd", name}, {"args", args}};
}
// A request that carries SQL text instead of a command. It is used with CORVAK_DRIVER_SQL=1, which
// run sets, to lay fixture rows within the same sequence of requests.
json sql(int id, const std::string& text) { return {{"id", id}, {"sql", text}}; }
json setting(int id, const std::string& key) { return cmd(id, "get_setting", {{"key", key}}); }

// The language goes into the driver's environment, so it is fixed for the whole run. A test that
// needs another interface language starts another run.
corvak::testing::DriverRun run(const fs::path& home, const std::string& language,
                               const std::vector<json>& requests) {
  return corvak::testing::run_driver(home, requests, "CORVAK_DRIVER_SQL=1 LANGUAGE=" + language);
}

// Called after a run has ended, to check the stored rows directly where no command answers with
// them.
corvak::db::Connection catalogue(const fs::path& home) {
  auto db = corvak::db::Connection::open(corvak::testing::driver_data_dir(home) / "corvak.db",
                                         corvak::db::OpenMode::ReadOnly);
  EXPECT_TRUE(db.has_value());
  return std::move(*db);
}

// Three clips: 1 and 2 with transcripts, 3 deleted; fixture text for "files".
const std::string kClips =
    "INSERT INTO files (id, path, file_name, size, mtime, created_at) VALUES "
    "(1, '/v/a.mov', 'a.mov', 1, 1, 0), (2, '/v/b.mov', 'b.mov', 1, 1, 0), "
    "(3, '/v/c.mov', 'c.mov', 1, 1, 0);"
    "UPDATE files SET deleted_at = 9 WHERE id = 3;";

TEST(SpeechLanguageCommands, StoredListsAreReadNormalisedAndFilledIn) {
  struct Case {
    std::string language;
    // No value means that the settings row is not written at all, which differs from a row holding
    // "auto".
    std::optional<std::string> stored;
    json listed;
    std::string written;  // speech.language after the first full reading
  };
  // In the second case "TR" is lowered, "en_US" loses its region, the unknown "xx" is dropped and
  // the second "en" is a repeat, which leaves tr,en. With no row, or with "auto", the interface
  // language fills the list.
  const Case cases[] = {
      {"tr", std::nullopt, {"tr"}, "tr"},
      {"tr", "TR, en_US, xx, en", {"tr", "en"}, "tr,en"},
      {"en", "de", {"de"}, "de"},
      {"en", "auto", {"en"}, "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language + " " + c.stored.value_or("(none)"));
    // A new home for each case keeps the setting written back by one case from being read by the
    // next.
    corvak::testing::TempDir home;
    std::vector<json> requests;
    if (c.stored)
      requests.push_back(sql(
          1, "INSERT INTO settings (key, value) VALUES ('speech.language', '" + *c.stored + "')"));
    requests.push_back(cmd(2, "speech_languages"));
    requests.push_back(cmd(3, "ocr_language_mismatch"));  // reads the choice as the workers do
    requests.push_back(setting(4, "speech.language"));
    // The list is asked for again after the reading that stores it, to show that the normalised
    // text reads back as the same list.
    requests.push_back(cmd(5, "speech_languages"));
    const auto result = run(home.path(), c.language, requests);
    ASSERT_EQ(result.status, 0) << result.log;
    EXPECT_EQ(result.answer(2)["ok"], c.listed) << result.answer(2);
    EXPECT_EQ(result.answer(3)["ok"], 0);
    EXPECT_EQ(result.answer(4)["ok"], c.written);
    EXPECT_EQ(result.answer(5)["ok"], c.listed);
  }
}

TEST(SpeechLanguageCommands, TheChoiceHoldsTheInterfaceLanguageFirst) {
  corvak::testing::TempDir home;
  // The stored choice is "de" and the interface is English, so the wanted languages are en,de.
  // Clip 1 was read for exactly that pair.
  const auto result = run(
      home.path(), "en",
      {sql(1, kClips + "INSERT INTO settings (key, value) VALUES ('speech.language', 'de');"
                       "INSERT INTO yazi_cozumu (file_id, surum, istenen, yontem, yazildi) VALUES "
                       "(1, 1, 'en,de', 'v', 0), (2, 1, 'de', 'v', 0), (3, 1, 'tr', 'v', 0);"),
       cmd(2, "speech_language_rule"), cmd(3, "ocr_language_mismatch"), cmd(4, "ocr_reread"),
       cmd(5, "ocr_reread"), cmd(6, "ocr_language_mismatch")});
  ASSERT_EQ(result.status, 0) << result.log;
  // The interface language is reported apart from the languages chosen by hand, and detection
  // counts as on although no setting for it was written.
  EXPECT_EQ(result.answer(2)["ok"],
            json::parse(R"({"uygulama":"en","elle":["de"],"otomatik":true,"esik":0.8})"));
  EXPECT_EQ(result.answer(3)["ok"], 1);  // clip 2 was read for "de" alone; clip 3 is deleted
  EXPECT_EQ(result.answer(4)["ok"], 1);
  // The first call has already marked clip 2. A marked clip is neither taken again nor counted as
  // a mismatch in the next answer.
  EXPECT_EQ(result.answer(5)["ok"], 0);
  EXPECT_EQ(result.answer(6)["ok"], 0);
  EXPECT_NE(result.log.find("1 videonun yazısı yeni dil ayarıyla yeniden okunacak"),
            std::string::npos);
  auto db = catalogue(home.path());
  // The inner query orders the rows before group_concat joins them, so the text compares reliably.
  // Clip 2 alone carries the mark.
  EXPECT_EQ(db.query_optional_text(
                  "SELECT group_concat(file_id || ':' || yeniden, ',') FROM (SELECT * FROM "
                  "yazi_cozumu ORDER BY file_id)")
                .value_or(std::nullopt),
            "1:0,2:1,3:0");
}

TEST(SpeechLanguageCommands, ChangingTheListRetagsPrunesAndCountsMisfits) {
  corvak::testing::TempDir home;
  // Clip 1 has a model name without a language, clip 4 names one and already waits in
  // yenileme_istegi. The heard list holds "de", which the first change adds to the choice.
  const auto result = run(
      home.path(), "en",
      {sql(1, kClips + "INSERT INTO files (id, path, file_name, size, mtime, created_at) VALUES "
                       "(4, '/v/d.mov', 'd.mov', 1, 1, 0);"
                       "INSERT INTO settings (key, value) VALUES ('speech.language', 'en'), "
                       "('speech.heard_unlisted', 'de:3,fr:2');"
                       "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, model) VALUES "
                       "(1, 0, 900, 'transcript', 'hello', 'whisper-base'),"
                       "(4, 0, 900, 'transcript', 'hello', 'whisper-base:en');"
                       "INSERT INTO yenileme_istegi VALUES (4, 'konusma', 'dil', 0);"),
       cmd(2, "set_speech_languages", {{"diller", {"de"}}}), setting(3, "speech.heard_unlisted"),
       cmd(4, "heard_speech_languages"), cmd(5, "speech_languages"),
       cmd(6, "set_speech_languages", {{"diller", {"xx", ""}}}), cmd(7, "speech_languages"),
       cmd(8, "set_speech_languages", {{"diller", "de"}})});
  ASSERT_EQ(result.status, 0) << result.log;
  EXPECT_EQ(result.answer(2)["ok"],
            1);  // clip 1 is forced to en and the choice is en, de; 4 is queued
  // Choosing German removes it from the heard languages, and the entry for French keeps its count.
  EXPECT_EQ(result.answer(3)["ok"], "fr:2");
  EXPECT_EQ(result.answer(4)["ok"], json::parse(R"([["fr",2]])"));
  EXPECT_EQ(result.answer(5)["ok"], json::array({"de"}));
  EXPECT_EQ(result.answer(6)["ok"], 1);  // nothing resolvable: en alone, but detection is on
  // Neither "xx" nor the empty name can be resolved, so the list falls back to the interface
  // language instead of staying empty.
  EXPECT_EQ(result.answer(7)["ok"], json::array({"en"}));
  // The list must be an array. A bare "de" is refused.
  EXPECT_TRUE(result.answer(8).contains("err")) << result.answer(8);
  auto db = catalogue(home.path());
  // The untagged transcript was made under the old choice, so it receives that language, en, and
  // not the newly chosen de. Without the tag it could no longer be told which language it had been
  // made with.
  EXPECT_EQ(
      db.query_optional_text("SELECT model FROM moments WHERE file_id = 1").value_or(std::nullopt),
      "whisper-base:en");
}

TEST(SpeechLanguageCommands, HeardLanguagesAreReadSortedAndWithoutTheChosen) {
  corvak::testing::TempDir home;
  const auto result =
      run(home.path(), "tr",
          {sql(1,
               "INSERT INTO settings (key, value) VALUES ('speech.heard_unlisted', "
               "'fr:2,xx:5,de:0,es:7,ja:2,tr:4, it : +3 ,pt')"),
           cmd(2, "heard_speech_languages"), cmd(3, "forget_heard_speech_languages"),
           cmd(4, "heard_speech_languages"), setting(5, "speech.heard_unlisted")});
  ASSERT_EQ(result.status, 0) << result.log;
  // The unknown "xx", the zero count of "de", the chosen "tr" and "pt" without a count are
  // dropped. " it : +3 " is read as 3 despite its spaces and sign. Higher counts come first, and
  // fr stands before ja at an equal 2.
  EXPECT_EQ(result.answer(2)["ok"], json::parse(R"([["es",7],["it",3],["fr",2],["ja",2]])"));
  // After forgetting, the command gives an empty list, not an error.
  EXPECT_EQ(result.answer(4)["ok"], json::array());
  EXPECT_EQ(result.answer(5)["ok"], "");
}

TEST(SpeechLanguageCommands, TurkishJoiningOrLeavingRebuildsTheFullTextRows) {
  struct Case {
    std::string language;
    std::vector<json> lists;  // successive set_speech_languages lists
    std::int64_t rows_after;  // the two live clips, or none
  };
  // With an English interface, Turkish joins the list in the first case and leaves it again in the
  // second, and both changes rebuild. With a Turkish interface it is in force whether listed or
  // not, so neither list changes anything and the deleted rows stay away.
  const Case cases[] = {
      {"en", {json::array({"en", "tr"})}, 2},
      {"en", {json::array({"en", "tr"}), json::array({"en"})}, 2},
      {"tr", {json::array({"tr", "en"})}, 0},
      {"tr", {json::array({"en"})}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language + " " + json(c.lists).dump());
    corvak::testing::TempDir home;
    std::vector<json> requests = {
        sql(1, kClips + "INSERT INTO moments (file_id, start_ms, end_ms, kind, text) VALUES "
                        "(1, 0, 900, 'transcript', 'ağaçlar');")};
    // Numbering starts at 10 to keep clear of the fixture's id 1. Each list then takes two ids,
    // one for the deletion and one for the change.
    int id = 10;
    for (const json& list : c.lists) {
      // The index row goes missing before each change: only a rebuild brings it back.
      requests.push_back(sql(id++, "DELETE FROM search_fts"));
      requests.push_back(cmd(id++, "set_speech_languages", {{"diller", list}}));
    }
    const auto result = run(home.path(), c.language, requests);
    ASSERT_EQ(result.status, 0) << result.log;
    // The raw SQL requests are checked as well. A deletion that failed would leave old rows behind
    // and make the count below meaningless.
    for (int i = 10; i < id; ++i) EXPECT_TRUE(result.answer(i).contains("ok")) << result.answer(i);
    auto db = catalogue(home.path());
    // A rebuild writes a row for each live clip, so clip 2 is counted although it has no
    // transcript. The fallback of -1 keeps a failed query from passing as the expected 0.
    EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM search_fts").value_or(-1), c.rows_after);
  }
}

TEST(SpeechLanguageCommands, AutoDetectionAndRetranscription) {
  corvak::testing::TempDir home;
  // The model names show how each transcript came about: clip 1 was forced to tr, clip 2 was
  // detected as tr, and clip 3 is deleted and must not count in any answer.
  const auto result = run(
      home.path(), "tr",
      {sql(1, kClips + "INSERT INTO settings (key, value) VALUES ('speech.language', 'tr');"
                       "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, model) VALUES "
                       "(1, 0, 900, 'transcript', 'merhaba', 'whisper-base:tr'),"
                       "(2, 0, 900, 'transcript', 'merhaba', 'whisper-base:auto:tr'),"
                       "(3, 0, 900, 'transcript', 'merhaba', 'whisper-base:en');"),
       cmd(2, "set_speech_auto_detect", {{"acik", false}}),
       cmd(3, "set_speech_auto_detect", {{"acik", true}}), cmd(4, "speech_retranscribe"),
       cmd(5, "speech_retranscribe"), cmd(6, "set_speech_auto_detect", {{"acik", 1}}),
       setting(7, "speech.otomatik")});
  ASSERT_EQ(result.status, 0) << result.log;
  EXPECT_EQ(result.answer(2)["ok"], 0);  // forced to tr, the only language, no detection: it fits
  // With detection on, the forced transcript of clip 1 no longer fits. Clip 2 was already made by
  // detection and does.
  EXPECT_EQ(result.answer(3)["ok"], 1);
  EXPECT_EQ(result.answer(4)["ok"], 1);
  EXPECT_EQ(result.answer(5)["ok"], 0);  // already queued
  // The number 1 is not accepted as a boolean. The setting read next is still "1" from request 3,
  // so the refused call changed nothing.
  EXPECT_TRUE(result.answer(6).contains("err"));
  EXPECT_EQ(result.answer(7)["ok"], "1");
  EXPECT_NE(
      result.log.find("1 klip yeni dil ayarıyla yeniden çözülecek (yenilenmesi bekleyen toplam 1;"),
      std::string::npos)
      << result.log;
  // The second request queues nothing but still logs its line, and the total stays at 1 because
  // clip 1 is waiting from the first.
  EXPECT_NE(
      result.log.find("0 klip yeni dil ayarıyla yeniden çözülecek (yenilenmesi bekleyen toplam 1;"),
      std::string::npos);
  auto db = catalogue(home.path());
  EXPECT_EQ(db.query_optional_text("SELECT file_id || ':' || neden FROM yenileme_istegi")
                .value_or(std::nullopt),
            "1:dil");
}

TEST(SpeechLanguageCommands, OldGenerationTranscriptsAreCountedAndQueuedOnce) {
  corvak::testing::TempDir home;
  const auto result = run(
      home.path(), "tr",
      {sql(1, kClips +
                  "INSERT INTO files (id, path, file_name, size, mtime, created_at) VALUES "
                  "(4, '/v/d.mov', 'd.mov', 1, 1, 0), (5, '/v/e.mov', 'e.mov', 1, 1, 0);"
                  "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, model, vec) VALUES "
                  "(1, 0, 900, 'transcript', 'merhaba', NULL, NULL),"
                  "(1, 900, 1900, 'transcript', 'dünya', NULL, NULL),"
                  "(2, 0, 0, 'transcript', '', 'whisper-base:tr', NULL),"
                  "(3, 0, 900, 'transcript', 'merhaba', NULL, NULL),"
                  "(4, 0, 900, 'transcript', 'merhaba', 'whisper-base:tr@2', x'50'),"
                  "(5, 0, 900, 'transcript', 'merhaba', NULL, NULL),"
                  "(5, 0, 0, 'ocr', 'yazı', NULL, NULL);"
                  "INSERT INTO yenileme_istegi VALUES (5, 'konusma', 'dil', 0);"),
       cmd(2, "eski_transkript_sayisi"), cmd(3, "eski_transkriptleri_yenile"),
       cmd(4, "eski_transkript_sayisi")});
  ASSERT_EQ(result.status, 0) << result.log;
  EXPECT_EQ(result.answer(2)["ok"], 2);  // 1 and 2; 3 is deleted, 4 is new, 5 is queued
  EXPECT_EQ(result.answer(3)["ok"], 2);
  // Queued clips drop out of the count, so asking again gives 0 before any of them has been
  // transcribed.
  EXPECT_EQ(result.answer(4)["ok"], 0);
  EXPECT_NE(
      result.log.find("2 klibin konuşması yeni kuşakla (turbo + kelime güveni) yeniden çözülecek"),
      std::string::npos);
  auto db = catalogue(home.path());
  // Filtering by reason leaves out clip 5, whose earlier request was stored with "dil", so the 2
  // are the clips queued by this command.
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM yenileme_istegi WHERE neden = 'eski-kusak'")
                .value_or(-1),
            2);
}

}  // namespace
