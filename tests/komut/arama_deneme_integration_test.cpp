// The search engine's test commands through corvak-driver, over a catalogue
// made by importing real clips: the full-text query answers what the index
// really holds and shows every expression it ran; conditions come back in
// the page's form.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/driver_session.h"
#include "support/lavfi.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// GoogleTest builds a new fixture for each test, so each one gets its own empty home_. The driver
// is a local of the test body and is gone before home_ is removed.
class SearchHooksTest : public ::testing::Test {
 protected:
  // The driver gets its environment when it starts, so the switch has to be set before a test
  // constructs its DriverSession.
  void SetUp() override { setenv("CORVAK_TEST_HOOKS", "1", 1); }
  void TearDown() override { unsetenv("CORVAK_TEST_HOOKS"); }
  // A loaded machine makes start-up slow: the answer may take minutes.
  static json call(testing::DriverSession& driver, int id, const std::string& cmd,
                   const json& args) {
    // Each request in a session takes its own id, since the wait below picks the answer by that
    // id.
    driver.send({{"id", id}, {"cmd", cmd}, {"args", args}});
    return driver.answer(id, std::chrono::minutes(5));
  }
  testing::TempDir home_;
};

TEST_F(SearchHooksTest, FullTextAnswersOverImportedClips) {
  const fs::path folder = home_.path() / "klipler";
  const auto clips = testing::make_lavfi_clips(home_.path() / "lavfi", 4);
  // This has to stop the test and not just mark it, because the copy loop pairs clips[i] with
  // names[i] and the checks below count on four files.
  ASSERT_EQ(clips.size(), 4u) << "ffmpeg could not make the clips";
  const char* names[] = {"kirmizi araba.mp4", "kirmizi eski araba.mp4", "araba.mp4",
                         "deniz kenari.mp4"};
  fs::create_directories(folder);
  // The generated clips carry no useful words, so the new file names are what the queries can
  // find.
  for (std::size_t i = 0; i < clips.size(); ++i) fs::copy_file(clips[i], folder / names[i]);

  testing::DriverSession driver(home_.path());
  ASSERT_TRUE(driver.started());
  // A loaded machine makes start-up and probing slow; the wait is generous.
  const json imported = driver.import_folder(1, folder, std::chrono::minutes(5));
  ASSERT_TRUE(imported.contains("ok")) << imported.dump();

  // konusma is on and yazi is off, which is why the expressions below name the core and speech
  // columns and no other.
  const json example = call(driver, 2, "__tam_metin",
                            {{"metin", "kirmizi araba"},
                             {"sinir", 800},
                             {"konusma", true},
                             {"yazi", false},
                             {"diller", {"tr", "en"}}});
  ASSERT_TRUE(example.contains("ok")) << example.dump();
  const json& answer = example["ok"];
  // The expressions run from strict to loose: both words as prefixes, the exact phrase, the words
  // near each other, both words quoted, and last either word. Each one runs with a limit of 801,
  // one more than the 800 asked for.
  const json want_expressions = json::parse(R"J([
    {"ifade":"(core:kirmizi* OR speech:kirmizi*) AND (core:araba* OR speech:araba*)","sinir":801},
    {"ifade":"core:\"kirmizi araba\"* OR speech:\"kirmizi araba\"*","sinir":801},
    {"ifade":"core:NEAR(\"kirmizi\"* \"araba\"*, 3) OR speech:NEAR(\"kirmizi\"* \"araba\"*, 3)","sinir":801},
    {"ifade":"(core:\"kirmizi\"* OR speech:\"kirmizi\"*) AND (core:\"araba\"* OR speech:\"araba\"*)","sinir":801},
    {"ifade":"(core:kirmizi* OR speech:kirmizi*) OR (core:araba* OR speech:araba*)","sinir":801}
  ])J");
  EXPECT_EQ(answer["ifadeler"], want_expressions);
  EXPECT_EQ(answer["ids"].size(), 3u);  // both red cars, then the plain car
  // Two clips hold both words. "araba.mp4" holds one of them, so it can come just from the last
  // expression, the OR, and is not counted as primary.
  EXPECT_EQ(answer["primary_count"], 2);
  // Three hits are far below the limit of 800.
  EXPECT_EQ(answer["truncated"], false);
  EXPECT_EQ(answer["corrected"], json::array());

  // A misspelt word is corrected against the index vocabulary.
  const json corrected = call(driver, 3, "__tam_metin",
                              {{"metin", "denis"}, {"sinir", 800}, {"diller", {"tr", "en"}}});
  ASSERT_TRUE(corrected.contains("ok")) << corrected.dump();
  // "denis" is in no file name, while "deniz" is in the index through "deniz kenari.mp4", which is
  // then the one clip found. The request also leaves out konusma and yazi, so both are optional.
  EXPECT_EQ(corrected["ok"]["corrected"], json::array({"deniz"}));
  EXPECT_EQ(corrected["ok"]["ids"].size(), 1u);

  // An unknown language code and, below, a request without its text each give an error answer. The
  // driver goes on serving after both and still exits with 0.
  const json refused = call(driver, 4, "__tam_metin", {{"metin", "x"}, {"diller", {"xx-nope"}}});
  EXPECT_TRUE(refused.contains("err")) << refused.dump();
  const json missing = call(driver, 5, "__tam_metin", json::object());
  EXPECT_TRUE(missing.contains("err")) << missing.dump();
  EXPECT_EQ(driver.close(), 0);
}

TEST_F(SearchHooksTest, SearchCoreOverImportedClips) {
  const fs::path folder = home_.path() / "klipler";
  const auto clips = testing::make_lavfi_clips(home_.path() / "lavfi", 3);
  ASSERT_EQ(clips.size(), 3u) << "ffmpeg could not make the clips";
  const char* names[] = {"deniz kenari.mp4", "orman yolu.mp4", "sehir.mp4"};
  fs::create_directories(folder);
  for (std::size_t i = 0; i < clips.size(); ++i) fs::copy_file(clips[i], folder / names[i]);

  // This switch is needed for the raw "sql" request below. It is set just around the driver's
  // start: the running driver keeps it, and later tests in this process do not see it.
  setenv("CORVAK_DRIVER_SQL", "1", 1);
  testing::DriverSession driver(home_.path());
  unsetenv("CORVAK_DRIVER_SQL");
  ASSERT_TRUE(driver.started());
  const json imported =
      call(driver, 1, "import_batch", {{"kokler", json::array({json{{"path", folder.string()}}})}});
  ASSERT_TRUE(imported.contains("ok")) << imported.dump();
  // A request with "sql" in place of "cmd" writes to the catalogue directly. Choosing the file by
  // name gives one clip the state "maybe", which the scope below filters on.
  driver.send({{"id", 2},
               {"sql",
                "INSERT INTO decisions (file_id, kind, value, created_at) SELECT id, 'state', "
                "'maybe', 0 FROM files WHERE file_name = 'orman yolu.mp4'"}});
  ASSERT_TRUE(driver.answer(2, std::chrono::minutes(2)).contains("ok"));

  // A scope and nothing else: the whole library, then only the maybe clip.
  const json scoped = call(driver, 3, "__arama_cekirdegi",
                           {{"kapsam", {{"filter", "maybe"}, {"tag", ""}, {"collection", 0}}}});
  ASSERT_TRUE(scoped.contains("ok")) << scoped.dump();
  // Without a query the text stage returns all three clips, and the scope then cuts the result to
  // one. text_ids is therefore the list before the scope, ids the list after it.
  EXPECT_EQ(scoped["ok"]["text_ids"].size(), 3u);
  ASSERT_EQ(scoped["ok"]["ids"].size(), 1u);
  EXPECT_EQ(scoped["ok"]["kanitlar"], json::array()) << "no query, no words to show";
  // Kept as JSON, because the same id is compared with the next answer and written into the
  // expected evidence. It belongs to "orman yolu.mp4".
  const json maybe_id = scoped["ok"]["ids"][0];

  // A file-name word, with its evidence.
  const json named = call(driver, 4, "__arama_cekirdegi",
                          {{"terimler", {"orman"}}, {"diller", {"tr", "en"}}, {"gorsel", 1}});
  ASSERT_TRUE(named.contains("ok")) << named.dump();
  const json& found = named["ok"];
  EXPECT_EQ(found["ids"], json::array({maybe_id}));
  // gorsel is the number 1 here and not a vector, so there is nothing to compare frames with; the
  // answer gives its reason and the text result still stands.
  EXPECT_EQ(found["visual_skip"], "kodlanmadi");
  EXPECT_EQ(found["visual_used"], false);
  // Evidence from a file name has no moment in the clip, so its timestamp is null and the snippet
  // is the whole name.
  EXPECT_EQ(
      found["kanitlar"],
      json::parse(R"([{"file_id":)" + maybe_id.dump() +
                  R"(,"source":"filename","timestamp_ms":null,"snippet":"orman yolu.mp4"}])"));

  // A visual vector with no frame vectors stored, and a tag that names no tag.
  const json untagged = call(driver, 5, "__arama_cekirdegi",
                             {{"terimler", {"etiket:yok", "deniz"}},
                              {"diller", {"tr", "en"}},
                              {"gorsel", {0.5, 0.5, 0.5, 0.5}}});
  ASSERT_TRUE(untagged.contains("ok")) << untagged.dump();
  const json& none = untagged["ok"];
  // The unknown tag is a condition that no clip meets, so the final list is empty. It is not
  // dropped in silence either: kosullar returns it with bulunamadi set.
  EXPECT_EQ(none["ids"], json::array());
  EXPECT_EQ(none["text_ids"].size(), 1u) << "the free word still found its clip";
  // This time a real vector was given, so the reason differs from the one above: the clips have no
  // stored frame vectors to search.
  EXPECT_EQ(none["visual_skip"], "indeks_bos");
  ASSERT_EQ(none["kosullar"].size(), 1u);
  EXPECT_EQ(none["kosullar"][0]["tur"], "tag");
  EXPECT_EQ(none["kosullar"][0]["bulunamadi"], true);
  // terim is the position in the terimler list, and "etiket:yok" was sent first.
  EXPECT_EQ(none["kosullar"][0]["kelimeler"][0]["terim"], 0);

  // A vector given as text is refused with an error, not ignored.
  const json refused = call(driver, 6, "__arama_cekirdegi", {{"metin_vektoru", "x"}});
  EXPECT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_EQ(driver.close(), 0);
}

TEST_F(SearchHooksTest, QueryConditionsInThePagesForm) {
  testing::DriverSession driver(home_.path());
  ASSERT_TRUE(driver.started());
  // One line of text carries three conditions and one free word, so the test covers both how they
  // are split and what is left over.
  const json got =
      call(driver, 1, "__sorgu_kosullari",
           {{"metin", "kamera:GoPro süre:1-2dk 12 mart 2023 Düğün"}, {"diller", {"tr", "en"}}});
  ASSERT_TRUE(got.contains("ok")) << got.dump();
  // The text goes in whole and not as a list, so every word has terim 0. The date takes three
  // words, 12, mart and 2023, and becomes day 12, month 3, year 2023. The free word comes back
  // twice: folded to "dugun" for matching and as typed in query_text. The fields after kosullar
  // repeat the values of the conditions.
  const json want = json::parse(R"({
    "free_text":"dugun","query_text":"Düğün",
    "kosullar":[
      {"tur":"camera","kelimeler":[{"terim":0,"metin":"kamera:GoPro"}],"deger":"GoPro",
       "min_secs":null,"max_secs":null,"day":null,"month":null,"year":null,"relative_day":null,
       "bulunamadi":false},
      {"tur":"duration","kelimeler":[{"terim":0,"metin":"süre:1-2dk"}],"deger":null,
       "min_secs":1,"max_secs":120,"day":null,"month":null,"year":null,"relative_day":null,
       "bulunamadi":false},
      {"tur":"date","kelimeler":[{"terim":0,"metin":"12"},{"terim":0,"metin":"mart"},
       {"terim":0,"metin":"2023"}],"deger":null,"min_secs":null,"max_secs":null,
       "day":12,"month":3,"year":2023,"relative_day":null,"bulunamadi":false}],
    "min_secs":1,"max_secs":120,"camera":"GoPro","tag":null,"folder":null,
    "day":12,"month":3,"year":2023,"relative_day":null})");
  // The whole object is compared, so a field added to or removed from the answer fails here until
  // the expected text is changed with it.
  EXPECT_EQ(got["ok"], want);
  EXPECT_EQ(driver.close(), 0);
}

TEST_F(SearchHooksTest, HooksNeedTheSwitch) {
  // Undoes SetUp before the driver starts. The hook command then answers with an error, and the
  // driver still closes normally.
  unsetenv("CORVAK_TEST_HOOKS");
  testing::DriverSession driver(home_.path());
  const json got = call(driver, 1, "__sorgu_kosullari", {{"metin", "x"}});
  EXPECT_TRUE(got.contains("err")) << got.dump();
  EXPECT_EQ(driver.close(), 0);
}

}  // namespace
}  // namespace corvak
