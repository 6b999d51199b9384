/*
 * Checks the thin layer over SQLite: opening connections, running batches, binding and reading
 * values, error codes, and statements kept for reuse. Most tests open a private in-memory
 * database, and those about open modes and foreign files use paths from the fixture. Calls return
 * either a value or an error with SQLite's codes and message. must() unwraps the steps that have
 * to succeed, while the call under test is usually examined directly.
 */
#include "db/sqlite.h"

#include <gtest/gtest.h>

#include "catalogue_fixture.h"

namespace corvak::db {
namespace {

using testing::must;

class SqliteTest : public testing::CatalogueTest {};

TEST_F(SqliteTest, BatchRunsEveryStatementAndQueriesReadThem) {
  Connection db = must(Connection::open_in_memory());
  // The comment after the last semicolon compiles to no statement, and exec has to take that as
  // the end of the batch and not as a failure.
  must(
      db.exec("CREATE TABLE t (a INTEGER, b TEXT); INSERT INTO t VALUES (1, 'x'); "
              "INSERT INTO t VALUES (2, NULL); -- a comment at the end"));
  EXPECT_EQ(must(db.query_int64("SELECT COUNT(*) FROM t")), 2);
  EXPECT_EQ(must(db.query_int64("SELECT a FROM t WHERE b = ?1", "x")), 1);
  EXPECT_EQ(must(db.query_optional_text("SELECT b FROM t WHERE a = ?1", 1)), "x");
  // A NULL value and a missing row both come back as nullopt, so this query cannot tell them
  // apart. query_int64 has no such answer and reports a missing row as a failure.
  EXPECT_EQ(must(db.query_optional_text("SELECT b FROM t WHERE a = ?1", 2)), std::nullopt);
  EXPECT_EQ(must(db.query_optional_text("SELECT b FROM t WHERE a = ?1", 3)), std::nullopt);
  EXPECT_FALSE(db.query_int64("SELECT a FROM t WHERE a = 99").has_value());
  EXPECT_TRUE(db.exec("").has_value());
  EXPECT_TRUE(db.exec("-- only a comment").has_value());
}

TEST_F(SqliteTest, BindsEveryKindOfValue) {
  Connection db = must(Connection::open_in_memory());
  must(db.exec("CREATE TABLE v (i INTEGER, r REAL, t TEXT, b BLOB, n)"));
  const std::vector<std::byte> blob = {std::byte{0}, std::byte{0xff}, std::byte{7}};
  Statement insert = must(db.prepare("INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5)"));
  // 1 << 40 does not fit in 32 bits, so a narrowing on the way would show. The text is four bytes,
  // two for the first letter, then a zero byte and z, so a length taken from the terminator would
  // cut it short. Parameters 4 and 5 are left for the calls below.
  must(insert.bind_all(std::int64_t{1} << 40, 2.5, std::string_view("ç\0z", 4)));
  must(insert.bind_blob(4, blob));
  // An empty optional is bound as NULL.
  must(insert.bind(5, std::optional<int>{}));
  must(insert.run());
  EXPECT_EQ(db.changes(), 1);

  Statement read = must(db.prepare("SELECT i, r, t, b, n, typeof(n) FROM v"));
  ASSERT_TRUE(must(read.step()));
  // Columns count from 0, while the parameters bound above count from 1.
  EXPECT_EQ(read.column_int64(0), std::int64_t{1} << 40);
  EXPECT_EQ(read.column_double(1), 2.5);
  EXPECT_EQ(read.column_text(2), std::string("ç\0z", 4));
  EXPECT_EQ(read.column_blob(3), blob);
  EXPECT_EQ(read.column_optional_int64(4), std::nullopt);
  EXPECT_EQ(read.column_text(5), "null");
  EXPECT_FALSE(must(read.step()));
}

TEST_F(SqliteTest, EmptyTextAndEmptyBlobAreNotNull) {
  Connection db = must(Connection::open_in_memory());
  Statement stmt = must(db.prepare("SELECT typeof(?1), typeof(?2)"));
  // A default string_view has a null data pointer, and SQLite binds NULL for a null pointer. The
  // wrapper has to pass a real pointer with length 0 for the type to stay text. The same goes for
  // the empty blob.
  must(stmt.bind(1, std::string_view()));
  must(stmt.bind_blob(2, {}));
  ASSERT_TRUE(must(stmt.step()));
  EXPECT_EQ(stmt.column_text(0), "text");
  EXPECT_EQ(stmt.column_text(1), "blob");
}

TEST_F(SqliteTest, FailuresCarrySqliteCodesAndMessages) {
  Connection db = must(Connection::open_in_memory());
  auto syntax = db.exec("SELEC 1");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error().code, SQLITE_ERROR);
  EXPECT_NE(syntax.error().message.find("syntax error"), std::string::npos);

  must(db.exec("CREATE TABLE u (k TEXT UNIQUE); INSERT INTO u VALUES ('a');"));
  auto duplicate = db.execute("INSERT INTO u VALUES (?1)", "a");
  ASSERT_FALSE(duplicate.has_value());
  // code holds the primary result, and extended_code tells which kind of constraint failed.
  EXPECT_EQ(duplicate.error().code, SQLITE_CONSTRAINT);
  EXPECT_EQ(duplicate.error().extended_code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(duplicate.error().message, "UNIQUE constraint failed: u.k");

  // A batch stops at its first failure.
  EXPECT_FALSE(db.exec("INSERT INTO u VALUES ('b'); INSERT INTO u VALUES ('a'); "
                       "INSERT INTO u VALUES ('c');")
                   .has_value());
  // No transaction surrounds the batch, so each statement commits on its own: 'b' stays beside the
  // first 'a', the repeated 'a' fails and 'c' is never tried.
  EXPECT_EQ(must(db.query_int64("SELECT COUNT(*) FROM u")), 2);

  Statement one = must(db.prepare("SELECT ?1"));
  // The statement has a single parameter, so index 2 does not exist.
  auto out_of_range = one.bind(2, 1);
  ASSERT_FALSE(out_of_range.has_value());
  EXPECT_EQ(out_of_range.error().code, SQLITE_RANGE);
}

TEST_F(SqliteTest, OpenModes) {
  const auto missing = file("missing.db");
  // ReadWrite must not create the file. SQLite would leave an empty database behind if the create
  // flag were passed, hence the check on disk.
  auto read_write = Connection::open(missing, OpenMode::ReadWrite);
  ASSERT_FALSE(read_write.has_value());
  EXPECT_EQ(read_write.error().code, SQLITE_CANTOPEN);
  EXPECT_FALSE(std::filesystem::exists(missing));

  const auto created = file("made.db");
  {
    // The inner scope closes the writer before the read-only connection opens the same file.
    Connection db = must(Connection::open(created, OpenMode::ReadWriteCreate));
    must(db.exec("CREATE TABLE t (a); INSERT INTO t VALUES (1);"));
  }
  Connection reader = must(Connection::open(created, OpenMode::ReadOnly));
  EXPECT_EQ(must(reader.query_int64("SELECT a FROM t")), 1);
  auto write = reader.exec("INSERT INTO t VALUES (2)");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().code, SQLITE_READONLY);
}

// Connections on threads of their own share no allocation counter: SQLite
// keeps none once the first connection has opened.
TEST_F(SqliteTest, SqliteCountsNoAllocations) {
  Connection db = must(Connection::open_in_memory());
  // The table lives in memory, so the 100,000-byte blob is still held when the counter is read. A
  // result of 0 then means that counting is off, not that nothing was allocated.
  must(db.exec("CREATE TABLE t (a); INSERT INTO t VALUES (randomblob(100000));"));
  EXPECT_EQ(sqlite3_memory_used(), 0);
}

TEST_F(SqliteTest, TextFileIsNotADatabase) {
  const auto text = file("notes.db");
  testing::write_file_bytes(text, "these are notes, not a catalogue\n");
  // Opening succeeds because SQLite does not read the header until it first needs the file. The
  // first query is where the wrong format shows.
  Connection db = must(Connection::open(text, OpenMode::ReadOnly));
  auto version = db.user_version();
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().code, SQLITE_NOTADB);
}

TEST_F(SqliteTest, TransactionsAreVisible) {
  Connection db = must(Connection::open_in_memory());
  EXPECT_FALSE(db.in_transaction());
  must(db.exec("BEGIN"));
  EXPECT_TRUE(db.in_transaction());
  must(db.exec("ROLLBACK"));
  EXPECT_FALSE(db.in_transaction());
}

// A kept statement comes back as a fresh one would: the same compiled
// statement for the same text, reset, with no values of its last use; a
// text in use gets a statement of its own; a change of the schema between
// uses is seen; a statement that outlives its connection is still let go.
TEST_F(SqliteTest, KeptStatementsComeBackResetAndUnbound) {
  Connection db = must(Connection::open_in_memory());
  must(db.exec("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
  // ?1 appears twice: the second column tells whether it is unbound, and an unbound ?1 becomes 0
  // and lets every row through. With 2 bound, only the rows 2 and 3 count.
  const std::string sql = "SELECT COUNT(*), ?1 IS NULL FROM t WHERE a >= COALESCE(?1, 0)";
  sqlite3_stmt* first = nullptr;
  {
    Statement stmt = must(db.prepare_kept(sql));
    first = stmt.handle();
    must(stmt.bind(1, 2));
    ASSERT_TRUE(must(stmt.step()));  // left in the middle of its rows
    EXPECT_EQ(stmt.column_int64(0), 2);
  }
  EXPECT_FALSE(db.in_transaction());
  {
    Statement again = must(db.prepare_kept(sql));
    // The same handle shows that the text was not compiled again.
    EXPECT_EQ(again.handle(), first);
    EXPECT_FALSE(sqlite3_stmt_busy(again.handle()));
    ASSERT_TRUE(must(again.step()));
    EXPECT_EQ(again.column_int64(0), 3);  // ?1 unbound again
    EXPECT_EQ(again.column_int64(1), 1);
    // While again is in use its compiled statement cannot be shared, as stepping one would move
    // the other's rows.
    Statement beside = must(db.prepare_kept(sql));
    EXPECT_NE(beside.handle(), again.handle());
    ASSERT_TRUE(must(beside.step()));
    EXPECT_EQ(beside.column_int64(0), 3);
  }
  // The kept statement was compiled before this change. It has to see the new schema and count the
  // fourth row.
  must(db.exec("ALTER TABLE t ADD COLUMN b TEXT; INSERT INTO t (a) VALUES (4);"));
  {
    Statement stmt = must(db.prepare_kept(sql));
    ASSERT_TRUE(must(stmt.step()));
    EXPECT_EQ(stmt.column_int64(0), 4);
    Statement moved = std::move(stmt);
    stmt = must(db.prepare_kept("SELECT 1"));  // the moved-from one takes another
    // The moved statement keeps its current row, even though its former owner now holds something
    // else.
    EXPECT_EQ(moved.column_int64(0), 4);
  }
  EXPECT_FALSE(db.prepare_kept("SELECT FROM").has_value());
  // Empty text is fine for exec, but it yields no statement to hand out, so here it is a failure.
  EXPECT_FALSE(db.prepare_kept("").has_value());

  // Declared outside the block so that it is destroyed after the connection it came from.
  std::optional<Statement> outliving;
  {
    Connection other = must(Connection::open_in_memory());
    outliving.emplace(must(other.prepare_kept("SELECT 1")));
    // Forty different texts pass through one connection, and each must give its own number,
    // however many are kept.
    for (int i = 0; i < 40; ++i) {
      auto kept = must(other.prepare_kept("SELECT " + std::to_string(i)));
      ASSERT_TRUE(must(kept.step()));
      EXPECT_EQ(kept.column_int64(0), i);
    }
  }
  outliving.reset();
}

}  // namespace
}  // namespace corvak::db
