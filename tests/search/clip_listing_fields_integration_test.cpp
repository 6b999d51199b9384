// The plain listing through corvak-driver carries every field a clip card
// needs: its cover, frame sheet, filmstrip, decision and availability.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>

#include "komut/katalog/imported_clips.h"

namespace corvak::katalog::testing {
namespace {

using json = nlohmann::json;

// Writes card columns straight into the files table, runs corvak-driver on the same home and
// compares its list_videos answer with what was written. One test checks the parsed answer member
// by member, for a filled clip and a bare one; the other checks the raw text of the answer line.
// Both depend on order: the catalogue must exist before the SQL runs, and the SQL must be done
// before the driver lists.
class CardFieldsDriverTest : public ImportedClipsTest {};

// The ascending file name order matters, because the tests pick rows of the answer by position.
json list_args() {
  return {{"sort", "file_name"}, {"dir", "asc"},    {"query", ""},    {"filter", "all"},
          {"tag", ""},           {"collection", 0}, {"scope", "all"}, {"anchor", 0}};
}

TEST_F(CardFieldsDriverTest, ListedRowsCarryTheCardFields) {
  const auto ids = import_clips(2);
  ASSERT_EQ(ids.size(), 2u);
  const std::string first = std::to_string(ids[0]);
  // Real files: the start-up clears stored picture paths that lead nowhere.
  const std::string d = home_.data().string();
  for (const char* picture :
       {"/thumbs/k1.jpg", "/filmstrips/k1_strip4.jpg", "/thumbs/atlas/k1.jpg"}) {
    std::filesystem::create_directories(std::filesystem::path(d + picture).parent_path());
    corvak::testing::write_file(d + picture, "x");
  }
  // No two of these values are equal, so columns swapped on their way to the listing show up as a
  // mismatch.
  exec("UPDATE files SET thumb_path = '" + d +
       "/thumbs/k1.jpg', thumb_ms = 250, "
       "filmstrip_path = '" +
       d + "/filmstrips/k1_strip4.jpg', atlas_path = '" + d +
       "/thumbs/atlas/k1.jpg', "
       "atlas_hucre_w = 160, atlas_hucre_h = 90, atlas_sutun = 4, atlas_hucre_sayisi = 16, "
       "atlas_hucre_ms = '0,31,63' WHERE id = " +
       first);
  // filmstrip_path gets an empty string where the others get NULL; the listing has to keep the two
  // apart.
  exec(
      "UPDATE files SET thumb_path = NULL, thumb_ms = NULL, filmstrip_path = '', atlas_path = "
      "NULL, atlas_hucre_w = NULL, atlas_hucre_h = NULL, atlas_sutun = NULL, atlas_hucre_sayisi "
      "= NULL, atlas_hucre_ms = NULL WHERE id = " +
      std::to_string(ids[1]));
  // The decisions go through the driver, ahead of the listing in the same run, so the listing must
  // already see them.
  const auto run = home_.run({
      request(1, "set_state", {{"ids", {ids[0]}}, {"value", "reject"}}),
      request(2, "set_rating", {{"ids", {ids[0]}}, {"value", 3}}),
      request(3, "list_videos", list_args()),
  });
  const json listed = run.answer(3)["ok"];
  ASSERT_EQ(listed.size(), 2u) << run.answer(3).dump() << run.log;
  const json& card = listed[0];
  EXPECT_EQ(card["id"], ids[0]);
  const auto path = rows("SELECT path FROM files WHERE id = " + first);
  ASSERT_EQ(path.size(), 1u);
  // Each inner pair starts with a string, which makes nlohmann build an object here and not an
  // array of arrays.
  const json expected = {
      {"path", path[0]},
      {"thumb_path", d + "/thumbs/k1.jpg"},
      {"thumb_ms", 250},
      {"filmstrip_path", d + "/filmstrips/k1_strip4.jpg"},
      {"state", "reject"},
      {"rating", 3},
      {"atlas_path", d + "/thumbs/atlas/k1.jpg"},
      {"atlas_hucre_w", 160},
      {"atlas_hucre_h", 90},
      {"atlas_sutun", 4},
      {"atlas_hucre_sayisi", 16},
      {"atlas_hucre_ms", "0,31,63"},
      {"offline", false},
      {"kayip", false},
      {"erisilemiyor", false},
  };
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(card[key], value) << key;
  // The duration comes from the import and not from this test, so its kind and sign are checked
  // but no exact value.
  EXPECT_TRUE(card["duration_ms"].is_number_integer()) << card.dump();
  EXPECT_GT(card["duration_ms"].get<std::int64_t>(), 0);

  // a clip without any picture yet lists its empty fields as null, not missing
  const json& bare = listed[1];
  for (const char* key :
       {"thumb_path", "thumb_ms", "state", "rating", "atlas_path", "atlas_hucre_w", "atlas_hucre_h",
        "atlas_sutun", "atlas_hucre_sayisi", "atlas_hucre_ms"}) {
    // Must come before the lookup: operator[] on a const json requires the key to exist.
    ASSERT_TRUE(bare.contains(key)) << key;
    EXPECT_TRUE(bare[key].is_null()) << key << ": " << bare[key].dump();
  }
  EXPECT_EQ(bare["filmstrip_path"], "");
}

// The listing's text is written without a tree of values; the driver's line
// must be exactly what writing the tree would give: member order, escapes,
// numbers and the replacement of bytes that are not UTF-8.
TEST_F(CardFieldsDriverTest, TheListingLineIsWhatWritingItsValuesGives) {
  ASSERT_EQ(home_.run({}).status, 0);  // makes the catalogue
  // The rows carry quotes, a backslash, a tab, a newline and non-ASCII letters. The cast of
  // X'FF41' to TEXT keeps its bytes, which puts an invalid byte before an A.
  exec(
      "INSERT INTO files (path, file_name, size, mtime, created_at, width, height, duration_ms, "
      "codec, fps, title, note) VALUES "
      "('/media/none/KART/A.MOV', 'A.MOV', 10, 1700000000, 0, 1920, 1080, 1000, 'h264', 25, NULL, "
      "NULL),"
      "('/media/none/KART/Çekim \"2\".MOV', 'Çekim \"2\".MOV', 11, 1700000001, 0, NULL, NULL, "
      "NULL, "
      "NULL, 29.97, 'gün' || char(9) || 'batımı', CAST(X'FF41' AS TEXT)),"
      "('/media/none/KART/b\\c.MOV', 'b\\c.MOV', 12, 1700000002, 0, 3840, 2160, 5, 'hevc', 23.976, "
      "'x' || char(10), '')");
  const auto run = home_.run({request(1, "list_videos", list_args())});
  ASSERT_EQ(run.answer(1)["ok"].size(), 3u) << run.answer(1).dump() << run.log;
  std::istringstream out(corvak::testing::read_file(home_.path() / "out.jsonl"));
  std::string line;
  // The comma ends the number in the prefix, so an answer with id 10 would not match.
  while (std::getline(out, line) && !line.starts_with("{\"id\":1,")) {
  }
  // ordered_json keeps the members as they stand in the text; plain json would sort them and the
  // dump would differ.
  const auto parsed = nlohmann::ordered_json::parse(line);
  EXPECT_EQ(line, parsed.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  EXPECT_NE(line.find(R"("file_name":"Çekim \"2\".MOV")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("title":"gün\tbatımı")"), std::string::npos) << line;
  // The invalid byte becomes U+FFFD, the bytes EF BF BD. The literal is split because A is a hex
  // digit and would be read as part of the last escape.
  EXPECT_NE(line.find("\"note\":\"\xef\xbf\xbd"
                      "A\""),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(R"("fps":29.97,)"), std::string::npos) << line;
  // A whole rate keeps its fraction, 25.0, as dump writes a double.
  EXPECT_NE(line.find(R"("fps":25.0,)"), std::string::npos) << line;
  const auto& first = parsed["ok"][0];
  EXPECT_EQ(first.begin().key(), "id");
  EXPECT_EQ(first.size(), 44u);
}

}  // namespace
}  // namespace corvak::katalog::testing
