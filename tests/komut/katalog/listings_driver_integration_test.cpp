// The sidebar lists, the similar-clips scopes of the video list and the
// automatic filter chips through corvak-driver, as the page calls them, over
// catalogue rows a test wrote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "imported_clips.h"
#include "runtime/error_text.h"
#include "support/driver_ordered.h"

namespace corvak::katalog::testing {
namespace {

using json = nlohmann::json;

// The test here writes rows straight into the catalogue between two driver runs, so hashes, copies
// and removed clips can be set exactly without real video files. The helpers build a list request
// and reduce its answer to file names.
class ListingsDriverTest : public ImportedClipsTest {
 protected:
  // Only the scope and the anchor vary; the other members filter nothing. Sorting by file name
  // gives the answers a fixed order.
  static json list_args(const std::string& scope, std::int64_t anchor) {
    return {{"sort", "file_name"}, {"dir", "asc"},    {"query", ""},    {"filter", "all"},
            {"tag", ""},           {"collection", 0}, {"scope", scope}, {"anchor", anchor}};
  }
  // Keeps the order of the rows, so comparing the names also checks the sorting.
  static std::vector<std::string> names(const json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row["file_name"]);
    return out;
  }
};

TEST_F(ListingsDriverTest, SidebarListsSimilarScopesAndTheirChips) {
  // The first run makes the catalogue: empty, both lists are empty.
  const auto empty = home_.run({request(1, "list_collections"), request(2, "list_tags")});
  ASSERT_EQ(empty.status, 0) << empty.log;
  EXPECT_EQ(empty.answer(1)["ok"], json::array()) << empty.answer(1).dump();
  EXPECT_EQ(empty.answer(2)["ok"], json::array()) << empty.answer(2).dump();

  // a.mov is the anchor; b.mov differs in 6 bits of its hash, c.mov in 12,
  // d.mov in all; e.mov is a byte copy of a.mov; f.mov was removed.
  const std::int64_t hash = 0x1234'5678'9abc'def0;
  // The text in more supplies the last two columns, content_id and deleted_at, as raw SQL. Each
  // clip is 720 by 1280, so the count of the "vertical" chip equals the number of clips in its
  // scope.
  auto clip = [&](int id, const char* name, std::int64_t dhash, const char* more) {
    exec(
        "INSERT INTO files (id, path, file_name, size, created_at, width, height, dhash, "
        "content_id, deleted_at) VALUES (" +
        std::to_string(id) + ", '/m/" + name + "', '" + name + "', 1, 1, 720, 1280, " +
        std::to_string(dhash) + ", " + more + ")");
  };
  clip(1, "a.mov", hash, "'k1', NULL");
  // The XOR flips exactly the bits set in the mask: 0x3f has six and 0xfff has twelve. The
  // complement used for d.mov flips all 64.
  clip(2, "b.mov", hash ^ 0x3f, "'k2', NULL");
  clip(3, "c.mov", hash ^ 0xfff, "'k3', NULL");
  clip(4, "d.mov", ~hash, "'k4', NULL");
  clip(5, "e.mov", hash, "'k1', NULL");
  clip(6, "f.mov", hash, "'k6', 9");
  // The removed f.mov is put into both collections and given the tag Banana. A count that forgot
  // to leave out removed clips would then be one too high in three places.
  exec(
      "INSERT INTO collections (id, name, yuva, created_at) VALUES (1, 'Sahil', 2, 1), "
      "(2, 'Gece', NULL, 1);"
      "INSERT INTO collection_items (collection_id, file_id, sort_order) VALUES (1, 1, 1), "
      "(1, 6, 2), (2, 6, 1);"
      "INSERT INTO tags (id, name) VALUES (1, 'cherry'), (2, 'Banana'), (3, 'apple');"
      "INSERT INTO file_tags (file_id, tag_id, source) VALUES (1, 1, 'manual'), (2, 3, 'auto'), "
      "(6, 2, 'manual')");

  const auto run = home_.run({
      request(1, "list_collections"),
      request(2, "list_tags"),
      request(3, "list_videos", list_args("retake", 1)),
      request(4, "list_videos", list_args("similar", 1)),
      request(5, "auto_filters", json::object()),
      request(6, "auto_filters", {{"scope", "retake"}, {"anchor", 1}, {"dil", nullptr}}),
      request(7, "auto_filters", {{"scope", "semantic"}, {"anchor", 4}}),
      request(8, "list_videos", list_args("semantic", 4)),
      request(9, "auto_filters", {{"scope", "retake"}, {"anchor", "1"}}),
  });
  ASSERT_EQ(run.status, 0) << run.log;
  // Gece holds only the removed clip, so it is listed with count 0 instead of disappearing. Its
  // yuva is NULL, and the member is left out, not sent as null.
  EXPECT_EQ(corvak::testing::ordered_answer(home_.path(), 1).dump(),
            R"([{"id":1,"name":"","label":"Sahil","count":1,"yuva":2},)"
            R"({"id":2,"name":"","label":"Gece","count":0}])");
  // The labels are sorted without regard to case. Byte order would put "Banana" before "apple".
  EXPECT_EQ(corvak::testing::ordered_answer(home_.path(), 2).dump(),
            R"([{"id":3,"name":"","label":"apple","count":1},)"
            R"({"id":2,"name":"","label":"Banana","count":0},)"
            R"({"id":1,"name":"","label":"cherry","count":1}])");
  // A distance of 6 bits is within the retake scope and 12 is not. e.mov has the anchor's hash but
  // also its content_id, and such a copy is not a retake.
  EXPECT_EQ(names(run.answer(3)["ok"]), (std::vector<std::string>{"a.mov", "b.mov"}));
  // The wider scope takes in 12 bits and the byte copy too. It still leaves out d.mov at 64 bits
  // and the removed f.mov.
  EXPECT_EQ(names(run.answer(4)["ok"]),
            (std::vector<std::string>{"a.mov", "b.mov", "c.mov", "e.mov"}));

  // The return type is spelled out because the two returns differ in type. A missing chip gives a
  // JSON null, so the comparisons below fail with a readable text.
  auto vertical = [&](int id) -> nlohmann::ordered_json {
    const auto chips = corvak::testing::ordered_answer(home_.path(), id);
    for (const auto& chip : chips)
      if (chip["name"] == "vertical") return chip;
    return nullptr;
  };
  ASSERT_TRUE(run.answer(5)["ok"].is_array()) << run.answer(5).dump();
  // Six clips were written and one of them is removed, which leaves five.
  EXPECT_EQ(vertical(5).dump(), R"({"id":0,"name":"vertical","label":"","count":5})")
      << "a chip without a moment or slot has just its four members";
  // The chip counts within the scope, so it agrees with the two clips that request 3 listed.
  EXPECT_EQ(vertical(6)["count"], 2) << run.answer(6).dump();

  // The semantic scope is not available in this run. Both commands must say so with the same
  // message, because an empty list would look like a search that found nothing.
  const std::string unavailable = error_key_message("error.backend.visual_unavailable");
  EXPECT_EQ(run.answer(7), (json{{"id", 7}, {"err", unavailable}}));
  EXPECT_EQ(run.answer(8)["err"], unavailable);
  // The anchor was sent as a string. Only the presence of an error is required here, not its
  // wording.
  EXPECT_TRUE(run.answer(9).contains("err")) << run.answer(9).dump();
}

}  // namespace
}  // namespace corvak::katalog::testing
