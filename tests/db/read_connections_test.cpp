// Read connections beside the live catalogue connection: when there are
// none, reuse, what a kept reader sees, and what makes one close.
#include "db/read_connections.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace
}  // namespace corvak::db
