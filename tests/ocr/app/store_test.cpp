/*
 * Checks how screen-text results are written to the catalogue database and read back.
 * store_ocr_text puts text rows in moments and a per-file record in yazi_cozumu;
 * read_partial_ocr_record later decides from that record whether a reading is still worth
 * completing. The fixture creates a file row, builds a pass record, stores through the real
 * function and then flattens the rows to strings, so one comparison covers text, source, order and
 * counters. The last test needs no database and covers coverage parsing and cache paths.
 */
#include "ocr/store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ocr/records.h"
#include "support/catalogue_state.h"

namespace corvak::ocr {
namespace {

namespace fs = std::filesystem;

class StoreOcrText : public testing::CatalogueStateTest {
 protected:
  // Without a content value the column is bound to NULL, so the clip has no twins; clips given the
  // same value count as copies of one another.
  std::int64_t clip(const std::string& path, std::optional<std::string> content = std::nullopt) {
    const auto id = add_file(path, 10);
    must(db().execute("UPDATE files SET content_id = ?2 WHERE id = ?1", id, content));
    return id;
  }
  std::vector<std::string> texts(std::int64_t id) {
    std::vector<std::string> out;
    // COALESCE makes a NULL text look like an empty one, so an empty marker row shows as "|ai".
    // Ordering by id gives insertion order: rows that survived a store come before the ones it
    // added.
    auto stmt = db().prepare(
        "SELECT COALESCE(text, '') || '|' || source FROM moments WHERE file_id = ?1 AND kind = "
        "'ocr' ORDER BY id");
    (void)stmt->bind_all(id);
    while (*stmt->step()) out.push_back(stmt->column_text(0));
    return out;
  }
  std::string record(std::int64_t id) {
    // The missing ranges come first, so the record of a complete reading starts with a blank, as
    // in " tam=1". A failed query and an absent row both come out as "none".
    auto r = db().query_optional_text(
        "SELECT eksik || ' tam=' || tam || ' deneme=' || deneme || ' kullanilan=' || kullanilan || "
        "' surum=' || "
        "surum FROM yazi_cozumu WHERE file_id = ?1",
        id);
    return r && *r ? **r : "none";
  }
  // The ranges passed here decide completeness: an empty list is stored as tam=1, a filled one as
  // tam=0. The two languages and the auto_detected flag become "tr;en+oto" in the record.
  TextPassRecord pass(MsRanges missing = {}) {
    ClipTextResult result;
    result.method = "iki_asama";
    result.languages = {"tr", "en"};
    result.auto_detected = true;
    result.missing = std::move(missing);
    return ocr_request_options(result, {"tr", "en"});
  }
};

TEST_F(StoreOcrText, AFullReadingReplacesMachineTextAndKeepsTheUsersOwn) {
  const auto id = clip("/k/a.mp4");
  must(db().execute(
      "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source) VALUES "
      "(?1, 0, 100, 'ocr', 'eski', 'ai'), (?1, 9000, 9500, 'ocr', 'benim', 'kullanici')",
      id));
  // With false as the last argument the reading replaces what the machine wrote: "eski" goes
  // because its source is 'ai', "benim" stays because its source is the user. The second text has
  // no end time and is stored all the same.
  ASSERT_TRUE(store_ocr_text(db(), id, "vision-tr,en",
                             {{1000, 2000, "BİR"}, {3000, std::nullopt, "İKİ"}}, pass(), false));
  EXPECT_EQ(texts(id), (std::vector<std::string>{"benim|kullanici", "BİR|ai", "İKİ|ai"}));
  EXPECT_EQ(record(id), " tam=1 deneme=1 kullanilan=tr;en+oto surum=2");

  // A full reading without text still leaves one empty machine row, and its try count starts over
  // at 1 instead of rising to 2.
  ASSERT_TRUE(
      store_ocr_text(db(), id, "vision-tr,en", {}, pass({{9500, 14500}, {30000, 31000}}), false));
  EXPECT_EQ(texts(id), (std::vector<std::string>{"benim|kullanici", "|ai"}));
  EXPECT_EQ(record(id), "9500-14500,30000-31000 tam=0 deneme=1 kullanilan=tr;en+oto surum=2");
}

TEST_F(StoreOcrText, APartialReadingAddsOnlyNewTextAndCountsItsTries) {
  const auto id = clip("/k/a.mp4");
  ASSERT_TRUE(
      store_ocr_text(db(), id, "m", {{0, 1000, "Merhaba Dünya"}}, pass({{5000, 6000}}), false));
  // Two empty rows that differ only in source, so the later deletion can be seen to go by source
  // and not by empty text alone.
  must(
      db().execute("INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source) VALUES "
                   "(?1, 0, 0, 'ocr', '', 'ai'), (?1, 0, 0, 'ocr', '', 'kullanici')",
                   id));
  // The same text up to case and blanks: nothing new, the marker stays.
  ASSERT_TRUE(store_ocr_text(db(), id, "m", {{5000, 6000, "  MERHABA   dünya "}},
                             pass({{5000, 6000}}), true));
  // The try is counted although no text was added. That count matters later: a record with three
  // tries is no longer offered for completion.
  EXPECT_EQ(texts(id), (std::vector<std::string>{"Merhaba Dünya|ai", "|ai", "|kullanici"}));
  EXPECT_EQ(record(id), "5000-6000 tam=0 deneme=2 kullanilan=tr;en+oto surum=2");
  // One new text removes the machine's empty markers, never the user's.
  ASSERT_TRUE(
      store_ocr_text(db(), id, "m", {{5000, 6000, "Yeni"}, {5200, 6000, "YENİ"}}, pass(), true));
  // "YENİ" is dropped as a repeat of "Yeni" from the same batch, so duplicates are compared with
  // the new texts as well as the stored ones, and the dotted capital İ has to match i.
  EXPECT_EQ(texts(id), (std::vector<std::string>{"Merhaba Dünya|ai", "|kullanici", "Yeni|ai"}));
  EXPECT_EQ(record(id), " tam=1 deneme=3 kullanilan=tr;en+oto surum=2");
}

TEST_F(StoreOcrText, ContentTwinsGetTheResultButDeletedOnesDoNot) {
  const auto a = clip("/k/a.mp4", "c1");
  const auto twin = clip("/k/b.mp4", "c1");
  const auto gone = clip("/k/c.mp4", "c1");
  const auto alone = clip("/k/d.mp4");
  // Marked as deleted before the store, so this clip shares the content id but must receive
  // neither text nor record.
  must(db().execute("UPDATE files SET deleted_at = 5 WHERE id = ?1", gone));
  ASSERT_TRUE(store_ocr_text(db(), a, "m", {{0, 1000, "ORTAK"}}, pass(), false));
  EXPECT_EQ(texts(twin), (std::vector<std::string>{"ORTAK|ai"}));
  EXPECT_EQ(record(twin), record(a));
  EXPECT_TRUE(texts(gone).empty());
  EXPECT_EQ(record(gone), "none");
  ASSERT_TRUE(store_ocr_text(db(), alone, "m", {}, pass(), false));
  // The three records belong to a, its living twin and the clip without a content id. The last one
  // read no text, yet its record is written.
  EXPECT_EQ(count("SELECT COUNT(*) FROM yazi_cozumu"), 3);
}

TEST_F(StoreOcrText, PartialRecordsAreReadOnlyWhileWorthCompleting) {
  const auto id = clip("/k/a.mp4");
  struct Row {
    std::string eksik;
    int tam, deneme, yeniden;
    std::optional<MsRanges> ranges;
  };
  // The second, third and fourth rows each break one condition: three tries used, yeniden set, or
  // already complete. In the last row the reversed range and the word are dropped and only 7-9 is
  // left.
  const Row rows[] = {{"9500-14500,30000-31000", 0, 2, 0, MsRanges{{9500, 14500}, {30000, 31000}}},
                      {"9500-14500", 0, 3, 0, std::nullopt},
                      {"9500-14500", 0, 1, 1, std::nullopt},
                      {"9500-14500", 1, 1, 0, std::nullopt},
                      {"100-50,abc,7-9", 0, 1, 0, MsRanges{{7, 9}}}};
  for (const auto& row : rows) {
    must(db().execute(
        "INSERT OR REPLACE INTO yazi_cozumu (file_id, surum, istenen, yontem, eksik, tam, deneme, "
        "yeniden, yazildi) VALUES (?1, 2, 'tr', 'yedek', ?2, ?3, ?4, ?5, 0)",
        id, row.eksik, row.tam, row.deneme, row.yeniden));
    auto read = read_partial_ocr_record(db(), id);
    // Two layers: the outer value says the query worked, the inner one whether there is something
    // to complete. An unknown file id is therefore an empty answer and not an error.
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, row.ranges) << row.eksik << " " << row.deneme;
  }
  EXPECT_EQ(*read_partial_ocr_record(db(), 999), std::nullopt);

  EXPECT_EQ(*read_visual_pass_record(db(), id), std::nullopt);
  must(db().execute(
      "INSERT INTO gorsel_cozumu (file_id, surum, yontem, yazildi) VALUES (?1, 2, 'yogun', 0)",
      id));
  auto visual = read_visual_pass_record(db(), id);
  ASSERT_TRUE(visual && *visual);
  EXPECT_EQ((*visual)->surum, 2);
}

TEST(ModelCoverage, ObjectsArraysAndWhatIsRefused) {
  using K = yogun::ModelKapsami;
  // The first four counts are required; the three later ones become 0 when absent.
  EXPECT_EQ(parse_model_coverage(R"({"istenen":4,"yazilan":3,"benzer":2,"hatali":1})"),
            (K{4, 3, 2, 1, 0, 0, 0}));
  // The unknown key "x" is ignored and does not cause a refusal.
  EXPECT_EQ(
      parse_model_coverage(
          R"({"istenen":4,"yazilan":3,"benzer":2,"hatali":1,"surum":2,"taranan":9,"taranamayan":1,"x":5})"),
      (K{4, 3, 2, 1, 2, 9, 1}));
  // In the array form position replaces the key, so the fifth number is surum and the two after it
  // stay 0.
  EXPECT_EQ(parse_model_coverage("[4,3,2,1,2]"), (K{4, 3, 2, 1, 2, 0, 0}));
  // Refused in turn: a required key left out, a key given twice, a negative count, an array that
  // is too short, and text after the object.
  for (const char* bad : {R"({"istenen":4,"yazilan":3,"benzer":2})",
                          R"({"istenen":4,"istenen":4,"yazilan":3,"benzer":2,"hatali":1})",
                          R"({"istenen":-4,"yazilan":3,"benzer":2,"hatali":1})", "[4,3,2]", "{} x"})
    EXPECT_FALSE(parse_model_coverage(bad)) << bad;

  const auto paths = clip_frame_paths("/d/atlas", "/k/a.mp4");
  EXPECT_EQ(paths.model_folder.parent_path(), fs::path("/d/atlas/model"));
  EXPECT_EQ(paths.detection_cache.parent_path(), fs::path("/d/atlas/yogun"));
  // Folder and cache file of a clip share one 16-character name, the cache adding only its
  // extension.
  EXPECT_EQ(paths.detection_cache.stem(), paths.model_folder.filename());
  EXPECT_EQ(paths.model_folder.filename().string().size(), 16u);
}

}  // namespace
}  // namespace corvak::ocr
