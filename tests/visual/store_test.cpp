// Storing frame vectors: the checks before anything is written, the rows and
// pass record of one store, and the copy onto content twins.
#include "visual/store.h"

#include <gtest/gtest.h>

#include <limits>

#include "db/change_notification.h"
#include "makine/candidates.h"
#include "support/catalogue_state.h"

namespace corvak::visual {
namespace {

// Feeds made-up frame vectors to check_frame_vectors, write_embeddings and copy_visual_to_twins
// and reads the tables back through SQL. A generated vector is zero apart from its first element,
// so its length is the absolute value of that one number, and a single argument makes it unit,
// zero or infinite. Several tests plant stale rows before they write, because a store or a copy
// has to clear what older vectors led to. The fixture's readers flatten rows to strings, so one
// comparison covers count, order and content.
FrameVector frame(std::int64_t ms, std::size_t size, float first = 1.0f) {
  FrameVector v{ms, std::vector<float>(size, 0.0f)};
  if (size > 0) v.values[0] = first;
  return v;
}

// Just the encoded-frame count varies; pass(3) reads back through record() as "2 model 8 3 1 0".
// The expected strings spell the version out as 2, so a new kVisualPassVersion means editing them
// too.
ocr::VisualPassRecord pass(std::int64_t kodlanan) {
  return {kVisualPassVersion, "model", 8, kodlanan, 1, 0};
}

// For a model other than the visual one the first vector sets the size: 768 then 512 fails, 512
// twice passes. The visual model is held to 768 even for a lone vector. The infinite case also has
// the wrong size, 512, yet the answer names the element, so finiteness is tested before size. A
// length of 1e-8 counts as zero.
TEST(VectorCheck, TheFirstProblemInListOrderIsAnswered) {
  const std::string visual = makine::visual_model_id();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    std::string model;
    std::vector<FrameVector> vectors;
    std::string problem;  // empty: accepted
  } cases[] = {
      {"baska-model", {frame(0, 768), frame(1, 512)}, "boyut 512, beklenen 768"},
      {"baska-model", {frame(0, 512), frame(1, 512)}, ""},
      {visual, {frame(0, 512)}, "boyut 512, beklenen 768"},
      {visual, {frame(0, 768), frame(1, 768, 0.0f)}, "sıfır norm"},
      {visual, {frame(0, 0)}, "boş vektör"},
      {visual, {frame(0, 512, inf)}, "sonlu olmayan eleman"},
      {visual, {frame(0, 768, 1e-8f)}, "sıfır norm"},
  };
  for (const auto& c : cases) {
    auto checked = check_frame_vectors(c.model, c.vectors);
    EXPECT_EQ(checked ? std::string() : checked.error().text(), c.problem) << c.model;
  }
}

class VisualStore : public testing::CatalogueStateTest {
 protected:
  std::int64_t clip(const std::string& path, std::optional<std::string> content = std::nullopt) {
    const auto id = add_file(path, 10);
    must(db().execute("UPDATE files SET content_id = ?2 WHERE id = ?1", id, content));
    return id;
  }
  // "start_ms:model:dim:bytes" per row of the file, in time order.
  std::vector<std::string> rows(std::int64_t id) {
    // Sorted by model first and time second: 'baska' at 5 ms comes ahead of the visual model's row
    // at 0 ms. length(vec) counts bytes, so 768 floats show as 3072.
    std::vector<std::string> out;
    auto stmt = db().prepare(
        "SELECT start_ms || ':' || model || ':' || dim || ':' || length(vec) FROM embeddings "
        "WHERE file_id = ?1 ORDER BY model, start_ms");
    (void)stmt->bind_all(id);
    while (*stmt->step()) out.push_back(stmt->column_text(0));
    return out;
  }
  std::string record(std::int64_t id) {
    auto r = db().query_optional_text(
        "SELECT surum || ' ' || yontem || ' ' || istenen_kare || ' ' || kodlanan_kare || ' ' || "
        "benzer_kare || ' ' || hatali_kare FROM gorsel_cozumu WHERE file_id = ?1",
        id);
    return r && *r ? **r : "none";
  }
  // Plants one row in each of three sense tables, which sense_rows() adds up to 3, and two
  // requests. The 'ocr' request is there to show that visual work clears its own channel and
  // leaves the other.
  void stale_sense_rows(std::int64_t id) {
    must(db().execute("INSERT INTO sense_etiket (file_id, anahtar) VALUES (?1, 'deniz')", id));
    must(db().execute("INSERT INTO sense_etiketlenen (file_id, surum) VALUES (?1, 'v1')", id));
    must(
        db().execute("INSERT INTO sense_karar_izi (file_id, anahtar, ort_marj, surum) VALUES (?1, "
                     "'deniz', 0.1, 'v1')",
                     id));
    must(
        db().execute("INSERT INTO yenileme_istegi (file_id, kanal, neden, istendi_at) VALUES (?1, "
                     "'gorsel', 'x', 1), "
                     "(?1, 'ocr', 'x', 1)",
                     id));
  }
  std::int64_t sense_rows(std::int64_t id) {
    return count(
        "SELECT (SELECT count(*) FROM sense_etiket WHERE file_id = " + std::to_string(id) +
        ") + (SELECT count(*) FROM sense_karar_izi WHERE file_id = " + std::to_string(id) +
        ") + (SELECT count(*) FROM sense_etiketlenen WHERE file_id = " + std::to_string(id) + ")");
  }
  std::vector<std::string> requests(std::int64_t id) {
    std::vector<std::string> out;
    auto stmt = db().prepare("SELECT kanal FROM yenileme_istegi WHERE file_id = ?1 ORDER BY kanal");
    (void)stmt->bind_all(id);
    while (*stmt->step()) out.push_back(stmt->column_text(0));
    return out;
  }
  const std::string model = makine::visual_model_id();
};

TEST_F(VisualStore, AStoreReplacesTheModelsRowsAndAnswersTheClipsVisualRequest) {
  const auto id = clip("/k/a.mp4");
  must(
      db().execute("INSERT INTO embeddings (file_id, start_ms, model, dim, vec) VALUES (?1, 5, "
                   "'baska', 1, x'0000803f')",
                   id));
  stale_sense_rows(id);
  db::clear_changed_file_log();
  // Read after the seeding, so that a higher number at the end can come from the two stores alone.
  const auto generation = db::changed_files_generation();

  auto first = write_embeddings(db(), id, model, {frame(375, 768), frame(1125, 768)}, pass(2));
  ASSERT_TRUE(first) << failure_text(first.error());
  EXPECT_EQ(*first, 2);
  // The two stores share no start time, so a row left over from 375 or 1125 would show up as an
  // extra entry.
  auto second = write_embeddings(db(), id, model,
                                 {frame(0, 768), frame(750, 768), frame(1500, 768)}, pass(3));
  ASSERT_TRUE(second) << failure_text(second.error());

  EXPECT_EQ(rows(id), (std::vector<std::string>{"5:baska:1:4", "0:" + model + ":768:3072",
                                                "750:" + model + ":768:3072",
                                                "1500:" + model + ":768:3072"}));
  EXPECT_EQ(record(id), "2 model 8 3 1 0");
  EXPECT_EQ(count("SELECT count(*) FROM gorsel_cozumu"), 1);
  EXPECT_EQ(sense_rows(id), 0);
  EXPECT_EQ(requests(id), (std::vector<std::string>{"ocr"}));
  EXPECT_GT(db::changed_files_generation(), generation);
}

TEST_F(VisualStore, ABadVectorWritesNothingAndKeepsTheEarlierRows) {
  const auto id = clip("/k/a.mp4");
  ASSERT_TRUE(write_embeddings(db(), id, model, {frame(0, 768)}, pass(1)));
  stale_sense_rows(id);
  auto refused = write_embeddings(db(), id, model, {frame(0, 768), frame(10, 768, 0.0f)}, pass(2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(failure_text(refused.error()), "sıfır norm");
  EXPECT_EQ(rows(id), (std::vector<std::string>{"0:" + model + ":768:3072"}));
  // pass(2) would have changed the encoded count from 1 to 2. The labels and the visual request
  // stay as well, so the clip is still waiting to be encoded again.
  EXPECT_EQ(record(id), "2 model 8 1 1 0");
  EXPECT_EQ(sense_rows(id), 3);
  EXPECT_EQ(requests(id), (std::vector<std::string>{"gorsel", "ocr"}));

  // An empty list is a success that stores nothing, and it must not overwrite the record: pass(0)
  // would have turned the count 1 into 0.
  auto nothing = write_embeddings(db(), id, model, {}, pass(0));
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, 0);
  EXPECT_EQ(record(id), "2 model 8 1 1 0");
}

TEST_F(VisualStore, AFailureInsideTheSavepointUndoesTheWholeStore) {
  const auto id = clip("/k/a.mp4");
  ASSERT_TRUE(write_embeddings(db(), id, model, {frame(0, 768)}, pass(1)));
  // The trigger fires on UPDATE alone, so the store above has to come first: it creates the record
  // that the second store then updates.
  must(
      db().exec("CREATE TRIGGER no_pass BEFORE UPDATE ON gorsel_cozumu BEGIN SELECT RAISE(ABORT, "
                "'kapali'); END"));
  auto failed = write_embeddings(db(), id, model, {frame(40, 768), frame(80, 768)}, pass(2));
  ASSERT_FALSE(failed);
  EXPECT_NE(failure_text(failed.error()).find("kapali"), std::string::npos);
  EXPECT_EQ(rows(id), (std::vector<std::string>{"0:" + model + ":768:3072"}));
}

TEST_F(VisualStore, LiveTwinsMirrorTheSourceAndTheTrashedOneGetsNothing) {
  const auto source = clip("/k/a.mp4", "icerik-1");
  const auto twin = clip("/yedek/a.mp4", "icerik-1");
  const auto other = clip("/yedek2/a.mp4", "icerik-1");
  const auto trashed = clip("/cop/a.mp4", "icerik-1");
  const auto stranger = clip("/k/b.mp4", "icerik-2");
  must(db().execute("UPDATE files SET deleted_at = 5 WHERE id = ?1", trashed));
  for (auto id : {twin, other}) {
    ASSERT_TRUE(write_embeddings(db(), id, model, {frame(9, 768), frame(99, 768)}, pass(9)));
    stale_sense_rows(id);
  }
  ASSERT_TRUE(write_embeddings(db(), source, model, {frame(375, 768)}, pass(1)));
  // A recognisable write time: a copy that stamped the current time would not give 1234.
  must(db().execute("UPDATE gorsel_cozumu SET yazildi = 1234 WHERE file_id = ?1", source));

  auto copied = copy_visual_to_twins(db(), source, model);
  ASSERT_TRUE(copied) << copied.error().message;
  // The answer counts twins, not rows; the next test gets 1 where no row is copied.
  EXPECT_EQ(*copied, 2);
  for (auto id : {twin, other}) {
    EXPECT_EQ(rows(id), rows(source));
    EXPECT_EQ(record(id), record(source));
    EXPECT_EQ(count("SELECT yazildi FROM gorsel_cozumu WHERE file_id = " + std::to_string(id)),
              1234);
    EXPECT_EQ(sense_rows(id), 0);
    EXPECT_EQ(requests(id), (std::vector<std::string>{"ocr"}));
  }
  EXPECT_TRUE(rows(trashed).empty());
  EXPECT_EQ(record(trashed), "none");
  EXPECT_EQ(copy_visual_to_twins(db(), stranger, model).value_or(-1), 0);
}

// The source was never encoded, and mirroring it means emptying the twin: its row and record go,
// and it still counts as one updated twin.
TEST_F(VisualStore, TwinsOfASourceWithoutVectorsLoseTheirs) {
  const auto source = clip("/k/a.mp4", "icerik-1");
  const auto twin = clip("/yedek/a.mp4", "icerik-1");
  ASSERT_TRUE(write_embeddings(db(), twin, model, {frame(9, 768)}, pass(1)));
  ASSERT_EQ(copy_visual_to_twins(db(), source, model).value_or(-1), 1);
  EXPECT_TRUE(rows(twin).empty());
  EXPECT_EQ(record(twin), "none");
}

}  // namespace
}  // namespace corvak::visual
