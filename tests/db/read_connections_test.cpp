// Read connections beside the live catalogue connection: when there are
// none, reuse, what a kept reader sees, and what makes one close.
#include "db/read_connections.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "db/live_catalogue_fixture.h"

namespace corvak::db {
namespace {

class ReadConnectionsTest : public testing::LiveCatalogueTest {
 protected:
  void add(const std::string& path) {
    auto done = db().execute(
        "INSERT INTO files (path, file_name, size, mtime, created_at) VALUES (?1, ?1, 1, 1, 0)",
        path);
    ASSERT_TRUE(done) << done.error().message;
  }
  static std::int64_t files(Connection& c) {
    return c.query_int64("SELECT count(*) FROM files").value_or(-1);
  }
  // Enough rows that reading them all fills a few hundred pages.
  void add_many(int n) {
    ASSERT_TRUE(
        db().execute("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) "
                     "INSERT INTO files (path, file_name, size, mtime, created_at) "
                     "SELECT '/media/card/' || printf('%0200d', i), 'f' || i, 1, 1, 0 FROM k",
                     std::int64_t{n}));
  }
  static std::int64_t cached_bytes(Connection& c) {
    int now = 0, highest = 0;
    sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_USED, &now, &highest, 0);
    return now;
  }
  static std::int64_t read_every_path(Connection& c) {
    return c.query_int64("SELECT sum(length(path)) FROM files").value_or(-1);
  }
};

TEST_F(ReadConnectionsTest, NoneWithoutAFileOrInsideATransactionAndNeverMoreThanTheLimit) {
  ReadConnections readers(2);
  auto memory = Connection::open_in_memory();
  ASSERT_TRUE(memory);
  EXPECT_TRUE(readers.lease(*memory, 0, 2).empty());

  ASSERT_TRUE(db().exec("BEGIN"));
  EXPECT_TRUE(readers.lease(db(), 0, 2).empty());  // it could not see the rows written so far
  ASSERT_TRUE(db().exec("COMMIT"));

  EXPECT_EQ(readers.lease(db(), 0, 5).size(), 2u);
  readers.set_limit(0);
  EXPECT_TRUE(readers.lease(db(), 0, 1).empty());
  EXPECT_EQ(readers.opened(), 2u);
}

TEST_F(ReadConnectionsTest, KeptReadersAreLentAgainAndSeeTheLatestCommit) {
  ReadConnections readers(2);
  add("/a");
  {
    auto lent = readers.lease(db(), 0, 2);
    ASSERT_EQ(lent.size(), 2u);
    for (auto& reader : lent) EXPECT_EQ(files(*reader), 1);
  }
  add("/b");
  {
    auto lent = readers.lease(db(), 0, 2);
    ASSERT_EQ(lent.size(), 2u);
    for (auto& reader : lent) EXPECT_EQ(files(*reader), 2);
    // Temp tables are a reader's own and it may write them.
    EXPECT_TRUE(
        lent[0]->exec("CREATE TEMP TABLE t (id INTEGER PRIMARY KEY); INSERT INTO t VALUES (1)"));
    // It writes nothing else.
    EXPECT_FALSE(
        lent[1]->exec("INSERT INTO files (path, file_name, size, mtime, created_at) "
                      "VALUES ('/c', 'c', 1, 1, 0)"));
  }
  EXPECT_EQ(readers.opened(), 2u);
}

TEST_F(ReadConnectionsTest, AReaderGivenBackInTheMiddleOfAReadIsNotKept) {
  ReadConnections readers(1);
  add("/a");
  add("/b");
  std::optional<Statement> open_read;
  {
    auto lent = readers.lease(db(), 0, 1);
    ASSERT_EQ(lent.size(), 1u);
    auto stmt = lent[0]->prepare("SELECT id FROM files");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->step().value_or(false));
    open_read.emplace(std::move(*stmt));
    // Its read transaction would hold an old snapshot for the next search.
  }
  open_read.reset();
  add("/c");
  auto lent = readers.lease(db(), 0, 1);
  ASSERT_EQ(lent.size(), 1u);
  EXPECT_EQ(files(*lent[0]), 3);
  EXPECT_EQ(readers.opened(), 2u);
}

TEST_F(ReadConnectionsTest, AReaderGivenBackInsideATransactionIsNotKept) {
  ReadConnections readers(1);
  add("/a");
  {
    auto lent = readers.lease(db(), 0, 1);
    ASSERT_EQ(lent.size(), 1u);
    ASSERT_TRUE(lent[0]->exec("BEGIN"));
    EXPECT_EQ(files(*lent[0]), 1);  // the read fixes its snapshot
    // Handed back without its COMMIT, it would show the next caller this
    // state however much was written since.
  }
  add("/b");
  auto lent = readers.lease(db(), 0, 1);
  ASSERT_EQ(lent.size(), 1u);
  EXPECT_EQ(files(*lent[0]), 2);
  EXPECT_FALSE(lent[0]->in_transaction());
  EXPECT_EQ(readers.opened(), 2u);
}

TEST_F(ReadConnectionsTest, ANewGenerationOrACloseLeavesNoReaderOnTheFileBefore) {
  ReadConnections readers(2);
  add("/a");
  { auto lent = readers.lease(db(), 1, 2); }
  ASSERT_EQ(readers.opened(), 2u);

  // Another catalogue put in the file's place, as a restore does.
  const auto other = file("other.db");
  {
    auto made = open_catalogue(other);
    ASSERT_TRUE(made) << made.error().text();
    for (const char* path : {"/x", "/y", "/z"})
      ASSERT_TRUE(
          made->execute("INSERT INTO files (path, file_name, size, mtime, created_at) "
                        "VALUES (?1, ?1, 1, 1, 0)",
                        std::string(path)));
  }
  const auto live = file("corvak.db");
  {
    auto swapped = Connection::open_in_memory();
    ASSERT_TRUE(swapped);
    db() = std::move(*swapped);
  }
  // As a restore does, the old file's -wal and -shm go before the new file comes.
  for (const char* side : {"-wal", "-shm"}) std::remove((live.string() + side).c_str());
  ASSERT_EQ(std::rename(other.c_str(), live.c_str()), 0);
  auto reopened = open_catalogue(live);
  ASSERT_TRUE(reopened) << reopened.error().text();
  db() = std::move(*reopened);
  {
    auto lent = readers.lease(db(), 2, 2);
    ASSERT_EQ(lent.size(), 2u);
    for (auto& reader : lent) EXPECT_EQ(files(*reader), 3);
  }
  EXPECT_EQ(readers.opened(), 4u);

  // Closed while lent: it does not come back either.
  {
    auto lent = readers.lease(db(), 2, 1);
    readers.close_all();
  }
  EXPECT_EQ(readers.lease(db(), 2, 2).size(), 2u);
  EXPECT_EQ(readers.opened(), 6u);
}

TEST_F(ReadConnectionsTest, AKeptReaderGivesItsPagesBackOnceIdleAndStillAnswers) {
  add_many(3000);
  const std::int64_t all = 3000 * 212;
  // Lent again at once, a reader still holds what it read: the next read of
  // a burst finds its pages.
  ReadConnections busy(1, std::chrono::hours(1));
  std::int64_t read_once = 0;
  {
    auto lent = busy.lease(db(), 0, 1);
    ASSERT_EQ(lent.size(), 1u);
    ASSERT_EQ(read_every_path(*lent[0]), all);
    read_once = cached_bytes(*lent[0]);
  }
  ASSERT_GT(read_once, 500 * 1024);
  {
    auto lent = busy.lease(db(), 0, 1);
    ASSERT_EQ(lent.size(), 1u);
    EXPECT_GE(cached_bytes(*lent[0]), read_once);
  }
  EXPECT_EQ(busy.released(), 0u);

  // Left unused, it lets them go, and answers again from the file.
  ReadConnections idle(2, std::chrono::milliseconds(20));
  {
    auto lent = idle.lease(db(), 0, 2);
    ASSERT_EQ(lent.size(), 2u);
    for (auto& reader : lent) ASSERT_EQ(read_every_path(*reader), all);
  }
  for (int i = 0; i < 500 && idle.released() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(idle.released(), 2u);
  add("/one-more");
  {
    auto lent = idle.lease(db(), 0, 2);
    ASSERT_EQ(lent.size(), 2u);
    for (auto& reader : lent) {
      EXPECT_LT(cached_bytes(*reader), read_once / 4);
      EXPECT_EQ(files(*reader), 3001);
      EXPECT_EQ(read_every_path(*reader), all + 9);
    }
  }
  EXPECT_EQ(idle.opened(), 2u);
  // Given back again, each is due again.
  for (int i = 0; i < 500 && idle.released() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(idle.released(), 4u);
}

}  // namespace
}  // namespace corvak::db
