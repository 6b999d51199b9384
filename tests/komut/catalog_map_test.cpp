// The catalogue map over a real catalogue: the change key, the order of the
// clip view and the flags of each point.
#include "komut/katalog/catalog_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/clip_catalogue.h"

namespace corvak {
namespace {

using json = nlohmann::ordered_json;
using Ids = std::vector<std::int64_t>;

// Builds the catalogue map straight from a test database and checks its change key, its point
// order and the flags on each point. Tests fill the catalogue through the base fixture, then ask
// for a map by sort column and direction, optionally handing back an earlier key. JSON is kept in
// insertion order throughout, so comparing dumped text also pins the order of members.
class CatalogMap : public testing::ClipCatalogueTest {
 protected:
  // A failed build is recorded as a test failure and gives JSON null.
  json map(const std::string& sort, const std::string& dir,
           std::optional<std::string> previous = std::nullopt) {
    auto built = komut::katalog::build_catalog_map(db(), sort, dir, previous);
    EXPECT_TRUE(built) << built.error();
    return built ? *built : json();
  }
  Ids order(const std::string& sort, const std::string& dir) {
    Ids ids;
    const json m = map(sort, dir);
    for (const auto& p : m["noktalar"]) ids.push_back(p["id"]);
    return ids;
  }
  // Splits on each colon and keeps empty parts: "a::b" gives "a", "" and "b", and an empty key
  // gives one empty part.
  static std::vector<std::string> parts(const std::string& key) {
    std::vector<std::string> out(1);
    for (const char c : key) {
      if (c == ':') {
        out.emplace_back();
      } else {
        out.back().push_back(c);
      }
    }
    return out;
  }
};

TEST_F(CatalogMap, AnEmptyCatalogue) {
  const json m = map("mtime", "desc");
  const auto p = parts(m["anahtar"]);
  ASSERT_EQ(p.size(), 8u);
  EXPECT_EQ(p[3], "0");
  EXPECT_EQ(p[4], "0");
  EXPECT_EQ(p[5], "0");
  EXPECT_EQ(m["degismedi"], false);
  EXPECT_EQ(m["noktalar"], json::array());
}

TEST_F(CatalogMap, TheKeyFollowsChangesAndTheDirectionsCase) {
  const auto id = add("/a.mov");
  const json first = map("size", "desc");
  const std::string key = first["anahtar"];
  // Handing back the current key gives the short answer, with no points. "DESC" against "desc"
  // must not count as a change.
  EXPECT_EQ(map("size", "DESC", key).dump(),
            json({{"anahtar", key}, {"degismedi", true}, {"noktalar", json::array()}}).dump());
  EXPECT_NE(map("size", "asc")["anahtar"], key);
  decide(id, "state", "keep");
  // The stale key is passed on purpose: after the decision it no longer matches, so the points are
  // sent again under a new key.
  const json changed = map("size", "desc", key);
  EXPECT_EQ(changed["degismedi"], false);
  EXPECT_NE(changed["anahtar"], key);
  EXPECT_EQ(changed["noktalar"].size(), 1u);
}

TEST_F(CatalogMap, OrderOfTheClipView) {
  const auto a = add("/a.mov", "fps = 25, size = 5");
  const auto none = add("/b.mov", "fps = NULL, size = 5");
  const auto c = add("/c.mov", "fps = 50, size = 5");
  // The clip without a frame rate stays last in both directions; only the clips with a value swap
  // places.
  EXPECT_EQ(order("fps", "desc"), (Ids{c, a, none}));
  EXPECT_EQ(order("fps", "asc"), (Ids{a, c, none}));
  // All sizes are equal, so the ids decide, and they follow the requested direction: descending
  // here, ascending on the next line.
  EXPECT_EQ(order("size", "desc"), (Ids{c, none, a}));
  EXPECT_EQ(order("size", "Asc"), (Ids{a, none, c}));
  EXPECT_EQ(order("camera", "asc"), (Ids{a, none, c}));  // no camera: ties by id
  // Only "asc", in whatever case, sorts upwards; "ascending" falls back to descending, as the
  // reversed ids show.
  EXPECT_EQ(order("tags", "ascending"), (Ids{c, none, a}));
}

TEST_F(CatalogMap, PointFlags) {
  const auto silent = add("/s.mov", "audio_db = -40.0");
  const auto plain = add("/p.mov", "atlas_path = '/atlas/p.jpg'");
  // Puts the second clip in two collections, hence `in_col` 2, and gives it an 'ocr' moment, which
  // turns on `yazi`.
  sql("INSERT INTO collections (id, name, created_at) VALUES (1, 'A', 0), (2, 'B', 0);"
      "INSERT INTO collection_items (collection_id, file_id) VALUES (1, " +
      std::to_string(plain) + "), (2, " + std::to_string(plain) +
      ");"
      "INSERT INTO moments (file_id, start_ms, kind) VALUES (" +
      std::to_string(plain) + ", 0, 'ocr')");
  decide(silent, "state", "reject");
  const json points = map("mtime", "asc")["noktalar"];
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].dump(), json({{"id", silent},
                                    {"state", "reject"},
                                    {"in_col", 0},
                                    {"cozuldu", true},
                                    {"teslim", false},
                                    {"onizleme", false},
                                    {"goruntu", false},
                                    {"konusma", false},
                                    {"yazi", false}})
                                  .dump());
  EXPECT_EQ(points[1].dump(), json({{"id", plain},
                                    {"state", nullptr},
                                    {"in_col", 2},
                                    {"cozuldu", true},
                                    {"teslim", false},
                                    {"onizleme", true},
                                    {"goruntu", false},
                                    {"konusma", false},
                                    {"yazi", true}})
                                  .dump());
  // Clearing this one column is enough to turn `cozuldu` from true to false.
  sql("UPDATE files SET audio_db = NULL WHERE id = " + std::to_string(silent));
  EXPECT_EQ(map("mtime", "asc")["noktalar"][0]["cozuldu"], false);
}

}  // namespace
}  // namespace corvak
