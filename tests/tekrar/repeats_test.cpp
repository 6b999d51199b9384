// Repeat groups: the ranking of seeds, the two pair tests and the command's
// choice of evidence over a small catalogue.
#include "tekrar/repeats.h"

#include <gtest/gtest.h>

#include <cmath>

#include "db/migration.h"

namespace corvak::tekrar {
namespace {

using Ids = std::vector<std::int64_t>;

// Besides collecting the members, this checks in passing that the seed stands first in its group.
// EXPECT is used because an ASSERT cannot return out of a function with a result.
std::vector<Ids> member_lists(const std::vector<RepeatGroup>& groups) {
  std::vector<Ids> out;
  for (const auto& g : groups) {
    EXPECT_EQ(g.seed, g.members.front());
    out.push_back(g.members);
  }
  return out;
}

// 1011 and 0011 differ in one bit, just within a limit of 1; 1100 and 0011 differ in four.
TEST(ClusterRepeats, HashesAreNearUpToTheLimitOfDifferingBits) {
  EXPECT_TRUE(dhash_is_near(1, 0b1011, 0b0011));
  EXPECT_FALSE(dhash_is_near(1, 0b1100, 0b0011));
}

TEST(ClusterRepeats, HashGroupingAndSeedOrder) {
  const std::uint64_t six = 0b111111, seven = 0b1111111;
  struct Case {
    const char* what;
    std::vector<RepeatCandidate> candidates;
    std::vector<Ids> groups;
  };
  // A candidate is id, hash, sharpness, and an expected group lists its seed first. In the last
  // case 1 and 2 are 3 bits apart, 2 and 3 are 6, 1 and 3 are 9: 2 goes to seed 1, which leaves 3
  // to group with 4.
  const std::vector<Case> cases{
      {"no candidate", {}, {}},
      {"one candidate", {{1, 0, 1.0}}, {}},
      {"six bits apart group", {{1, 0, 1.0}, {2, six, 2.0}}, {{2, 1}}},
      {"seven bits apart do not", {{1, 0, 1.0}, {2, seven, 2.0}}, {}},
      {"equal sharpness: lower id seeds", {{5, 0, 1.0}, {3, 0, 1.0}}, {{3, 5}}},
      {"no sharpness seeds last",
       {{1, 0, std::nullopt}, {2, 0, 0.1}, {9, 0, std::nullopt}},
       {{2, 1, 9}}},
      // A~B and B~C but not A~C: C seeds a later group of its own.
      {"not transitive",
       {{1, 0, 3.0}, {2, 0b111, 2.0}, {3, 0b111111111, 1.0}, {4, 0b111111111, 0.5}},
       {{1, 2}, {3, 4}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(member_lists(cluster_repeats<dhash_within>(c.candidates, kRepeatHashLimit)), c.groups)
        << c.what;
}

TEST(ClusterRepeats, VisualTestNeedsVectorTimeAndWindow) {
  // All three have length 1, so the dot product with x is the cosine: 0.96 for near, 0.9 for far.
  const std::vector<float> x{1.0f, 0.0f}, near{0.96f, std::sqrt(1.0f - 0.96f * 0.96f)},
      far{0.9f, std::sqrt(1.0f - 0.81f)};
  // All 64 bits differ from hash 0, so the hashes can't group the pair and the result rests on the
  // visual entries.
  const std::uint64_t apart = ~std::uint64_t{0};
  struct Case {
    const char* what;
    VisualEntry other;
    bool other_has_entry;
    bool grouped;
  };
  const std::vector<Case> cases{
      {"similar, exactly 900 s apart", {near, 1900}, true, true},
      {"similar, 901 s apart", {near, 1901}, true, false},
      {"dissimilar", {far, 1000}, true, false},
      {"no capture time", {near, std::nullopt}, true, false},
      {"no vector", {}, false, false},
      {"other length", {{1.0f, 0.0f, 0.0f}, 1000}, true, false},
  };
  for (const auto& c : cases) {
    VisualContext context;
    context.entries[1] = {x, 1000};
    // Without an entry the id is absent from the map, which is a different case from an entry with
    // an empty vector.
    if (c.other_has_entry) context.entries[2] = c.other;
    const std::vector<RepeatCandidate> candidates{{1, 0, 2.0}, {2, apart, 1.0}};
    EXPECT_EQ(!cluster_repeats<repeat_pair_test>(candidates, context).empty(), c.grouped) << c.what;
  }
  // With no visual entries the pair test still accepts close hashes: 64 bits apart fails, six bits
  // passes.
  EXPECT_FALSE(repeat_pair_test(VisualContext{}, {1, 0, 1.0}, {2, apart, 1.0}));
  EXPECT_TRUE(repeat_pair_test(VisualContext{}, {1, 0, 1.0}, {2, 0b111111, 1.0}));
}

TEST(RepeatHelpers, NarrowingAndRowReading) {
  // 4 comes before 9 although the second list names 9 first, and 2 is dropped because that list
  // lacks it.
  EXPECT_EQ(repeat_cluster_helper({4, 2, 9}, {9, 4}), (Ids{4, 9}));
  EXPECT_EQ(repeat_cluster_helper({4, 2, 9}, {}), Ids{});
  auto db = db::Connection::open_in_memory();
  ASSERT_TRUE(db);
  auto rows = db->prepare("SELECT 'a' UNION ALL SELECT 'b'");
  ASSERT_TRUE(rows);
  EXPECT_EQ(read_repeat_rows(std::move(*rows)), (std::vector<std::string>{"a", "b"}));
  // SQLite would read an unbound parameter as NULL, so the refusal keeps a forgotten binding from
  // passing as data.
  auto with_parameter = db->prepare("SELECT ?1");
  ASSERT_TRUE(with_parameter);
  auto refused = read_repeat_rows(std::move(*with_parameter));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid parameter count: 1 declared, 0 given");
}

class RepeatGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Connection::open_in_memory();
    ASSERT_TRUE(opened);
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db::migrate_catalogue(*db_, db::PreMigrationBackup::NotWanted));
  }
  // The installed function outlives a single test, so it is cleared here to keep the vectors of
  // one test out of the next.
  void TearDown() override { set_clip_mean_vectors(nullptr); }
  void sql(const std::string& text) {
    auto done = db_->exec(text);
    ASSERT_TRUE(done) << done.error().message;
  }
  // The work runs directly on db_ without a lock, and the result captures this, so it must not
  // outlive the fixture. Each extra connection is a new, empty database without the catalogue's
  // tables.
  RepeatSources sources(bool visual_on) {
    return RepeatSources{
        .with_locked =
            [this](const std::function<std::expected<void, std::string>(db::Connection&)>& work) {
              return work(*db_);
            },
        .open_extra = []() -> std::expected<db::Connection, std::string> {
          auto opened = db::Connection::open_in_memory();
          if (!opened) return std::unexpected(opened.error().message);
          return std::move(*opened);
        },
        .visual_gate = [visual_on](db::Connection&) { return visual_on; },
    };
  }
  std::optional<db::Connection> db_;
};

// Clip 3 is the sharpest and would seed the group if its decision did not exclude it. Clip 5 has
// no hash. Hashes 0 and 3 differ in two bits, while -1 sets all 64.
TEST_F(RepeatGroupsTest, DecidedClipsNeverTakePartAndVisualEvidenceIsUsedWhenOn) {
  // 1 and 2 share a picture; 3 equals them but is decided; 4 is far in bits
  // but near 1 in vectors and 600 s away.
  sql("INSERT INTO files (id, path, file_name, size, created_at, dhash, sharpness, captured_at) "
      "VALUES (1, '/a', 'a', 1, 1, 0, 1.0, 1000), (2, '/b', 'b', 1, 1, 3, 5.0, 1000), "
      "(3, '/c', 'c', 1, 1, 0, 9.0, 1000), (4, '/d', 'd', 1, 1, -1, NULL, 1600), "
      "(5, '/e', 'e', 1, 1, NULL, 1.0, 1000);"
      "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (3, 'state', 'keep', 1)");
  auto hashed = repeat_groups(sources(false));
  ASSERT_TRUE(hashed) << hashed.error();
  EXPECT_EQ(member_lists(*hashed), (std::vector<Ids>{{2, 1}}));

  // On, but nothing installed the vectors: the hash grouping.
  EXPECT_EQ(member_lists(repeat_groups(sources(true)).value()), (std::vector<Ids>{{2, 1}}));

  // Only 2 and 4 have vectors, and these are equal. So 1 joins seed 2 by hash and 4 joins it by
  // vector, last because it has no sharpness.
  set_clip_mean_vectors([](db::Connection&) {
    return std::make_shared<const MeanVectorTable>(
        MeanVectorTable{{2, {1.0f, 0.0f}}, {4, {1.0f, 0.0f}}});
  });
  EXPECT_EQ(member_lists(repeat_groups(sources(true)).value()), (std::vector<Ids>{{2, 1, 4}}));
  EXPECT_EQ(member_lists(repeat_groups(sources(false)).value()), (std::vector<Ids>{{2, 1}}))
      << "visual off gives the hash grouping";

  // A failing query must come back as an error, not as an empty list that would look like no
  // repeats.
  sql("DROP TABLE decisions");
  EXPECT_FALSE(repeat_groups(sources(false)));
}

}  // namespace
}  // namespace corvak::tekrar
