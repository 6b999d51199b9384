/*
 * Checks how file ids turn into present, missing and unreadable answers, and how clip times turn
 * into sessions. The state tests add catalogue rows with or without a file on disk, ask for states
 * or for the missing count, and then compare the answer as well as the tracked sets of missing and
 * unreadable ids. Those sets live outside the catalogue and outlast a test, so they are emptied
 * before each one. The session tests need no files: rows with chosen times go straight into the
 * catalogue and are grouped from there.
 */
#include "katalog/file_states.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "search/sessions.h"
#include "support/catalogue_state.h"

namespace corvak::katalog {
namespace {

namespace fs = std::filesystem;
using kayip_izci::FileState;

class FileStates : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    testing::CatalogueStateTest::SetUp();
    kayip_izci::replace_missing_file_ids({});
    kayip_izci::replace_unreadable_file_ids({});
  }
  // Only builds the path. A row added with it stands for a missing file until write_file creates
  // one there.
  std::string at(const std::string& name) const { return (root() / "v" / name).string(); }
};

TEST_F(FileStates, EachFileIsPresentMissingOrUnreadable) {
  const std::int64_t present = add_file(write_file("v/here.mov", "x").string(), 1);
  const std::int64_t missing = add_file(at("gone.mov"), 1);
  // The link points to itself, so following it fails with an error other than "not found". That is
  // what separates unreadable from missing.
  fs::create_symlink(root() / "v/loop.mov", root() / "v/loop.mov");  // its status never reads
  const std::int64_t unreadable = add_file(at("loop.mov"), 1);
  const std::int64_t removed = add_file(at("removed.mov"), 1);
  must(db().execute("UPDATE files SET deleted_at = 1 WHERE id = ?1", removed));
  // A wrong mark on a file that exists; asking for its state has to take it off again.
  kayip_izci::replace_missing_file_ids({present});

  // Asked out of order and answered by rising id. The removed clip and the unknown id 999 are left
  // out instead of being reported as missing.
  const std::vector<std::int64_t> ids = {unreadable, removed, 999, missing, present};
  EXPECT_EQ(file_states_of(state_->catalogue, ids),
            (std::vector<FileState>{{present, false, false, false},
                                    {missing, true, false, false},
                                    {unreadable, false, false, true}}));
  EXPECT_EQ(kayip_izci::missing_file_ids(), kayip_izci::FileIdSet{missing});
  EXPECT_EQ(kayip_izci::unreadable_file_ids(), kayip_izci::FileIdSet{unreadable});

  // Back again: every flag false and out of both sets.
  write_file("v/gone.mov", "x");
  // The link has to go first, because writing through it would fail on the same loop.
  fs::remove(root() / "v/loop.mov");
  write_file("v/loop.mov", "x");
  EXPECT_EQ(file_states_of(state_->catalogue, ids),
            (std::vector<FileState>{{present, false, false, false},
                                    {missing, false, false, false},
                                    {unreadable, false, false, false}}));
  EXPECT_TRUE(kayip_izci::missing_file_ids().empty());
  EXPECT_TRUE(kayip_izci::unreadable_file_ids().empty());
}

TEST_F(FileStates, OnlyTheFirstFiveHundredIdsAreAnswered) {
  for (int i = 0; i < 600; ++i) add_file(at("c" + std::to_string(i) + ".mov"), 1);
  std::vector<std::int64_t> ids(600);
  // Relies on the rows of a fresh catalogue being numbered from 1, so that ids 1 to 600 are the
  // clips just added.
  std::iota(ids.begin(), ids.end(), 1);
  auto states = file_states_of(state_->catalogue, ids);
  ASSERT_TRUE(states);
  EXPECT_EQ(states->size(), 500u);
  EXPECT_EQ(states->back().id, 500);
  // None of the 600 files exists, yet only 500 are tracked: ids beyond the limit are not looked
  // at, so they do not reach the set either.
  EXPECT_EQ(kayip_izci::missing_file_ids().size(), 500u);
  EXPECT_EQ(file_states_of(state_->catalogue, {}), std::vector<FileState>{});
  EXPECT_EQ(kayip_izci::file_states_json({}), "[]");
}

TEST_F(FileStates, TheMissingCountRebuildsTheMissingSet) {
  add_file(write_file("v/here.mov", "x").string(), 1);
  const std::int64_t a = add_file(at("a.mov"), 1);
  const std::int64_t b = add_file(at("b.mov"), 1);
  // No row has this id. It must be gone after the count, which replaces the set instead of adding
  // to it.
  kayip_izci::replace_missing_file_ids({1234});
  EXPECT_EQ(count_missing_files(*state_), 2);
  EXPECT_EQ(kayip_izci::missing_file_ids(), (kayip_izci::FileIdSet{a, b}));
  write_file("v/a.mov", "x");
  write_file("v/b.mov", "x");
  EXPECT_EQ(count_missing_files(*state_), 0);
  EXPECT_TRUE(kayip_izci::missing_file_ids().empty());
}

TEST_F(FileStates, ABrokenLockLeavesTheSetsAlone) {
  add_file(at("a.mov"), 1);
  kayip_izci::replace_missing_file_ids({77});
  // From here on taking the catalogue lock fails. Both calls must return that error before they
  // touch the sets, so the mark 77 stays.
  poison_catalogue_lock();
  const std::string broken = "poisoned lock: another task failed inside";
  EXPECT_EQ(count_missing_files(*state_), std::unexpected(broken));
  const std::vector<std::int64_t> ids = {1};
  EXPECT_EQ(file_states_of(state_->catalogue, ids), std::unexpected(broken));
  EXPECT_EQ(kayip_izci::missing_file_ids(), kayip_izci::FileIdSet{77});
}

class Sessions : public testing::CatalogueStateTest {
 protected:
  // Each call gets its own path through n_, so clips may share times. With live set to false the
  // row is marked as removed but stays in the table.
  void clip(std::optional<std::int64_t> captured, std::optional<std::int64_t> mtime,
            bool live = true) {
    must(db().execute(
        "INSERT INTO files (path, file_name, size, captured_at, mtime, deleted_at, created_at) "
        "VALUES (?1, 'c', 1, ?2, ?3, ?4, 0)",
        "/v/" + std::to_string(++n_), captured, mtime,
        live ? std::nullopt : std::optional<std::int64_t>(1)));
  }
  int n_ = 0;
};

TEST_F(Sessions, ClipsAnHourAndAHalfApartShareASession) {
  using search::Session;
  clip(1000, 5);
  clip(6400, 0);              // 5400 s later: same session
  clip(std::nullopt, 11801);  // 5401 s later, by its file time: a new one
  clip(11900, 1);
  clip(50000, 50000);  // alone: no session
  // These two clips are 0 s apart and would make a session of their own, so a time of 0 counts as
  // no time.
  clip(std::nullopt, 0);
  clip(0, 0);
  // One second after the lone clip at 50000. Being removed, it must not turn that clip into a
  // session.
  clip(50001, 1, false);  // removed
  // Newest session first, each with its start, end and number of clips. 6400 - 1000 = 5400 still
  // joins, 11801 - 6400 = 5401 does not. The capture time goes before the file time, which is why
  // the 5 and the 0 of the first two clips play no part.
  EXPECT_EQ(search::capture_times(db()),
            (std::vector<Session>{{11801, 11900, 2}, {1000, 6400, 2}}));
  must(db().exec("DELETE FROM files"));
  clip(1, 1);
  EXPECT_EQ(search::capture_times(db()), std::vector<Session>{});
}

}  // namespace
}  // namespace corvak::katalog
