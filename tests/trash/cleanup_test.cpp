// Clean-up of rejected clips over a catalogue whose files lie on real mounts:
// a tmpfs with a restorable trash, a FAT card without one, and a volume that
// is not mounted.
#include "trash/cleanup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "db/migration.h"
#include "makine/coverage.h"
#include "platform/volumes.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak::trash {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

// Gives each test its own migrated catalogue in memory, with helpers that fill it and hand it to
// the code under test. GoogleTest skips the test body when a fatal assertion fails in SetUp, so
// the tests can use db_ without checking it.
class CleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Connection::open_in_memory();
    ASSERT_TRUE(opened);
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db::migrate_catalogue(*db_, db::PreMigrationBackup::NotWanted));
    // The listing cache is not part of the catalogue, so a fresh database alone would not clear
    // what an earlier test in this process left in it.
    invalidate_listing_cache();
  }
  // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes on
  // to its next line.
  void sql(const std::string& text) {
    auto done = db_->exec(text);
    ASSERT_TRUE(done) << done.error().message << "\n" << text;
  }
  // The size is what the catalogue claims and need not match the file on disk. A null state writes
  // no decision at all, and decisions get created_at 1 so that a test can overrule one with a row
  // dated 2.
  void clip(int id, const fs::path& path, int size, const char* state) {
    const std::string i = std::to_string(id);
    sql("INSERT INTO files (id, path, file_name, size, created_at) VALUES (" + i + ", '" +
        path.string() + "', 'x', " + std::to_string(size) + ", 1)");
    if (state)
      sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (" + i + ", 'state', '" +
          state + "', 1)");
  }
  // The returned callable runs the work on the fixture's own connection and passes its error
  // through; it captures this, so it must not outlive the test.
  WithCatalogue with_db() {
    return [this](const std::function<std::expected<void, std::string>(db::Connection&)>& work) {
      return work(*db_);
    };
  }
  std::optional<db::Connection> db_;
};

TEST_F(CleanupTest, NothingRejectedGivesZerosAndNoIds) {
  const corvak::testing::TempDir dir;
  clip(1, dir.path() / "a.mov", 5, "keep");
  clip(2, dir.path() / "b.mov", 5, nullptr);
  auto preview = cleanup_preview(with_db());
  ASSERT_TRUE(preview);
  EXPECT_EQ(nlohmann::ordered_json(*preview).dump(),
            R"({"count":0,"bytes":0,"protected":0,"never_exported":0,"proxy_only":0,"kartta":0,)"
            R"("takili_degil":0,"takili_olmayan_birimler":[],"bulutlar":[]})");
  // Clip 1 is kept, yet asking for keep returns nothing: that word selects no rows.
  for (const auto& scopes : std::vector<std::vector<std::string>>{{"reject"}, {"keep"}, {}})
    EXPECT_EQ(cleanup_candidate_ids(with_db(), scopes), Ids{});
}

TEST_F(CleanupTest, ScopesOtherThanMaybeAndRejectReadNothing) {
  // A broken catalogue shows that no query runs for them.
  sql("DROP TABLE collection_items");
  for (const auto& scopes : std::vector<std::vector<std::string>>{{"keep"}, {}, {"all", "Reject"}})
    EXPECT_EQ(cleanup_candidate_ids(with_db(), scopes), Ids{});
  // One accepted word is enough to run the query, and the error here proves that the dropped table
  // would have made the calls above fail had they read it.
  EXPECT_FALSE(cleanup_candidate_ids(with_db(), {"keep", "reject"}));
}

TEST_F(CleanupTest, PlacesEveryRejectOnItsVolume) {
  const corvak::testing::TmpfsMount local("8M");
  if (!local.mounted()) GTEST_SKIP() << "a tmpfs mount needs root";
  const std::string tag = std::to_string(::getpid());
  // Never created or mounted; the process id keeps the name apart from that of a test running at
  // the same time.
  const fs::path gone = "/mnt/corvak-gone-" + tag;
  const corvak::testing::TempDir tree;
  std::ofstream(tree.path() / "A001.MOV") << "card";
  const fs::path card_point = "/mnt/corvak-card-" + tag;
  const corvak::testing::FatCardImage card(tree.path(), card_point, "2M");
  struct RemoveFolder {
    fs::path p;
    ~RemoveFolder() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } remove_card_point{card_point};
  if (!card.mounted()) GTEST_SKIP() << card.why_not();

  for (const char* name : {"a.mov", "b.mov", "c.mov", "d.mov", "m.mov"})
    std::ofstream(local / name) << name;
  clip(1, local / "a.mov", 300, "reject");
  clip(2, local / "b.mov", 200, "reject");
  clip(3, local / "c.mov", 900, "reject");  // in a collection
  clip(4, local / "d.mov", 800, "reject");  // fills a shot-list slot
  clip(5, gone / "DCIM" / "e.mov", 150, "reject");
  clip(6, gone / "DCIM" / "f.mov", 140, "reject");
  clip(7, card_point / "A001.MOV", 700, "reject");
  clip(8, local / "m.mov", 250, "maybe");
  clip(9, local / "k.mov", 999, "keep");
  // A synced folder under the home folder is reported as another cloud.
  const corvak::testing::ScopedEnv home("HOME", local.path().string());
  fs::create_directories(local / "Library" / "CloudStorage" / "Box");
  std::ofstream(local / "Library" / "CloudStorage" / "Box" / "s.mov") << "s";
  clip(10, local / "Library" / "CloudStorage" / "Box" / "s.mov", 10, "reject");
  sql("INSERT INTO collections (id, name, created_at) VALUES (1, 'K', 1);"
      "INSERT INTO collection_items (collection_id, file_id) VALUES (1, 3);"
      "INSERT INTO cekim_listeleri (id, ad, sira, created_at) VALUES (1, 'L', 0, 1);"
      "INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (1, 1, 's', 4);"
      "INSERT INTO exports (id, dest_root, mode, ran_at, count) VALUES (1, '/o', 'copy', 1, 1);"
      "INSERT INTO export_items (export_id, file_id, old_path, new_path) VALUES (1, 1, 'a', 'b');"
      "UPDATE files SET proxy_path = '/p' WHERE id IN (2, 8);"
      "INSERT INTO sources (path, last_scan_at) VALUES ('" +
      (gone / "DCIM").string() + "', 1)");

  // Of the eight rejects, clips 1, 2 and 10 are counted: 300 + 200 + 10 = 510 bytes. Clips 3 and 4
  // are protected, 7 is on the card, 5 and 6 are on the absent volume. Only clip 1 has an export
  // row, which leaves seven never exported, and clip 2 is the one reject with a proxy, clip 8
  // being a maybe.
  auto preview = cleanup_preview(with_db());
  ASSERT_TRUE(preview) << preview.error();
  const std::string name = "corvak-gone-" + tag;
  EXPECT_EQ(nlohmann::ordered_json(*preview).dump(),
            R"({"count":3,"bytes":510,"protected":2,"never_exported":7,"proxy_only":1,)"
            R"("kartta":1,"takili_degil":2,"takili_olmayan_birimler":[")" +
                name + R"("],"bulutlar":["diger"]})");

  // Largest first, but clips on the absent volume come last: 5 (150 bytes) follows 10 (10 bytes).
  // With maybe added, clip 8 (250) falls between 300 and 200, and the unknown word x is ignored.
  EXPECT_EQ(cleanup_candidate_ids(with_db(), {"reject"}), (Ids{1, 2, 10, 5, 6}));
  EXPECT_EQ(cleanup_candidate_ids(with_db(), {"maybe", "x", "reject"}), (Ids{1, 8, 2, 10, 5, 6}));

  auto state = rejects_trash_state(with_db());
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(nlohmann::ordered_json(*state).dump(),
            R"({"tasinabilir":5,"kartta":1,"takili_degil":2,"takili_olmayan_birimler":[")" + name +
                R"("]})");
}

TEST_F(CleanupTest, UnpluggedVolumeNamesAreDistinctAndSorted) {
  const std::string tag = std::to_string(::getpid());
  const std::vector<CleanupRow> rows{
      {.id = 1, .path = "/mnt/corvak-z-" + tag + "/a.mov"},
      {.id = 2, .path = "/mnt/corvak-b-" + tag + "/a.mov"},
      {.id = 3, .path = "/mnt/corvak-z-" + tag + "/b.mov"},
  };
  // Three rows are counted but two share a volume, so two names remain, with b before z although z
  // came first.
  const Placement placed = place_rows(rows, {});
  EXPECT_EQ(placed.takili_degil, 3);
  EXPECT_EQ(placed.unplugged_names,
            (std::vector<std::string>{"corvak-b-" + tag, "corvak-z-" + tag}));
}

TEST_F(CleanupTest, SelectionsFollowTheNewestStateLargestFirst) {
  const corvak::testing::TempDir dir;
  clip(1, dir.path() / "small.mov", 10, "reject");
  clip(2, dir.path() / "big.mov", 900, "reject");
  clip(3, dir.path() / "then-kept.mov", 800, "reject");
  // Same kind for the same file with a later created_at, so this one wins and clip 3 drops out of
  // the rejects; clip 4 goes the other way.
  sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (3, 'state', 'keep', 2)");
  clip(4, dir.path() / "then-rejected.mov", 50, "keep");
  sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (4, 'state', 'reject', 2)");
  clip(5, dir.path() / "in-slot.mov", 500, "reject");
  clip(6, dir.path() / "removed.mov", 999, "reject");
  clip(7, dir.path() / "in-collection.mov", 60, "reject");
  clip(8, dir.path() / "maybe.mov", 70, "maybe");
  sql("UPDATE files SET deleted_at = 5 WHERE id = 6;"
      "INSERT INTO cekim_listeleri (id, ad, sira, created_at) VALUES (1, 'L', 0, 1);"
      "INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (1, 1, 's', 5);"
      "INSERT INTO collections (id, name, created_at) VALUES (1, 'K', 1);"
      "INSERT INTO collection_items (collection_id, file_id) VALUES (1, 7)");
  auto ids = [](const std::vector<CleanupRow>& rows) {
    Ids out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  };
  auto rejected = select_rejected_rows(*db_);
  ASSERT_TRUE(rejected) << rejected.error();
  EXPECT_EQ(ids(*rejected), (Ids{2, 5, 7, 4, 1})) << "slots included, the re-kept and removed not";
  // Index 2 is clip 7, the only member of the collection.
  EXPECT_TRUE((*rejected)[2].in_collection);

  struct Case {
    std::vector<std::string> words;
    Ids expected;
  };
  // Unlike select_rejected_rows, this selection leaves out clip 5, which fills a slot, but still
  // returns clip 7 from the collection. Repeating a word does not repeat rows, and words match
  // case-sensitively.
  const std::vector<Case> cases{
      {{"reject"}, {2, 7, 4, 1}},
      {{"maybe", "reject"}, {2, 8, 7, 4, 1}},
      {{"reject", "reject"}, {2, 7, 4, 1}},
      {{"Reject", "keep", ""}, {}},
      // Outside text never reaches the statement: the word is not one of the two.
      {{"reject') OR 1=1 --"}, {}},
      {{"reject' OR '1'='1"}, {}},
  };
  for (const auto& c : cases) {
    auto got = select_cleanup_rows(*db_, c.words);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(ids(*got), c.expected) << ::testing::PrintToString(c.words);
  }

  // Rows are filtered in place, hence the copy. The second call works on what the first one left,
  // so dropping big.mov takes {2, 5, 4, 1} to {5, 4, 1}. The support answer is injected, so no
  // real trash is involved.
  auto rows = *rejected;
  keep_trashable_rows(rows, [](const fs::path&) { return trash::TrashSupport::Available; });
  EXPECT_EQ(ids(rows), (Ids{2, 5, 4, 1})) << "a collection member is never trashable";
  keep_trashable_rows(rows, [](const fs::path& p) {
    return p.filename() == "big.mov" ? trash::TrashSupport::None : trash::TrashSupport::Available;
  });
  EXPECT_EQ(ids(rows), (Ids{5, 4, 1}));
}

}  // namespace
}  // namespace corvak::trash
