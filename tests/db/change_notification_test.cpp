// Table-change deliveries through the connection hooks, and the changed-files
// log's reading rule. The notifier's waits are stepped by hand: no timing.
#include "db/change_notification.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/catalogue_fixture.h"
#include "db/catalogue_open.h"
#include "db/savepoint.h"

namespace corvak::db {
namespace {

using testing::must;
using Tables = std::vector<std::string>;

// Records deliveries; the delivery thread's waits block until the test lets
// them pass, so "within the gather delay" is a fact and not a race.
class Deliveries {
 public:
  void deliver(const Tables& tables) {
    std::lock_guard lock(mutex_);
    calls_.push_back(tables);
    changed_.notify_all();
  }
  void sleep(std::chrono::milliseconds) {
    std::unique_lock lock(mutex_);
    ++sleeping_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return passes_ > 0 || open_; });
    if (!open_) --passes_;
    --sleeping_;
  }
  // Waits until the thread sleeps, then lets one wait end.
  void pass_one_wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return sleeping_ > 0; });
    ++passes_;
    changed_.notify_all();
  }
  std::vector<Tables> calls_after(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_.size() >= count; });
    return calls_;
  }
  // Every wait from now on ends at once, so the thread runs to its end.
  void open_all() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Tables> calls_;
  int sleeping_ = 0;
  int passes_ = 0;
  bool open_ = false;
};

class ChangeNotificationTest : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    auto opened = set_aside_corrupt_catalogue(file("corvak.db"));
    ASSERT_TRUE(opened) << opened.error().text();
    db_.emplace(std::move(opened->connection));
    // The delivery thread keeps its own reference: it may outlive the test.
    notifier_ = std::make_shared<TableChangeNotifier>(
        [d = deliveries_](const Tables& t) { d->deliver(t); }, std::chrono::milliseconds(150),
        std::chrono::milliseconds(350),
        [d = deliveries_](std::chrono::milliseconds wait) { d->sleep(wait); });
    install_change_hooks(db(), notifier_);
  }
  void TearDown() override {
    deliveries_->open_all();
    CatalogueTest::TearDown();
  }
  Connection& db() { return *db_; }
  void add_file(std::string_view path) {
    must(
        db().execute("INSERT INTO files (path, file_name, size, mtime, created_at) "
                     "VALUES (?1, 'f', 1, 1, 1)",
                     path));
  }

  std::shared_ptr<Deliveries> deliveries_ = std::make_shared<Deliveries>();
  std::optional<Connection> db_;
  std::shared_ptr<TableChangeNotifier> notifier_;
};

TEST(UnlistedTableTest, SkipListIsByteWise) {
  for (const char* name :
       {"sqlite_stat1", "search_fts_data", "embeddings", "metin_embeddings", "bildirimler",
        "bildirim_kaynaklari", "settings", "yazi_cozumu", "ham_desifre", "gorsel_cozumu",
        "yuz_olcumleri", "arama_gercegi", "yenileme_istegi"}) {
    EXPECT_TRUE(is_unlisted_table(name)) << name;
  }
  for (const char* name : {"files", "tags", "Settings", "settings2", "search", "moments"}) {
    EXPECT_FALSE(is_unlisted_table(name)) << name;
  }
}

TEST_F(ChangeNotificationTest, CommitsOfOneBurstGiveOneSortedDelivery) {
  add_file("/a");
  must(db().exec("INSERT INTO tags (name) VALUES ('x')"));
  add_file("/b");
  deliveries_->pass_one_wait();  // the gather delay ends after all three commits
  EXPECT_EQ(deliveries_->calls_after(1), (std::vector<Tables>{{"files", "tags"}}));
}

TEST_F(ChangeNotificationTest, CommitsDuringTheQuietPeriodComeInTheNextDelivery) {
  add_file("/a");
  deliveries_->pass_one_wait();
  deliveries_->calls_after(1);
  must(db().exec("INSERT INTO tags (name) VALUES ('x')"));  // while the thread is quiet
  deliveries_->pass_one_wait();
  EXPECT_EQ(deliveries_->calls_after(2).back(), (Tables{"tags"}));
}

TEST_F(ChangeNotificationTest, UnlistedAndRolledBackWritesGiveNothing) {
  must(
      db().exec("SAVEPOINT corvak_islem;"
                "INSERT INTO settings (key, value) VALUES ('k', 'v');"
                "INSERT INTO bildirimler (an, anahtar) VALUES (1, 'x');"
                "RELEASE corvak_islem;"));
  must(db().exec("BEGIN; INSERT INTO tags (name) VALUES ('gone'); ROLLBACK;"));
  // Undone with ROLLBACK TO, but the transaction commits: SQLite reports it.
  must(
      db().exec("SAVEPOINT corvak_islem; INSERT INTO collections (name, created_at) "
                "VALUES ('c', 1); ROLLBACK TO corvak_islem; RELEASE corvak_islem;"));
  deliveries_->pass_one_wait();
  EXPECT_EQ(deliveries_->calls_after(1), (std::vector<Tables>{{"collections"}}));
}

TEST_F(ChangeNotificationTest, RowsOfTheTempDatabaseAreNotReported) {
  // The filter counts refill temp tables on the live connection at every
  // search; reporting them would make a page that reloads on changes search
  // again, for ever. A temp table that shadows a catalogue name stays silent too.
  must(
      db().exec("CREATE TEMP TABLE IF NOT EXISTS sayim_baglam (id INTEGER PRIMARY KEY);"
                "DELETE FROM temp.sayim_baglam; INSERT INTO temp.sayim_baglam VALUES (1), (2);"
                "CREATE TEMP TABLE tags (id INTEGER PRIMARY KEY, name TEXT);"
                "INSERT INTO temp.tags (name) VALUES ('shadow');"));
  must(db().exec("INSERT INTO main.tags (name) VALUES ('x')"));
  deliveries_->pass_one_wait();
  EXPECT_EQ(deliveries_->calls_after(1), (std::vector<Tables>{{"tags"}}));
  must(db().exec("DROP TABLE temp.tags"));
}

TEST_F(ChangeNotificationTest, CommitsBeforeRegistrationAreNeverDelivered) {
  // The process-wide notifier is not registered in this test program's process
  // until the end of this test.
  install_change_hooks(db());
  add_file("/early");
  // Shared with the listener: the process-wide notifier outlives this test.
  struct Seen {
    std::mutex m;
    std::vector<Tables> calls;
  };
  auto seen = std::make_shared<Seen>();
  ASSERT_TRUE(register_change_listener(
      [seen](const Tables& t) {
        std::lock_guard l(seen->m);
        seen->calls.push_back(t);
      },
      std::chrono::milliseconds(0), std::chrono::milliseconds(0)));
  EXPECT_FALSE(register_change_listener([](const Tables&) {}, std::chrono::milliseconds(0),
                                        std::chrono::milliseconds(0)));
  must(db().exec("INSERT INTO tags (name) VALUES ('late')"));
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard l(seen->m);
      if (!seen->calls.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard l(seen->m);
  EXPECT_EQ(seen->calls, (std::vector<Tables>{{"tags"}}));
}

// ---- the changed-files log ----

TEST(ChangedFilesLogTest, ReaderGetsTheIdsAfterItsGeneration) {
  clear_changed_file_log();
  const std::uint64_t base = changed_files_generation();
  record_changed_file_ids({});
  EXPECT_EQ(changed_files_generation(), base);
  for (std::int64_t id = 100; changed_files_generation() < base + 7; ++id) {
    record_changed_file_ids({id});
  }
  record_changed_file_ids({5});
  record_changed_file_ids({3, 5});
  const auto answer = changed_file_ids_since(base + 7);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (ChangedFiles{base + 9, {3, 5}}));
  EXPECT_EQ(changed_file_ids_since(base + 9), (ChangedFiles{base + 9, {}}));
  EXPECT_FALSE(changed_file_ids_since(base + 10));  // a generation from the future
  EXPECT_FALSE(changed_file_ids_since(base - 1));   // older than the clearing's floor
}

TEST(ChangedFilesLogTest, OverflowEmptiesTheLogAndRaisesTheFloor) {
  clear_changed_file_log();
  const std::uint64_t start = changed_files_generation();
  std::vector<std::int64_t> many(4000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::int64_t>(i);
  record_changed_file_ids(many);
  const std::uint64_t before = changed_files_generation();
  ASSERT_EQ(changed_file_ids_since(start)->ids.size(), 4000u);
  record_changed_file_ids(std::vector<std::int64_t>(100, 7));
  const std::uint64_t floor = changed_files_generation();
  EXPECT_EQ(floor, before + 1);
  EXPECT_FALSE(changed_file_ids_since(start));
  EXPECT_FALSE(changed_file_ids_since(before));
  EXPECT_EQ(changed_file_ids_since(floor), (ChangedFiles{floor, {}}));
  record_changed_file_ids({9});
  EXPECT_EQ(changed_file_ids_since(floor), (ChangedFiles{floor + 1, {9}}));
}

}  // namespace
}  // namespace corvak::db
