// The clip preview's ranges through the dispatcher: clamping, the listing,
// the edits that write nothing, and the one 'scene' undo row of each change.
#include "link/clip_ranges.h"

#include <gtest/gtest.h>

#include "link_fixture.h"
#include "runtime/error_text.h"

namespace corvak::link {
namespace {

using json = nlohmann::json;

// The edit commands answer with this one text for an unknown file, an unknown range and a broken
// lock alike, so the tests compare against it instead of a cause.
const std::string kFailed = error_key_message("error.backend.preview_failed");

class ClipRangesTest : public testing::LinkTest {
 protected:
  // One string per undo row in the order written, columns joined by a space and NULL shown as "-":
  // group, kind, file, the range before and the range after. An added range has "-" before, a
  // deleted one "-" after.
  std::vector<std::string> undo_rows() {
    return rows("SELECT grup, tur, file_id, onceki, sonraki FROM eylemler ORDER BY id");
  }
  // Adds a range through the dispatcher and returns its id. Any other answer is recorded as a
  // failure and gives 0, so the test goes on instead of throwing on the JSON conversion.
  std::int64_t add(std::int64_t file, std::int64_t start, std::int64_t end) {
    const json answer =
        call("add_clip_range", {{"fileId", file}, {"startMs", start}, {"endMs", end}});
    EXPECT_TRUE(answer.is_number_integer()) << answer.dump();
    return answer.is_number_integer() ? answer.get<std::int64_t>() : 0;
  }
};

TEST_F(ClipRangesTest, AddingClampsIntoTheClipAndLeavesOneUndoRowEach) {
  const std::int64_t ten = add_clip("/c/ten.mp4", 10'000);
  const std::int64_t unknown = add_clip("/c/unknown.mp4", std::nullopt);
  struct Case {
    std::int64_t file, start, end;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {ten, 9000, 4000, "4000 9000"},      // reversed ends are swapped
      {ten, -500, 12'000, "0 10000"},      // kept inside the clip
      {unknown, -500, 12'000, "0 12000"},  // no upper bound without a duration
      {ten, 3000, 3000, "3000 3000"},      // zero length is a range
  };
  std::vector<std::string> undo;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::int64_t id = add(c.file, c.start, c.end);
    EXPECT_EQ(rows("SELECT start_ms, end_ms FROM clips WHERE id = " + std::to_string(id)),
              std::vector<std::string>{c.stored})
        << i;
    // The expected undo JSON is built from the same "start end" text as the row check, so "4000
    // 9000" splits into start_ms 4000 and end_ms 9000 and the two expectations cannot drift apart.
    // The leading i + 1 is the undo group: each add opens a new one.
    const auto ends = c.stored.find(' ');
    undo.push_back(std::to_string(i + 1) + " scene " + std::to_string(c.file) + " - " +
                   R"({"id":)" + std::to_string(id) + R"(,"file_id":)" + std::to_string(c.file) +
                   R"(,"start_ms":)" + c.stored.substr(0, ends) + R"(,"end_ms":)" +
                   c.stored.substr(ends + 1) + R"(,"title":null,"note":null})");
  }
  EXPECT_EQ(undo_rows(), undo);
  EXPECT_EQ(count("SELECT count(*) FROM clips WHERE is_whole_file = 1"), 0);
}

TEST_F(ClipRangesTest, AnUnknownFileIsTheKeyedErrorAndWritesNothing) {
  EXPECT_EQ(call("add_clip_range", {{"fileId", 99}, {"startMs", 0}, {"endMs", 5}}),
            (json{{"err", kFailed}}));
  // File 1 does not exist here either, yet the answer is about startMs: argument types are checked
  // before the file is looked up, and that message is passed on as it is instead of the keyed
  // error.
  EXPECT_EQ(call("add_clip_range", {{"fileId", 1}, {"startMs", 0.5}, {"endMs", 5}})["err"],
            "invalid args `startMs` for command `add_clip_range`: invalid type: floating point "
            "`0.5`, expected i64");
  EXPECT_EQ(count("SELECT count(*) FROM clips"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM eylemler"), 0);
}

TEST_F(ClipRangesTest, TheListingOrdersByStartThenIdAndReadsAMissingEndAsTheStart) {
  const std::int64_t file = add_clip("/c/a.mp4", 60'000);
  const std::int64_t other = add_clip("/c/b.mp4", 60'000);
  // Rows get the ids 1 to 5 in this order. Row 1 is the whole-file row and row 5 belongs to the
  // other file, which leaves 2, 3 and 4 for the listing: 3 comes first with start 2000, then 2
  // before 4, since both start at 5000.
  sql("INSERT INTO clips (file_id, start_ms, end_ms, is_whole_file, title) VALUES "
      "(1, 0, 60000, 1, 'whole'), (1, 5000, 9000, 0, ' Giriş '), (1, 2000, NULL, 0, NULL), "
      "(1, 5000, 6000, 0, NULL), (2, 1, 2, 0, NULL)");
  // The SQL above names the files as 1 and 2, so the test stops here if the fixture numbered them
  // otherwise.
  ASSERT_EQ(file, 1);
  ASSERT_EQ(other, 2);
  EXPECT_EQ(exact("clip_ranges", {{"fileId", file}}),
            R"([{"id":3,"start_ms":2000,"end_ms":2000,"title":null,"note":null},)"
            R"({"id":2,"start_ms":5000,"end_ms":9000,"title":" Giriş ","note":null},)"
            R"({"id":4,"start_ms":5000,"end_ms":6000,"title":null,"note":null}])");
  // An unknown file lists as empty; unlike the edits, the listing does not treat it as an error.
  EXPECT_EQ(call("clip_ranges", {{"fileId", 42}}), json::array());
  // The companion reads the same ranges with their text trimmed.
  auto trimmed = read_clip_ranges_of_file(db(), file);
  ASSERT_TRUE(trimmed);
  EXPECT_EQ((*trimmed)[1].title, "Giriş");
  EXPECT_EQ(read_clip_range(db(), 3)->end_ms, 2000);
  EXPECT_FALSE(read_clip_range(db(), 1));  // the whole-file row is no range
}

TEST_F(ClipRangesTest, MovingWritesOnlyWhenTheClampedTimesDiffer) {
  const std::int64_t file = add_clip("/c/a.mp4", 10'000);
  const std::int64_t id = add(file, 1000, 2000);
  // Captures the range and its own file, so the calls below differ in their times alone.
  const auto moved = [&](std::int64_t start, std::int64_t end) {
    return call("update_clip_range",
                {{"id", id}, {"fileId", file}, {"startMs", start}, {"endMs", end}});
  };
  EXPECT_EQ(moved(2000, 1000), json(nullptr));  // the same range, reversed
  EXPECT_EQ(undo_rows().size(), 1u);
  // The end is cut to the clip's 10000 ms before it is compared and stored, so the undo row holds
  // the clamped value too.
  EXPECT_EQ(moved(8000, 15'000), json(nullptr));
  EXPECT_EQ(rows("SELECT start_ms, end_ms FROM clips WHERE id = 1"),
            std::vector<std::string>{"8000 10000"});
  EXPECT_EQ(moved(9999, 10'500), json(nullptr));
  EXPECT_EQ(
      undo_rows().back(),
      R"(3 scene 1 {"id":1,"file_id":1,"start_ms":8000,"end_ms":10000,"title":null,"note":null} )"
      R"({"id":1,"file_id":1,"start_ms":9999,"end_ms":10000,"title":null,"note":null})");
  // Swapped, this is 9999 to 10000, which is already stored. The count stays at three: the add and
  // the two real moves.
  EXPECT_EQ(moved(10'000, 9999), json(nullptr));  // clamps to what is stored
  EXPECT_EQ(undo_rows().size(), 3u);

  // A range is addressed by its id together with its file. A valid id with another file's id is
  // refused just like an unknown id, and neither attempt touches the row or the undo list.
  const std::int64_t other = add_clip("/c/b.mp4", 10'000);
  EXPECT_EQ(
      call("update_clip_range", {{"id", id}, {"fileId", other}, {"startMs", 0}, {"endMs", 1}}),
      (json{{"err", kFailed}}));
  EXPECT_EQ(call("update_clip_range", {{"id", 77}, {"fileId", file}, {"startMs", 0}, {"endMs", 1}}),
            (json{{"err", kFailed}}));
  EXPECT_EQ(rows("SELECT start_ms, end_ms FROM clips WHERE id = 1"),
            std::vector<std::string>{"9999 10000"});
  EXPECT_EQ(undo_rows().size(), 3u);
}

TEST_F(ClipRangesTest, DetailsAreTrimmedAndAnUnchangedPairWritesNothing) {
  const std::int64_t file = add_clip("/c/a.mp4", 10'000);
  const std::int64_t id = add(file, 1000, 2000);
  const auto details = [&](const std::string& title, const std::string& note) {
    return call("update_clip_range_details",
                {{"id", id}, {"fileId", file}, {"title", title}, {"note", note}});
  };
  // Trimming covers Unicode white space, here a no-break space, and happens before the comparison
  // and the write. The padded pair further down therefore equals the stored one and adds no undo
  // row.
  EXPECT_EQ(details("  Gün batımı\u00a0", " kıyı "), json(nullptr));
  EXPECT_EQ(rows("SELECT title, note FROM clips WHERE id = 1"),
            std::vector<std::string>{"Gün batımı kıyı"});
  EXPECT_EQ(
      undo_rows().back(),
      R"(2 scene 1 {"id":1,"file_id":1,"start_ms":1000,"end_ms":2000,"title":null,"note":null} )"
      R"({"id":1,"file_id":1,"start_ms":1000,"end_ms":2000,"title":"Gün batımı","note":"kıyı"})");
  EXPECT_EQ(details("\tGün batımı ", "kıyı  "), json(nullptr));  // the stored pair, padded
  EXPECT_EQ(undo_rows().size(), 2u);
  // The note is the same, but the title goes from text to NULL, and one changed field is enough
  // for a write and a third undo row.
  EXPECT_EQ(details("   ", "kıyı"), json(nullptr));  // a blank title is none
  EXPECT_EQ(rows("SELECT title IS NULL, note FROM clips WHERE id = 1"),
            std::vector<std::string>{"1 kıyı"});
  EXPECT_EQ(undo_rows().size(), 3u);
  // Both texts have to be sent on each call: a missing note is an argument error and does not mean
  // "keep the stored one".
  EXPECT_EQ(
      call("update_clip_range_details", {{"id", id}, {"fileId", file}, {"title", "x"}})["err"],
      "invalid args `note` for command `update_clip_range_details`: command "
      "update_clip_range_details missing required key note");
}

TEST_F(ClipRangesTest, DeletingChecksTheFileAndKeepsTheWholeRangeForUndo) {
  const std::int64_t file = add_clip("/c/a.mp4", 10'000);
  const std::int64_t other = add_clip("/c/b.mp4", 10'000);
  const std::int64_t id = add(file, 1000, 2000);
  // Direct SQL leaves no undo row, which is why the deletion below is group 2, right after the
  // add.
  sql("UPDATE clips SET title = 'Giriş', note = 'not' WHERE id = 1");
  EXPECT_EQ(call("delete_clip_range", {{"id", id}, {"fileId", other}}), (json{{"err", kFailed}}));
  EXPECT_EQ(count("SELECT count(*) FROM clips"), 1);
  EXPECT_EQ(call("delete_clip_range", {{"id", id}, {"fileId", file}}), json(nullptr));
  EXPECT_EQ(count("SELECT count(*) FROM clips"), 0);
  // The row before deletion is kept whole, title and note included, because the clips table no
  // longer has anything to restore them from.
  EXPECT_EQ(
      undo_rows().back(),
      R"(2 scene 1 {"id":1,"file_id":1,"start_ms":1000,"end_ms":2000,"title":"Giriş","note":"not"} -)");
  // Deleting twice is an error, not a silent success, since the range is no longer found.
  EXPECT_EQ(call("delete_clip_range", {{"id", id}, {"fileId", file}}), (json{{"err", kFailed}}));
}

TEST_F(ClipRangesTest, TheCompanionsRangeCarriesItsTextIntoTheUndoRow) {
  const std::int64_t file = add_clip("/c/a.mp4", 10'000);
  // This path orders the times like the command does, 4000 and 3000 becoming 3000 to 4000, but
  // stores the title with its spaces. The last argument ends up as created_at of the undo row.
  auto id = write_clip_range_text(db(), file, 4000, 3000, " Sahne ", std::nullopt, 50);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(rows("SELECT start_ms, end_ms, title, note FROM clips"),
            std::vector<std::string>{"3000 4000  Sahne  -"});
  EXPECT_EQ(
      rows("SELECT sonraki, created_at FROM eylemler"),
      std::vector<std::string>{
          R"({"id":1,"file_id":1,"start_ms":3000,"end_ms":4000,"title":" Sahne ","note":null} 50)"});
  EXPECT_FALSE(write_clip_range_text(db(), 9, 0, 1, "x", std::nullopt, 50));
}

TEST_F(ClipRangesTest, ABrokenLockIsTheKeyedErrorForEditsAndItsOwnTextForTheListing) {
  const std::int64_t file = add_clip("/c/a.mp4", 10'000);
  // The file exists and the times are valid, so the failure of the add below comes from the lock
  // alone.
  poison_catalogue_lock();
  EXPECT_EQ(call("add_clip_range", {{"fileId", file}, {"startMs", 0}, {"endMs", 5}}),
            (json{{"err", kFailed}}));
  EXPECT_EQ(call("delete_clip_range", {{"id", 1}, {"fileId", file}}), (json{{"err", kFailed}}));
  // The listing reports the lock's own message, while the edits hide it behind the keyed text.
  EXPECT_EQ(call("clip_ranges", {{"fileId", file}}),
            (json{{"err", "poisoned lock: another task failed inside"}}));
}

}  // namespace
}  // namespace corvak::link
