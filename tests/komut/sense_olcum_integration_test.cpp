// The chip measurement through corvak-driver, as the measurement screen
// drives it: status, sample, answers, report and reset over a catalogue whose
// tagging rows carry the current tagger version, as the tagger writes them.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "sense/tagger_version.h"
#include "support/catalogue_rows.h"
#include "support/driver_answers.h"
#include "support/driver_ordered.h"
#include "support/driver_session.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

using json = nlohmann::json;
using testing::answer_err;
using testing::answer_ok;
using testing::DriverSession;

// Drives one session per test through the measurement commands and compares the answers with the
// rows in the catalogue. Clips are planted as already tagged under the version the program
// reports, because answers are stored and counted per tagger version. The visual switch has to be
// on before a sample can be drawn or an answer saved, so the tests call visual() early.
class ChipMeasurement : public ::testing::Test {
 protected:
  void sql(DriverSession& d, const std::string& text) {
    // These ids count up from 9000, well above the small numbers the tests use for their own
    // commands, so an answer cannot be taken for that of another request.
    const int id = next_sql_++;
    d.send({{"id", id}, {"sql", text}});
    const auto answer = d.answer(id);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << "\n" << text;
  }
  // `count` clips from `first` on, tagged under the current version with the chips.
  void clips(DriverSession& d, int first, int count, const std::string& chips = "") {
    // The statements for the whole range are collected and sent as one request, so a failure is
    // reported with the full text.
    std::string text;
    for (int id = first; id < first + count; ++id) {
      const std::string i = std::to_string(id);
      text += "INSERT INTO files (id, path, file_name, size, mtime, created_at) VALUES (" + i +
              ", '/k/" + i + ".mov', '" + i +
              ".mov', 1, 1, 0);"
              "INSERT INTO sense_etiketlenen (file_id, surum) VALUES (" +
              i + ", '" + version_ + "');";
      std::size_t from = 0;
      // Splits the chips at the commas. For "x,yz" the comma is at 1, which gives "x" and moves on
      // to 2; no further comma is found, so the rest, "yz", is taken and the loop ends. An empty
      // text adds no chip, and the clip still counts as tagged.
      while (from < chips.size()) {
        const auto comma = chips.find(',', from);
        const auto chip =
            chips.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        text += "INSERT INTO sense_etiket (file_id, anahtar) VALUES (" + i + ", '" + chip + "');";
        from = comma == std::string::npos ? chips.size() : comma + 1;
      }
    }
    sql(d, text);
  }
  // The switch is turned more than once in a test, so the row is replaced if it is already there.
  void visual(DriverSession& d, const char* on) {
    sql(d, std::string(
               "INSERT OR REPLACE INTO settings (key, value) VALUES ('plugin.visual.enabled', '") +
               on + "')");
  }
  std::vector<std::vector<std::string>> rows(const std::string& query) {
    return testing::catalogue_rows(home_.path() / "data" / "com.nalvoworks.corvak" / "corvak.db",
                                   query);
  }

  testing::TempDir home_;
  std::string version_ = sense::sense_tagger_version();
  int next_sql_ = 9000;
};

TEST_F(ChipMeasurement, AnswersAreStoredWhole) {
  DriverSession d(home_.path(), "CORVAK_DRIVER_SQL=1");
  ASSERT_TRUE(d.started());
  clips(d, 1, 3);
  visual(d, "1");

  EXPECT_TRUE(answer_ok(d.call(1, "sense_olcum_kaydet",
                               {{"fileId", 1}, {"cevap", {{"mekan", "ic"}, {"kadraj", "orta"}}}}))
                  .is_null());
  // The answer may also come as a bare list, read by position: mekan first, then kadraj. It stores
  // the same five rows as the named form.
  EXPECT_TRUE(answer_ok(d.call(2, "sense_olcum_kaydet", {{"fileId", 2}, {"cevap", {"ic", "orta"}}}))
                  .is_null());
  const std::string five = "SELECT soru, cevap, surum FROM sense_olcum WHERE file_id = ";
  // Two questions were answered, yet five rows are written. The selfie and drone questions left
  // out are stored as 'hayir', and without the rastgele mark the sample is noted as 'secme'.
  // Ordering by rowid checks the order of writing as well.
  const std::vector<std::vector<std::string>> want = {{"mekan", "ic", version_},
                                                      {"kadraj", "orta", version_},
                                                      {"sense_selfie", "hayir", version_},
                                                      {"sense_drone", "hayir", version_},
                                                      {"ornek", "secme", version_}};
  EXPECT_EQ(rows(five + "1 ORDER BY rowid"), want);
  EXPECT_EQ(rows(five + "2 ORDER BY rowid"), want);

  // Refusals write nothing: clip 1 keeps its five rows.
  const struct {
    json cevap;
    std::string error;
  } refused[] = {
      {{{"mekan", "orta"}, {"kadraj", "orta"}}, "mekân cevabı tanınmıyor: orta"},
      {{{"mekan", "dis"}, {"kadraj", ""}}, "kadraj cevabı tanınmıyor: "},
      {{{"mekan", "dis"},
        {"kadraj", "yakin"},
        {"konular", {{{"anahtar", "sense_ic"}, {"dogru", true}}}}},
       "konu tanınmıyor: sense_ic"},
  };
  int id = 10;
  // In the third case mekan and kadraj are valid and the subject alone is refused. Storing
  // question by question would have put 'dis' and 'yakin' over the 'ic' and 'orta' of clip 1, so
  // the answer has to be accepted or refused as a whole.
  for (const auto& r : refused)
    EXPECT_EQ(answer_err(d.call(id++, "sense_olcum_kaydet", {{"fileId", 1}, {"cevap", r.cevap}})),
              r.error);
  // A missing question is an error that names the field; it is not filled with a default as selfie
  // and drone are.
  EXPECT_NE(answer_err(d.call(id++, "sense_olcum_kaydet",
                              {{"fileId", 1}, {"cevap", {{"kadraj", "orta"}}}}))
                .find("missing field `mekan`"),
            std::string::npos);
  // Clip 999 has no row in files. The answer itself is well formed, so it is the foreign key in
  // the catalogue that turns it down.
  EXPECT_NE(
      answer_err(d.call(id++, "sense_olcum_kaydet", {{"fileId", 999}, {"cevap", {"dis", "genis"}}}))
          .find("FOREIGN KEY"),
      std::string::npos);
  EXPECT_EQ(rows(five + "1 ORDER BY rowid"), want);
  EXPECT_TRUE(rows("SELECT * FROM sense_olcum WHERE file_id = 999").empty());

  // Subjects add one row each; a later save replaces rows of an older version.
  sql(d,
      "INSERT INTO sense_olcum VALUES (3, 'kadraj', 'genis', 'eski', 1), (3, 'gece', 'evet', "
      "'eski', 1)");
  // The subjects come in two forms in one list, an object with anahtar and dogru and a plain pair
  // of key and truth. Both are stored alike, as 'yanlis' and 'dogru'.
  EXPECT_TRUE(answer_ok(d.call(20, "sense_olcum_kaydet",
                               {{"fileId", 3},
                                {"cevap",
                                 {{"mekan", "dis"},
                                  {"kadraj", "genis"},
                                  {"drone", true},
                                  {"konular",
                                   {{{"anahtar", "sense_konu_sea"}, {"dogru", false}},
                                    {"sense_konu_beach", true}}},
                                  {"rastgele", true}}}}))
                  .is_null());
  // The four fixed questions come first, then the subjects in the order sent, then the kind of
  // sample: seven rows for this clip.
  EXPECT_EQ(rows("SELECT soru, cevap FROM sense_olcum WHERE file_id = 3 AND surum = '" + version_ +
                 "' ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{"mekan", "dis"},
                                                   {"kadraj", "genis"},
                                                   {"sense_selfie", "hayir"},
                                                   {"sense_drone", "evet"},
                                                   {"sense_konu_sea", "yanlis"},
                                                   {"sense_konu_beach", "dogru"},
                                                   {"ornek", "rastgele"}}));
  // The old row for 'gece' is gone too, although the new answer does not mention it. Older rows
  // are cleared by clip, not by question.
  EXPECT_TRUE(rows("SELECT * FROM sense_olcum WHERE surum = 'eski'").empty());

  // The visual switch guards saving, not forgetting: 5 + 5 + 7 rows go.
  visual(d, "0");
  EXPECT_EQ(
      answer_err(d.call(30, "sense_olcum_kaydet", {{"fileId", 2}, {"cevap", {"dis", "genis"}}})),
      "corvak:error:{\"key\":\"error.plugin.disabled\"}");
  EXPECT_EQ(answer_err(d.call(31, "sense_olcum_ornegi", {{"adet", 5}})),
            "corvak:error:{\"key\":\"error.plugin.disabled\"}");
  // Clip 2 still has its first answers, not the 'dis' and 'genis' just refused, so its five rows
  // are part of the 17 deleted next.
  EXPECT_EQ(rows(five + "2 ORDER BY rowid"), want);
  EXPECT_EQ(answer_ok(d.call(32, "sense_olcum_sifirla")), 17);
  EXPECT_EQ(answer_ok(d.call(33, "sense_olcum_sifirla")), 0);
}

TEST_F(ChipMeasurement, SampleAnswersAndReportEndToEnd) {
  DriverSession d(home_.path(), "CORVAK_DRIVER_SQL=1 CORVAK_TEST_HOOKS=1");
  ASSERT_TRUE(d.started());
  visual(d, "1");
  // No tagged clips: the report at once, with nothing answered.
  EXPECT_EQ(answer_ok(d.call(1, "sense_olcum_durumu")),
            json::parse(R"({"etiketli":0,"cevaplanan":0})"));
  EXPECT_EQ(answer_ok(d.call(2, "sense_olcum_ornegi", {{"adet", 150}})),
            json::parse(R"({"cevaplanan":0,"klipler":[]})"));

  // Makes 25 tagged clips: twenty close shots, three with the sea and two with the beach. Three
  // clips are enough for a subject to be asked about and two are not, which the check of konular
  // below relies on.
  clips(d, 1, 20, "sense_yakin");
  clips(d, 21, 3, "sense_konu_sea");
  clips(d, 24, 2, "sense_konu_beach");
  sql(d, "UPDATE files SET title = 'Sahil' WHERE id = 21");
  EXPECT_EQ(answer_ok(d.call(3, "sense_olcum_durumu")),
            json::parse(R"({"etiketli":25,"cevaplanan":0})"));

  const auto sample = answer_ok(d.call(4, "sense_olcum_ornegi", {{"adet", 1000}, {"dil", "en"}}));
  ASSERT_EQ(sample["klipler"].size(), 25u) << "1000 acts as 500, and only 25 are there";
  // The same request gives the same clips in the same order, since arrays are compared element by
  // element.
  EXPECT_EQ(answer_ok(d.call(5, "sense_olcum_ornegi", {{"adet", 1000}, {"dil", "en"}})), sample);
  std::vector<std::string> keys;
  // A plain json object sorts its keys, so the order in which the driver wrote them is read from
  // its output again, by the id of the request.
  const auto ordered_sample = testing::ordered_session_answer(home_.path(), 4);
  for (const auto& [key, value] : ordered_sample["klipler"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "rastgele", "konular", "ad", "duration_ms",
                                            "thumb_path", "atlas_path", "atlas_hucre_w",
                                            "atlas_hucre_h", "atlas_sutun", "atlas_hucre_sayisi"}));
  for (const auto& clip : sample["klipler"]) {
    const auto id = clip["id"].get<int>();
    if (id >= 21 && id <= 23)
      EXPECT_EQ(clip["konular"], json::parse(R"([{"anahtar":"sense_konu_sea","ad":"Sea"}])"));
    else
      EXPECT_EQ(clip["konular"], json::array()) << id << ": beach is on two clips only";
    // A clip is shown by its title when it has one; the others fall back to the file name.
    EXPECT_EQ(clip["ad"], id == 21 ? "Sahil" : std::to_string(id) + ".mov");
  }
  EXPECT_NE(d.log().find("sense ölçümü: 25 soru hazırlandı"), std::string::npos);

  // Fifteen close clips answered: 12 right, 3 medium shots.
  for (int i = 1; i <= 15; ++i)
    EXPECT_TRUE(
        answer_ok(
            d.call(
                100 + i, "sense_olcum_kaydet",
                {{"fileId", i},
                 {"cevap",
                  {{"mekan", "dis"}, {"kadraj", i <= 12 ? "yakin" : "orta"}, {"rastgele", true}}}}))
            .is_null());
  // Counts clips, not rows: fifteen answers of five rows each still give 15.
  EXPECT_EQ(answer_ok(d.call(6, "sense_olcum_durumu")),
            json::parse(R"({"etiketli":25,"cevaplanan":15})"));
  // Answered clips leave the sample, so 25 less 15 remain, although 150 were asked for.
  EXPECT_EQ(answer_ok(d.call(7, "sense_olcum_ornegi", {{"adet", 150}}))["klipler"].size(), 10u);

  const auto report = answer_ok(d.call(8, "sense_olcum_raporu", {{"dil", "en"}}));
  EXPECT_EQ(report["cevaplanan"], 15);
  // The report's minimum is 15, and exactly fifteen answered clips carry the close chip, so it is
  // judged at the lowest count that suffices.
  EXPECT_EQ(report["en_az_ornek"], 15);
  const auto& close = report["cipler"][0];
  EXPECT_EQ(close["anahtar"], "sense_yakin");
  EXPECT_EQ(close["durum"], "gecti");
  EXPECT_EQ(close["esikler"][0]["dogru"], 12);
  EXPECT_EQ(close["esikler"][0]["yanlis"], 3);
  // All fifteen clips were tagged close and twelve were answered 'yakin', so the precision is 12 /
  // 15 = 0.8. The recall in the text below is 12/12, because no clip answered as close lacked the
  // chip.
  EXPECT_DOUBLE_EQ(close["esikler"][0]["kesinlik"].get<double>(), 0.8);
  EXPECT_EQ(close["oneri"], 0);
  EXPECT_EQ(report["cipler"][4]["anahtar"], "sense_ic");
  // No clip carries this chip, so it cannot have been wrong even once.
  EXPECT_EQ(report["cipler"][4]["esikler"][0]["yanlis"], 0);
  EXPECT_EQ(report["cipler"][5]["esikler"][0]["kacan"], 15) << "outdoor every time, never tagged";
  EXPECT_NE(report["metin"].get<std::string>().find(
                "\nsense_yakin — gecti\n  P 0.80 (12/15) · R 1.00 (12/12) · çekimser 0.00\n"),
            std::string::npos)
      << report["metin"];
  std::vector<std::string> report_keys;
  const auto ordered_report = testing::ordered_session_answer(home_.path(), 8);
  for (const auto& [key, value] : ordered_report.items()) report_keys.push_back(key);
  EXPECT_EQ(report_keys,
            (std::vector<std::string>{"cevaplanan", "en_az_ornek", "cipler", "metin"}));

  // The sample and the report read on their own connections: they answer
  // while the main connection's lock is held elsewhere.
  d.send({{"id", 50}, {"cmd", "__sense_kilit_tut"}, {"args", {{"ms", 20000}}}});
  // The three commands are sent together, without waiting, while the request before them holds the
  // lock for 20 seconds. Status is among them as well.
  d.send({{"id", 51}, {"cmd", "sense_olcum_raporu"}, {"args", json::object()}});
  d.send({{"id", 52}, {"cmd", "sense_olcum_ornegi"}, {"args", {{"adet", 3}}}});
  d.send({{"id", 53}, {"cmd", "sense_olcum_durumu"}, {"args", json::object()}});
  for (int waiting : {51, 52, 53}) EXPECT_TRUE(d.answer(waiting).contains("ok")) << waiting;
  // If the answer to request 50 were already here, the lock would have been free again and the
  // three answers would prove nothing.
  for (const auto& line : d.lines())
    EXPECT_FALSE(line.contains("id") && line["id"] == 50) << "the lock was let go early";
  // Waits for the hold to end before the reset is sent.
  EXPECT_EQ(answer_ok(d.answer(50)), "birakildi");

  // These answers name no subjects, so each of the fifteen clips has the five basic rows and 75
  // are deleted.
  EXPECT_EQ(answer_ok(d.call(9, "sense_olcum_sifirla")), 15 * 5);
  EXPECT_EQ(answer_ok(d.call(10, "sense_olcum_raporu"))["cevaplanan"], 0);
  // A negative number is refused, while one that is too large was merely cut down to 500 above.
  // Leaving adet out is an error too; there is no default size.
  EXPECT_FALSE(answer_err(d.call(11, "sense_olcum_ornegi", {{"adet", -1}})).empty());
  EXPECT_FALSE(answer_err(d.call(12, "sense_olcum_ornegi", json::object())).empty());
}

}  // namespace
}  // namespace corvak
