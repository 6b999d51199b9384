// The savepoint convention: all-or-nothing units that nest, and the durable
// release that forces the write-ahead log only when it commits.
#include "db/savepoint.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/catalogue_fixture.h"

namespace corvak::db {
namespace {

using testing::CatalogueTest;
using testing::must;

class SavepointTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    db_.emplace(testing::open_catalogue(file("corvak.db")));
    // The database is a real file in WAL mode because the durable test looks for its log on disk.
    // NOT NULL on x gives the tests a statement that is sure to fail.
    must(db().exec("PRAGMA journal_mode = WAL; CREATE TABLE t (x INTEGER NOT NULL);"));
  }
  Connection& db() { return *db_; }
  std::int64_t rows() { return must(db().query_int64("SELECT count(*) FROM t")); }

  // The writer pattern: a unit of two statements, the second chosen by the test.
  SqlResult<void> unit(std::string_view second) {
    // When the savepoint itself cannot be opened there is nothing to undo, so the error goes
    // straight back.
    if (auto opened = open_savepoint(db()); !opened) return opened;
    auto done = db().exec("INSERT INTO t VALUES (1)");
    if (done) done = db().exec(second);
    if (!done) {
      // The first error already sits in done, so whatever the rollback does cannot replace what
      // the caller sees.
      rollback_savepoint(db());
      return done;
    }
    return release_savepoint(db());
  }

  std::optional<Connection> db_;
};

TEST_F(SavepointTest, AFailingStatementLeavesNoTraceAndIsWhatTheCallerSees) {
  auto failed = unit("INSERT INTO t VALUES (NULL)");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, SQLITE_CONSTRAINT);
  // The insert of 1 had succeeded before NULL was refused, so a count of 0 shows that it was
  // undone too.
  EXPECT_EQ(rows(), 0);
  EXPECT_FALSE(db().in_transaction());
  ASSERT_TRUE(unit("INSERT INTO t VALUES (2)"));
  EXPECT_EQ(rows(), 2);
}

TEST_F(SavepointTest, AnInnerUnitGoesWithItsOuterRollback) {
  must(open_savepoint(db()));
  // The inner release succeeds but commits nothing, as the outer savepoint is still open. Both
  // rows, 1 and 2, go with the rollback below.
  ASSERT_TRUE(unit("INSERT INTO t VALUES (2)"));
  EXPECT_TRUE(db().in_transaction());
  rollback_savepoint(db());
  EXPECT_EQ(rows(), 0);
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(SavepointTest, AFailedReleaseUndoesTheUnit) {
  // A deferred foreign key makes the commit itself fail.
  must(
      db().exec("PRAGMA foreign_keys = ON; CREATE TABLE p (id INTEGER PRIMARY KEY);"
                "CREATE TABLE c (p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"));
  must(open_savepoint(db()));
  must(db().exec("INSERT INTO c VALUES (5)"));
  auto released = release_savepoint(db());
  ASSERT_FALSE(released);
  // SQLite keeps the transaction open when a deferred key stops the commit, so release_savepoint
  // has to roll back by itself for this to hold.
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(must(db().query_int64("SELECT count(*) FROM c")), 0);
}

TEST_F(SavepointTest, RollbackOfAClosedUnitRunsNothing) {
  must(open_savepoint(db()));
  must(db().exec("INSERT INTO t VALUES (1)"));
  // The savepoint is in fact still open here. Only the flag says otherwise, so the surviving
  // transaction and row prove that no SQL ran.
  rollback_savepoint(db(), AlreadyClosed::Yes);
  EXPECT_TRUE(db().in_transaction());
  must(release_savepoint(db()));
  EXPECT_EQ(rows(), 1);
}

TEST_F(SavepointTest, DurableReleaseCommitsAtEveryLevelAndWithoutALog) {
  must(open_savepoint(db()));
  must(open_savepoint(db()));
  must(db().exec("INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(release_savepoint_durably(db()));  // inner: the outer unit decides
  EXPECT_TRUE(db().in_transaction());
  ASSERT_TRUE(release_savepoint_durably(db()));
  EXPECT_FALSE(db().in_transaction());
  EXPECT_TRUE(std::filesystem::exists(file("corvak.db-wal")));

  // After a checkpoint that truncated the log away there is nothing to force.
  must(db().exec("PRAGMA journal_mode = DELETE"));
  ASSERT_FALSE(std::filesystem::exists(file("corvak.db-wal")));
  must(open_savepoint(db()));
  must(db().exec("INSERT INTO t VALUES (2)"));
  ASSERT_TRUE(release_savepoint_durably(db()));
  EXPECT_EQ(rows(), 2);
  EXPECT_TRUE(log_lines("uyarı").empty());
}

TEST_F(SavepointTest, DurableReleaseOfAnInMemoryCatalogue) {
  Connection memory = testing::open_memory_catalogue();
  // The savepoint is opened by its literal name, which ties the release to that same name.
  must(memory.exec("CREATE TABLE t (x); SAVEPOINT corvak_islem; INSERT INTO t VALUES (1);"));
  ASSERT_TRUE(release_savepoint_durably(memory));
  EXPECT_EQ(must(memory.query_int64("SELECT count(*) FROM t")), 1);
}

}  // namespace
}  // namespace corvak::db
