// Folder-name suggestions through corvak-driver, as the page asks for them
// when a new folder slot opens.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "support/driver_answers.h"
#include "support/driver_ordered.h"
#include "support/driver_session.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

using json = nlohmann::json;
using testing::DriverSession;

// Each test starts a driver on the fixture's home folder, fills the catalogue through raw SQL
// requests and then asks for names over the same session, so the rows are in place before the
// first sense_onerileri call.
class FolderNameCommand : public ::testing::Test {
 protected:
  // Waits for the answer with the same id, so the next statement starts after this one has
  // finished. A failed ASSERT leaves this helper but not the test that called it. The 900 ids keep
  // the set-up apart from the small ids of the tests' own requests.
  void sql(DriverSession& d, int id, const std::string& text) {
    d.send({{"id", id}, {"sql", text}});
    const auto answer = d.answer(id);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << "\n" << text;
  }
  // Ten clips; "Kapadokya gezisi" said in 1 and 2, "KAPADOKYA" on screen in 3.
  void ten_clips(DriverSession& d) {
    std::string files = "INSERT INTO files (id, path, file_name, size, mtime, created_at) VALUES ";
    for (int i = 1; i <= 10; ++i)
      files += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + ", '/k/" +
               std::to_string(i) + ".mov', '" + std::to_string(i) + ".mov', 1, 1, 0)";
    sql(d, 900, files);
    // Both tables are written by hand and have to agree: moments keeps the text as spoken or
    // shown, search_fts the folded form, so 'deniz kenarı' stands there as 'deniz kenari'. Clips 5
    // to 10 get no text at all.
    sql(d, 901,
        "INSERT INTO moments (file_id, start_ms, kind, text, source) VALUES "
        "(1, 0, 'transcript', 'Kapadokya gezisi', 'ai'), (2, 0, 'transcript', 'Kapadokya gezisi', "
        "'ai'), (3, 0, 'ocr', 'KAPADOKYA', 'ai'), (4, 0, 'transcript', 'deniz kenarı', 'ai');"
        "INSERT INTO search_fts (core, speech, ocr, file_id) VALUES "
        "('', 'kapadokya gezisi', '', 1), ('', 'kapadokya gezisi', '', 2), ('', '', 'kapadokya', "
        "3),"
        " ('', 'deniz kenari', '', 4);");
  }
  void switches(DriverSession& d, int id, const char* value) {
    // REPLACE lets a test set the switches whatever was stored before. The value is pasted between
    // quotes, so it has to be plain text such as 0 or 1; the visual switch stays off in both
    // tests.
    sql(d, id,
        std::string(
            "INSERT OR REPLACE INTO settings (key, value) VALUES ('plugin.visual.enabled', '0'), "
            "('plugin.speech.enabled', '") +
            value + "'), ('plugin.text.enabled', '" + value + "')");
  }

  testing::TempDir home_;
};

TEST_F(FolderNameCommand, SpeechAndOnScreenTextNameTheClipsTogether) {
  DriverSession d(home_.path(), "CORVAK_DRIVER_SQL=1");
  ASSERT_TRUE(d.started());
  ten_clips(d);
  switches(d, 1, "1");

  // Clip 1 is asked for twice and out of order, yet klip_sayisi below is 3: a repeated id counts
  // once.
  const auto answer = testing::answer_ok(d.call(2, "sense_onerileri", {{"fileIds", {3, 1, 2, 1}}}));
  ASSERT_EQ(answer.size(), 1u) << answer.dump();
  // The key order is part of the check. A plain nlohmann object sorts its keys and would put
  // kaynaklar before klip_sayisi, so the row is read again in the order it was written.
  const auto row = testing::ordered_session_answer(home_.path(), 2)[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : row.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ad", "klip_sayisi", "kaynaklar", "puan"}));
  EXPECT_EQ(row["ad"], "Kapadokya");
  EXPECT_EQ(row["klip_sayisi"], 3);
  EXPECT_EQ(row["kaynaklar"], json::array({"ses", "yazi"}));
  // Works out to about 5.716: 0.8 times 3.3333 times 2.1435.
  EXPECT_NEAR(row["puan"].get<double>(), 0.8 * (10.0 / 3) * std::pow(2.0, 1.1), 1e-9);

  // The same in English, and a language code the table does not know.
  for (const char* dil : {"en", "zh"})
    EXPECT_EQ(
        testing::answer_ok(d.call(3, "sense_onerileri", {{"fileIds", {1, 2, 3}}, {"dil", dil}})),
        answer)
        << dil;
  // A word in two of three clips and only in speech is never offered; no clips and a
  // queue without places or subjects: nothing.
  EXPECT_EQ(testing::answer_ok(d.call(4, "sense_onerileri", {{"fileIds", {1, 2, 4}}})),
            json::array());
  EXPECT_EQ(testing::answer_ok(d.call(5, "sense_onerileri", {{"fileIds", json::array()}})),
            json::array());
}

TEST_F(FolderNameCommand, SwitchesOffAndMalformedArguments) {
  DriverSession d(home_.path(), "CORVAK_DRIVER_SQL=1");
  ASSERT_TRUE(d.started());
  ten_clips(d);
  // Every clip gets the same coordinates, and the answer must still be empty while the speech and
  // text switches are off.
  sql(d, 902, "UPDATE files SET lat = 38.6, lon = 34.8");
  switches(d, 1, "0");
  EXPECT_EQ(testing::answer_ok(d.call(2, "sense_onerileri", {{"fileIds", {1, 2, 3}}})),
            json::array());
  // A null dil is accepted, unlike the number 7 further down, which is an error.
  EXPECT_EQ(testing::answer_ok(
                d.call(3, "sense_onerileri", {{"fileIds", json::array()}, {"dil", nullptr}})),
            json::array());
  // One id that is not a number fails the whole request instead of being skipped.
  EXPECT_FALSE(
      testing::answer_err(d.call(4, "sense_onerileri", {{"fileIds", {1, "iki"}}})).empty());
  // A missing fileIds is an error, while an empty list is a valid question with an empty answer.
  EXPECT_FALSE(testing::answer_err(d.call(5, "sense_onerileri", json::object())).empty());
  EXPECT_FALSE(
      testing::answer_err(d.call(6, "sense_onerileri", {{"fileIds", {1}}, {"dil", 7}})).empty());
}

}  // namespace
}  // namespace corvak
