// The listing query over a real catalogue: sort keys and directions, the
// scopes, the state filter, words, tags, collections and filter keys.
#include "search/listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clip_catalogue.h"

namespace corvak {
namespace {

using Ids = std::vector<std::int64_t>;

// Fixture for the listing tests. Clips are written to the test catalogue first, then one of the
// two list() forms runs the real query on db() and reduces its rows to ids, so each expectation
// compares membership and order at once.
class Listing : public testing::ClipCatalogueTest {
 protected:
  // Ids come back in row order. A failed query records a failure here and gives an empty list, so
  // a test that expects no clips cannot pass on an error.
  Ids list(search::ListingRequest r) {
    auto rows = search::list(db(), r);
    EXPECT_TRUE(rows) << rows.error().message;
    Ids ids;
    if (rows)
      for (const auto& row : *rows) ids.push_back(row.id);
    return ids;
  }
  // Shorthand for requests without words, tag or collection. An absent ids differs from an empty
  // one: the first means no computed set was given, the second a set that came out empty.
  Ids list(std::string scope, std::string sort = "mtime", std::string dir = "desc",
           std::vector<std::string> filters = {},
           std::optional<std::vector<std::int64_t>> ids = std::nullopt) {
    search::ListingRequest r;
    r.sort = std::move(sort);
    r.dir = std::move(dir);
    r.filter = "all";
    r.view = {std::move(scope), std::move(filters), std::move(ids)};
    return list(r);
  }
};

// Any letter case of "asc" sorts upwards and every other direction tried here sorts downwards. A
// missing fps comes last both ways, so it is not simply the smallest value: 25, 50, NULL upwards
// and 50, 25, NULL downwards.
TEST_F(Listing, DirectionsAndMissingValues) {
  const auto small = add("/s.mov", "size = 10, fps = 25");
  const auto big = add("/b.mov", "size = 30, fps = 50");
  const auto none = add("/n.mov", "size = 20, fps = NULL");
  struct Case {
    std::string sort, dir;
    Ids expected;
  };
  const std::vector<Case> cases = {
      {"size", "ASC", {small, none, big}},       {"size", "Asc", {small, none, big}},
      {"size", "ascending", {big, none, small}}, {"size", "", {big, none, small}},
      {"fps", "desc", {big, small, none}},       {"fps", "asc", {small, big, none}},
      {"nonsense", "asc", {small, big, none}},  // shot_at = mtime ties: by id
  };
  for (const auto& c : cases)
    EXPECT_EQ(list("all", c.sort, c.dir), c.expected) << c.sort << " " << c.dir;
}

// Only one clip has a rating, so the other two tie and the id breaks the tie in the direction of
// the sort: none before maybe upwards, maybe before none downwards. Unlike a missing fps, a
// missing rating changes ends with the direction.
TEST_F(Listing, StateAndRatingOrders) {
  const auto keep = add("/k.mov");
  const auto none = add("/n.mov");
  const auto maybe = add("/m.mov");
  decide(keep, "state", "keep");
  decide(maybe, "state", "maybe");
  decide(keep, "rating", "5");
  EXPECT_EQ(list("all", "state", "asc"), (Ids{none, maybe, keep}));
  // Clips without a rating sort as the smallest value.
  EXPECT_EQ(list("all", "rating", "asc"), (Ids{none, maybe, keep}));
  EXPECT_EQ(list("all", "rating", "desc"), (Ids{keep, maybe, none}));
}

// The sira column holds 1 for b and 2 for a, hence b first; the third clip is not in the list and
// stays out.
TEST_F(Listing, ShotListScopes) {
  const auto a = add("/a.mov");
  const auto b = add("/b.mov");
  add("/c.mov");
  sql("INSERT INTO cekim_listeleri (id, ad, sira, created_at) VALUES (4, 'L', 1, 0)");
  sql("INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (4, 2, 'x', " +
      std::to_string(a) + "), (4, 1, 'y', " + std::to_string(b) + ")");
  EXPECT_EQ(list("cekim_listesi:4"), (Ids{b, a}));
  // A token without a usable id must list nothing and still succeed, since list() also checks for
  // an error. The last one has twenty digits and does not fit in 64 bits.
  for (const char* bad : {"cekim_listesi:0", "cekim_listesi:-3", "cekim_listesi:",
                          "cekim_listesi:4x", "cekim_listesi:99999999999999999999"})
    EXPECT_EQ(list(bad), Ids{}) << bad;
}

TEST(ShotListToken, OnlyPositiveDecimalIds) {
  EXPECT_EQ(search::parse_shot_list_token("cekim_listesi:12"), 12);
  EXPECT_EQ(search::parse_shot_list_token("cekim_listesi:+1"), std::nullopt);
  EXPECT_EQ(search::parse_shot_list_token("cekim_listesi:0"), std::nullopt);
  // The largest signed 64-bit value is still an id; one more, two lines on, must be refused rather
  // than wrap to a negative number.
  EXPECT_EQ(search::parse_shot_list_token("cekim_listesi:9223372036854775807"),
            9223372036854775807);
  EXPECT_EQ(search::parse_shot_list_token("cekim_listesi:9223372036854775808"), std::nullopt);
  EXPECT_EQ(search::parse_shot_list_token("other:1"), std::nullopt);
}

// Within a group the picture area decides, then the file size: 1280x720 before 640x360 in 'a', and
// 9 before 5 in 'b' where the areas are equal. The lone clip shares 'x' with a deleted clip alone,
// which does not make it a copy.
TEST_F(Listing, CopiesAreGroupedLargestPictureFirst) {
  const auto lone = add("/lone.mov", "content_id = 'x'");
  const auto small = add("/a1.mov", "content_id = 'a', width = 640, height = 360");
  const auto large = add("/a2.mov", "content_id = 'a', width = 1280, height = 720");
  const auto b1 = add("/b1.mov", "content_id = 'b', width = 640, height = 360, size = 5");
  const auto b2 = add("/b2.mov", "content_id = 'b', width = 640, height = 360, size = 9");
  add("/trashed.mov", "content_id = 'x', deleted_at = 1");
  (void)lone;
  EXPECT_EQ(list("dupes"), (Ids{large, small, b2, b1}));
}

TEST_F(Listing, ComputedSetsAndFilterKeys) {
  const auto a = add("/a.mov", "width = 100, height = 200");
  const auto b = add("/b.mov", "width = 200, height = 100");
  // A computed scope without its ids lists nothing, not the whole catalogue.
  EXPECT_EQ(list("similar"), Ids{});
  EXPECT_EQ(list("retake", "mtime", "desc", {}, Ids{}), Ids{});
  // The given ids decide membership only; the order comes from the sort, so {b, a} is listed as a,
  // b.
  EXPECT_EQ(list("arama", "mtime", "asc", {}, Ids{b, a}), (Ids{a, b}));
  EXPECT_EQ(list("all", "mtime", "asc", {"vertical"}), Ids{a});
  EXPECT_EQ(list("vertical"), Ids{a});
  // Keys are combined with AND and an unknown key matches nothing, so it is not skipped over.
  EXPECT_EQ(list("all", "mtime", "asc", {"vertical", "nokey"}), Ids{});
}

TEST_F(Listing, DayScopeInTheClipsOwnZone) {
  // 23:30 UTC on 30 April 2024, an hour east of UTC: 1 May there.
  const auto east = add("/e.mov", "captured_at = 1714519800, cekim_saat_dilimi = 3600");
  // The same instant one hour west is 22:30 on 30 April, so only the zone keeps this clip out of 1
  // May.
  add("/w.mov", "captured_at = 1714519800, cekim_saat_dilimi = -3600");
  EXPECT_EQ(list("date:2024-05-01"), Ids{east});
  // Quotes after the day must not be read as SQL, where 1=1 would hold for every row.
  EXPECT_EQ(list("date:2024-05-01' OR '1'='1"), Ids{});
}

TEST_F(Listing, WordsTagsCollectionsAndStates) {
  const auto tagged = add("/Beach_01.mov");
  const auto noted = add("/b.mov", "note = 'sunset beach'");
  const auto filed = add("/c.mov");
  const auto rejected = add("/d.mov");
  sql("INSERT INTO tags (id, name) VALUES (1, 'Drone');"
      "INSERT INTO file_tags (file_id, tag_id) VALUES (" +
      std::to_string(filed) +
      ", 1);"
      "INSERT INTO collections (id, name, created_at) VALUES (3, 'Picks', 0);"
      "INSERT INTO collection_items (collection_id, file_id) VALUES (3, " +
      std::to_string(filed) + ")");
  decide(rejected, "state", "reject");
  // One request is changed step by step, so each field is put back to its empty value before the
  // next one is tried.
  search::ListingRequest r;
  r.sort = "mtime";
  r.dir = "asc";
  r.filter = "all";
  r.view.scope = "all";
  r.query = "beach";
  EXPECT_EQ(list(r), (Ids{tagged, noted}));
  // Words also search tag names, and the start of a name is enough: "dro" finds Drone.
  r.query = "dro";
  EXPECT_EQ(list(r), Ids{filed});
  r.query = "";
  r.tag = "drone";
  EXPECT_EQ(list(r), Ids{filed});
  r.view.scope = "inbox";  // a tag decides, filed or not
  EXPECT_EQ(list(r), Ids{filed});
  r.tag = "";
  // With the tag cleared, the inbox leaves out the clip in a collection and the rejected one.
  EXPECT_EQ(list(r), (Ids{tagged, noted}));
  r.view.scope = "all";
  r.collection = 3;
  EXPECT_EQ(list(r), Ids{filed});
  r.collection = 0;
  r.filter = "reject";
  EXPECT_EQ(list(r), Ids{rejected});
  r.filter = "klasorlenen";
  EXPECT_EQ(list(r), Ids{filed});
  r.filter = "' OR 1=1 --";
  // An unknown state filter narrows nothing and all four clips come back, whereas an unknown
  // filter key empties the list.
  EXPECT_EQ(list(r).size(), 4u);
}

}  // namespace
}  // namespace corvak
