// Job snapshot names, labels, paths, pruning and the automatic rule.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_state.h"
#include "fixture_support.h"
#include "isler/snapshots.h"

namespace corvak::isler {
namespace {
namespace fs = std::filesystem;
using testing::DataFolderTest;
using testing::make_catalogue;

constexpr std::int64_t kMay1 = 1714521600 + 3600;  // 2024-05-01 01:00 UTC

class SnapshotTest : public DataFolderTest {
 protected:
  // A fake snapshot file of the given logical size (sparse) and age.
  void place(const std::string& name, std::int64_t age, std::uint64_t size = 10) {
    const fs::path p = job_snapshot_folder() / name;
    fs::create_directories(p.parent_path());
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length without writing any data, so files of a GiB or more take up almost no disk
    // space. It comes before the times are set, because changing the length also updates the
    // modification time.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    // A larger age means a newer file: the seconds are added to a fixed base, so age 2 is one
    // second newer than age 1.
    const timespec times[2] = {{1700000000 + age, 0}, {1700000000 + age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
  std::size_t listed() { return list_job_snapshot_files().size(); }
};

TEST_F(SnapshotTest, NamesCountUpAndLabelsReadBack) {
  make_catalogue(live(), "a", 2, 1, 0);
  auto db = testing::open_or_die(live());
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    // The same moment is passed each time, so the names collide and count up: no number first,
    // then -2, then -3.
    auto made = take_job_snapshot(db, kMay1, std::nullopt);
    ASSERT_TRUE(made);
    names.push_back(made->ad);
    EXPECT_EQ(made->klip, 2);
    EXPECT_FALSE(made->etiket);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"is-2024-05-01.db", "is-2024-05-01-2.db",
                                             "is-2024-05-01-3.db"}));
  // The labelled name is free, so it gets no number despite the three snapshots of that day. Space
  // and slash both become '-' in the name, and each '-' reads back as a space, so "Çekim 1/A"
  // returns as "Çekim 1 A".
  auto labelled = take_job_snapshot(db, kMay1, std::string("Çekim 1/A"));
  ASSERT_TRUE(labelled);
  EXPECT_EQ(labelled->ad, "is-2024-05-01--Çekim-1-A.db");
  EXPECT_EQ(labelled->etiket, "Çekim 1 A");
  struct stat st {};
  ASSERT_EQ(::stat(job_snapshot_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(labelled->yol.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The first "--" separates the date from the label, and each later dash becomes one space, so
  // "Set-2---final" gives three spaces in a row. An empty label, no label or another prefix gives
  // nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> parsed = {
      {"is-2024-05-01--Set-2---final.db", "Set 2   final"},
      {"is-2024-05-01--Sahne-2.db", "Sahne 2"},
      {"is-2024-05-01--sifirlama-oncesi.db", "sifirlama oncesi"},
      {"is-2024-05-01.db", std::nullopt},
      {"is-2024-05-01--.db", std::nullopt},
      {"is-.db", std::nullopt},
      {"x-2024.db", std::nullopt}};
  for (const auto& [name, label] : parsed) EXPECT_EQ(parse_job_snapshot_name(name), label) << name;
  // Each replaced character gives its own dash and runs are not merged: the colon and the space
  // after it make "--". A label made up of nothing but such characters comes out empty.
  EXPECT_EQ(clean_snapshot_label("Önemli: ilk kurgu"), "Önemli--ilk-kurgu");
  EXPECT_EQ(clean_snapshot_label(" ./- "), "");
}

TEST_F(SnapshotTest, PathsStayInsideTheArchive) {
  place("is-2024-01-01.db", 0);
  fs::create_directories(data());
  testing::must(
      db::Connection::open(live(), db::OpenMode::ReadWriteCreate)->exec("CREATE TABLE t (a)"));
  // yok.db is a well-formed name that does not exist, and the last entry is an existing name with
  // a backslash added. All get the same kJobNotFound, so the answer does not tell a bad name from
  // a missing one.
  for (const char* bad : {"../corvak.db", "a/b.db", "x..db", "yok.db", "is-2024-01-01.db\\"}) {
    EXPECT_FALSE(job_snapshot_path(bad)) << bad;
    EXPECT_EQ(delete_job_snapshot(bad), std::string(kJobNotFound)) << bad;
  }
  EXPECT_TRUE(fs::exists(live()));
  // nullopt means the file was deleted; the second call finds nothing and reports it.
  EXPECT_EQ(delete_job_snapshot("is-2024-01-01.db"), std::nullopt);
  EXPECT_EQ(delete_job_snapshot("is-2024-01-01.db"), std::string(kJobNotFound));
}

TEST_F(SnapshotTest, PruningKeepsTheNewestOfEachKind) {
  // The 25 names run from 10 to 34, each one second newer than the one before. Twenty without a
  // label are kept, so the five oldest, 10 to 14, go. The three labelled ones are counted apart
  // and all stay, which leaves 20 + 3 = 23.
  for (int i = 0; i < 25; ++i) place("is-2024-01-" + std::to_string(10 + i) + ".db", i);
  for (int i = 0; i < 3; ++i) place("is-2024-01-0" + std::to_string(i + 1) + "--etiket.db", i);
  fs::create_symlink(job_snapshot_folder() / "is-2024-01-10.db",
                     job_snapshot_folder() / "is-2024-01-01--x.db");
  EXPECT_EQ(prune_job_snapshots(), 5u);
  EXPECT_EQ(listed(), 23u);
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(
        fs::exists(job_snapshot_folder() / ("is-2024-01-" + std::to_string(10 + i) + ".db")));
  // The link's target, is-2024-01-10.db, has just been pruned. fs::exists would follow the link
  // and say false; is_symlink looks at the link itself.
  EXPECT_TRUE(fs::is_symlink(job_snapshot_folder() / "is-2024-01-01--x.db"));
  EXPECT_NE(log_text().find("5 eski iş fotoğrafı budandı"), std::string::npos);
  // A second run finds nothing more to remove, so pruning can be repeated without losing further
  // snapshots.
  EXPECT_EQ(prune_job_snapshots(), 0u);
  EXPECT_NE(log_text().find("23 iş fotoğrafı duruyor"), std::string::npos);
  // The link is counted by the statistics, not listed.
  EXPECT_EQ(job_archive_stats().count, 24u);
}

TEST_F(SnapshotTest, PruningTrimsForSizeButProtectsTheNewestThree) {
  constexpr std::uint64_t kGiB = 1ULL << 30;
  // Ten files are well below the limit by number, so only their size can cost any of them. The six
  // oldest go, and 16 to 19 stay with 4 GiB in all.
  for (int i = 0; i < 10; ++i) place("is-2024-02-" + std::to_string(10 + i) + ".db", i, kGiB);
  EXPECT_EQ(prune_job_snapshots(), 6u);
  EXPECT_EQ(listed(), 4u);
  EXPECT_TRUE(fs::exists(job_snapshot_folder() / "is-2024-02-19.db"));
  EXPECT_TRUE(fs::exists(job_snapshot_folder() / "is-2024-02-16.db"));

  for (const auto& f : list_job_snapshot_files()) fs::remove(f.path);
  // These add up to 6 GiB, more than was left above, yet none is removed, because the newest three
  // are kept whatever their size.
  for (int i = 0; i < 3; ++i) place("is-2024-03-1" + std::to_string(i) + ".db", i, 2 * kGiB);
  EXPECT_EQ(prune_job_snapshots(), 0u);
  EXPECT_EQ(listed(), 3u);
}

TEST_F(SnapshotTest, HistoryIsNewestFirstAndUnreadableFilesAreMarked) {
  place("is-2024-01-01.db", 1);
  place("is-2024-01-02.db", 2);
  // The placed files are ten zero bytes each and no databases. They are still listed, with
  // okunamaz set and with the time and size taken from the file itself.
  const auto history = recent_job_snapshots(60);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].ad, "is-2024-01-02.db");
  EXPECT_TRUE(history[0].okunamaz);
  EXPECT_EQ(history[0].tarih, 1700000002);
  EXPECT_EQ(history[0].bayt, 10u);
  EXPECT_NE(log_text().find("iş fotoğrafı okunamadı (is-2024-01-02.db)"), std::string::npos);
  EXPECT_EQ(recent_job_snapshots(1).size(), 1u);
  // A file that is not a snapshot must survive the clearing and stay out of its count, which is 2.
  testing::write_file_at(job_snapshot_folder() / "notlar.txt", "x");
  EXPECT_EQ(clear_all_job_snapshots(), 2u);
  EXPECT_TRUE(fs::exists(job_snapshot_folder() / "notlar.txt"));
}

TEST_F(SnapshotTest, TheAutomaticPassWaitsForQuietAndForWork) {
  make_catalogue(live(), "a", 2, 0, 0);
  auto app = start_app();
  auto& state = *app->state();
  EXPECT_FALSE(automatic_snapshot_pass(state));  // nothing done yet
  {
    auto lock = state.catalogue.lock();
    // One undo record is enough for the first snapshot, even with no decisions made, as the first
    // case of the table in the last test shows.
    testing::must((*lock)->exec(
        "INSERT INTO eylemler (grup, tur, file_id, created_at) VALUES (1, 'karar', 1, 5)"));
  }
  {
    // Raises the count of running user jobs for this scope only. A snapshot is already due, so the
    // refusal comes from the running job, and the same call succeeds once the scope ends.
    app::CountedScope transfer(state.user_jobs_running);
    EXPECT_FALSE(automatic_snapshot_pass(state));
  }
  auto made = automatic_snapshot_pass(state);
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->etiket);
  EXPECT_NE(log_text().find("otomatik arşiv: " + made->ad + " (2 klip, 0 karar — arşivdeki 0)"),
            std::string::npos);
  // Within a day of it, undo records alone do not call for another.
  EXPECT_FALSE(automatic_snapshot_pass(state));
  EXPECT_EQ(listed(), 1u);
}

TEST(AutomaticSnapshot, DueByGrowthOrByAgeWithUndoRecords) {
  const std::int64_t ref = 1'000'000;
  struct Case {
    std::optional<std::int64_t> reference;
    std::int64_t decided;
    bool undo;
    std::int64_t now;
    bool due;
  };
  // Growth by 150 decisions is enough at any age, and 149 is not. Undo records count at once when
  // there is no earlier snapshot, otherwise only with age: 86399 seconds, one short of a day, is
  // too early, while 25 hours will do. Age without undo records or growth is never enough here.
  const Case cases[] = {
      {std::nullopt, 0, true, 10, true},        {std::nullopt, 150, false, 10, true},
      {std::nullopt, 149, false, 10, false},    {ref, 149, true, ref + 11 * 3600, false},
      {ref, 150, false, ref + 11 * 3600, true}, {ref, 0, true, ref + 25 * 3600, true},
      {ref, 0, false, ref + 25 * 3600, false},  {ref, 0, true, ref + 86399, false},
  };
  for (const auto& c : cases) {
    // The second argument, the decisions already archived, is 0 in all cases, so c.decided is the
    // growth itself.
    EXPECT_EQ(automatic_snapshot_due(c.reference, 0, c.decided, c.undo, c.now), c.due)
        << c.decided << " " << c.undo << " " << c.now;
  }
}

}  // namespace
}  // namespace corvak::isler
