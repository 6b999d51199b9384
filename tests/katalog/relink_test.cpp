/*
 * Runs relink on real files and catalogue rows whose files are gone, and checks both the counts it
 * answers and the paths left in the rows. Each test first writes rows that point into one folder
 * and videos into another, then runs the relink over the second. A row with a content identity is
 * matched by content, one without by size and modification second, and then only if the match is
 * unique on both sides. The last test calls the folder walk on its own, without a catalogue.
 */
#include "katalog/relink.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/content_identity.h"
#include "platform/path_queries.h"
#include "support/catalogue_state.h"

namespace corvak::katalog {
namespace {

namespace fs = std::filesystem;

// Rows point into `eski`, which is never created, and the videos to be found lie in `yeni`.
// TearDown clears the media root, which one test overrides.
class Relink : public testing::CatalogueStateTest {
 protected:
  void TearDown() override { set_test_media_root({}); }
  fs::path found_dir() const { return root() / "yeni"; }
  // A video in the folder the user names, with its modification second.
  fs::path found(const std::string& name, const std::string& content,
                 std::int64_t mtime = 1'700'000'000) {
    const fs::path path = write_file(fs::path("yeni") / name, content);
    // The time is set by hand because rows without a content identity are matched by it. It shares
    // its default with gone(), so a test that names no time gets equal seconds on both sides.
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
  // A catalogued file that is gone from where the row says it is.
  std::int64_t gone(const std::string& name, std::int64_t size,
                    std::optional<std::string> content_id, std::int64_t mtime = 1'700'000'000) {
    // Nothing is written at this path, which is what makes the row missing. The size and time are
    // only what the row claims.
    const std::string path = (root() / "eski" / name).string();
    must(
        db().execute("INSERT INTO files (path, file_name, size, mtime, content_id, created_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, 0)",
                     path, name, size, mtime, content_id));
    return db().last_insert_rowid();
  }
  std::string path_of(std::int64_t id) {
    // Path and file name are read together, so a relink that updated only one of the two columns
    // would show. A failed query or an unknown id reads as "?".
    return db()
        .query_optional_text("SELECT path || ' ' || file_name FROM files WHERE id = ?1", id)
        .value_or(std::nullopt)
        .value_or("?");
  }
  // Takes the identity from the function the catalogue code uses, on a probe file outside `yeni`,
  // so that the relink does not come across the probe as a candidate. The counter gives each probe
  // its own file.
  std::string identity(const std::string& content) {
    const fs::path probe = write_file("olcu/" + std::to_string(++probes_), content);
    return db::compute_content_id(probe, static_cast<std::int64_t>(content.size())).value_or("?");
  }
  // Keeps only the first number of each progress call, the files done so far, and drops the total.
  std::expected<RelinkCounts, std::string> run(std::vector<std::uint64_t>* reported = nullptr) {
    return relink(state_->catalogue, found_dir().string(),
                  [reported](std::uint64_t done, std::uint64_t) {
                    if (reported) reported->push_back(done);
                  });
  }
  int probes_ = 0;
};

TEST_F(Relink, NothingMissingAnswersZerosWithoutLookingAtTheFolder) {
  found("a.mov", "AAAA");
  const fs::path here = write_file("burada/a.mov", "AAAA");
  // This row's file exists, so nothing is missing. The video in `yeni` has the same size of 4
  // bytes, and the empty progress list shows that it was not even considered.
  add_file(here.string(), 4);
  std::vector<std::uint64_t> reported;
  EXPECT_EQ(run(&reported), (RelinkCounts{}));
  EXPECT_TRUE(reported.empty());
}

TEST_F(Relink, ContentFindsAMovedFileWhateverItsName) {
  const std::int64_t moved = gone("a.mov", 4, identity("AAAA"));
  const std::int64_t other = gone("ayni.mov", 4, identity("BBBB"));
  found("yeni-ad.mov", "AAAA");
  // Size and modification second agree with the row too, but the row has a content identity and
  // that decides.
  found("ayni.mov", "CCCC");    // same name, other content
  found("notlar.txt", "AAAA");  // not a video
  EXPECT_EQ(run(), (RelinkCounts{.missing = 2, .relinked = 1, .still_missing = 1}));
  EXPECT_EQ(path_of(moved), (found_dir() / "yeni-ad.mov").string() + " yeni-ad.mov");
  EXPECT_EQ(path_of(other), (root() / "eski/ayni.mov").string() + " ayni.mov");
  // A second run finds the moved row present and the other one still missing.
  EXPECT_EQ(run(), (RelinkCounts{.missing = 1, .relinked = 0, .still_missing = 1}));
}

TEST_F(Relink, WithoutContentOnlyAUniqueSizeAndSecondMatches) {
  const std::int64_t unique = gone("u.mov", 5, std::nullopt, 1'600'000'000);
  const std::int64_t pair = gone("p.mov", 6, std::nullopt, 1'600'000'100);
  const std::int64_t off = gone("o.mov", 7, std::nullopt, 1'600'000'200);
  found("u2.mov", "55555", 1'600'000'000);
  found("p1.mov", "666666", 1'600'000'100);
  found("p2.mov", "777777", 1'600'000'100);   // same size and second: ambiguous
  found("o2.mov", "8888888", 1'600'000'201);  // one second off
  // u has one file of 5 bytes at its second and is relinked. p has two candidates, and o's only
  // candidate is a second late, so both stay as they were: 3 missing, 1 relinked, 2 still missing.
  EXPECT_EQ(run(), (RelinkCounts{.missing = 3, .relinked = 1, .still_missing = 2}));
  EXPECT_EQ(path_of(unique), (found_dir() / "u2.mov").string() + " u2.mov");
  EXPECT_EQ(path_of(pair), (root() / "eski/p.mov").string() + " p.mov");
  EXPECT_EQ(path_of(off), (root() / "eski/o.mov").string() + " o.mov");
}

TEST_F(Relink, TwoRowsOfOneSizeAndSecondAreNeitherRelinked) {
  gone("a.mov", 5, std::nullopt, 1'600'000'000);
  gone("b.mov", 5, std::nullopt, 1'600'000'000);
  // The ambiguity is on the rows' side this time: one file fits both. That its name equals the
  // first row's does not break the tie.
  found("a.mov", "55555", 1'600'000'000);
  EXPECT_EQ(run(), (RelinkCounts{.missing = 2, .relinked = 0, .still_missing = 2}));
}

TEST_F(Relink, APathHeldByAnotherRowIsCountedAndLeftMissing) {
  const std::int64_t row = gone("a.mov", 4, identity("AAAA"));
  const fs::path there = found("a.mov", "AAAA");
  add_file(there.string(), 4);
  // A row removed from the library still holds its path, so the missing row cannot take it. The
  // row is counted in zaten_katalogda and in still_missing, so the two overlap.
  must(db().execute("UPDATE files SET deleted_at = 3 WHERE path = ?1", there.string()));
  EXPECT_EQ(run(),
            (RelinkCounts{.missing = 1, .relinked = 0, .still_missing = 1, .zaten_katalogda = 1}));
  EXPECT_EQ(path_of(row), (root() / "eski/a.mov").string() + " a.mov");
}

TEST_F(Relink, ProgressFollowsEveryTenthSizeMatchAndTheLast) {
  // The same size as the files below but other content, so all 25 are candidates and none matches.
  gone("x.mov", 3, identity("zzz"));
  for (int i = 0; i < 25; ++i) found("c" + std::to_string(i) + ".mov", "abc");
  std::vector<std::uint64_t> reported;
  EXPECT_EQ(run(&reported), (RelinkCounts{.missing = 1, .relinked = 0, .still_missing = 1}));
  // Reports come at the first candidate and every tenth after it, and at the last one even when it
  // falls between.
  EXPECT_EQ(reported, (std::vector<std::uint64_t>{1, 11, 21, 25}));
  // Files of no missing row's size are walked but never read or reported.
  for (int i = 0; i < 25; ++i) fs::resize_file(found_dir() / ("c" + std::to_string(i) + ".mov"), 9);
  reported.clear();
  (void)run(&reported);
  EXPECT_TRUE(reported.empty());
}

TEST_F(Relink, FilesOfAnUnpluggedVolumeAreNotMissing) {
  // The KART folder is never created below this media root, so its row counts as being on an
  // unplugged volume. It is left out of the counts although `yeni` holds a video of its name and
  // size.
  set_test_media_root(root() / "media");
  must(db().execute(
      "INSERT INTO files (path, file_name, size, mtime, created_at) VALUES (?1, 'a.mov', 4, 1, 0)",
      (root() / "media/KART/a.mov").string()));
  found("a.mov", "AAAA");
  EXPECT_EQ(run(), (RelinkCounts{}));
  // A folder that cannot be listed is no error: the missing rows stay missing.
  gone("b.mov", 4, identity("AAAA"));
  EXPECT_EQ(relink(state_->catalogue, (root() / "yok").string()),
            (RelinkCounts{.missing = 1, .relinked = 0, .still_missing = 1}));
}

TEST_F(Relink, ABrokenLockFailsBeforeAnythingChanges) {
  gone("a.mov", 4, identity("AAAA"));
  // There is a row to relink, so zero counts would be wrong here: the answer has to be the lock's
  // error.
  poison_catalogue_lock();
  EXPECT_EQ(run(), std::unexpected(std::string("poisoned lock: another task failed inside")));
}

TEST(RelinkWalk, VideosBelowTheFolderWithoutSideFilesOrLinkedFolders) {
  testing::TempDir dir;
  const fs::path top = dir.path();
  for (const char* name : {"a/A001.MP4", "a/A001.LRV", "a/A001.THM", "b/c/B.mov", "x.txt"}) {
    fs::create_directories((top / name).parent_path());
    testing::write_file(top / name, "v");
  }
  fs::create_directories(top / "elsewhere");
  testing::write_file(top / "elsewhere/L.mov", "v");
  // Following the link would list L.mov a second time, as a/link/L.mov. It is expected once, by
  // its real path.
  fs::create_directory_symlink(top / "elsewhere", top / "a/link");
  auto found = walk_relink_folder(top.string());
  // Directory iteration has no fixed order, so the paths are sorted before they are compared.
  std::ranges::sort(found);
  EXPECT_EQ(found,
            (std::vector<std::string>{(top / "a/A001.MP4").string(), (top / "b/c/B.mov").string(),
                                      (top / "elsewhere/L.mov").string()}));
  EXPECT_TRUE(walk_relink_folder((top / "missing").string()).empty());
}

}  // namespace
}  // namespace corvak::katalog
