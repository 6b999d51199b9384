#pragma once
// A thin owner of the SQLite C API: a connection, prepared statements with
// bound parameters, batches, and every failure as a value carrying SQLite's
// own codes and message. Nothing here decides how the catalogue is opened.
#include <sqlite3.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/try.h"

namespace corvak::db {

struct SqliteError {
  int code = SQLITE_ERROR;           // primary result code (SQLITE_CORRUPT, SQLITE_NOTADB, ...)
  int extended_code = SQLITE_ERROR;  // the extended code of the same failure
  std::string message;

  // An error of our own, not one SQLite reported: SQLITE_ERROR with this text.
  static SqliteError generic(std::string message);
  bool operator==(const SqliteError&) const = default;
};

template <class T>
using SqlResult = std::expected<T, SqliteError>;

enum class OpenMode {
  ReadWriteCreate,  // SQLite's default: read-write, created when missing
  ReadWrite,        // the file must exist
  ReadOnly,
};

// Whether a name beginning with "file:" is read as a URI (with its options).
// Names that come from the user, such as a backup to inspect, are refused it.
enum class UriNames { Allowed, Refused };

// SQLITE_NULL, SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT or SQLITE_BLOB.
using ColumnType = int;

// The statements a connection keeps prepared between calls (prepare_kept).
class KeptStatements;

class Statement {
 public:
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), keeper_(std::move(other.keeper_)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in SQL's ?1.
  SqlResult<void> bind(int index, std::nullptr_t);
  SqlResult<void> bind(int index, double value);
  SqlResult<void> bind(int index, std::string_view text);
  SqlResult<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  SqlResult<void> bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  SqlResult<void> bind_blob(int index, std::span<const std::byte> bytes);
  template <std::integral I>
  SqlResult<void> bind(int index, I value) {
    return bind_int64(index, static_cast<std::int64_t>(value));
  }
  template <class T>
  SqlResult<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }
  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  SqlResult<void> bind_all(const Args&... args) {
    [[maybe_unused]] int index = 0;
    SqlResult<void> result;
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  // true: a row is ready; false: the statement has run to its end.
  SqlResult<bool> step();
  // Steps to the end, discarding any rows.
  SqlResult<void> run();
  // Ready to step again from the start; bindings are kept.
  void reset();

  int column_count() const;
  ColumnType column_type(int column) const;
  std::string column_name(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::vector<std::byte> column_blob(int column) const;
  std::optional<std::int64_t> column_optional_int64(int column) const;
  std::optional<double> column_optional_double(int column) const;
  std::optional<std::string> column_optional_text(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* stmt, std::weak_ptr<KeptStatements> keeper = {})
      : stmt_(stmt), keeper_(std::move(keeper)) {}
  SqlResult<void> bind_int64(int index, std::int64_t value);
  SqlResult<void> check_bind(int rc) const;
  // Finalized, or given back to the connection that keeps it.
  void release() noexcept;
  sqlite3_stmt* stmt_ = nullptr;
  std::weak_ptr<KeptStatements> keeper_;
};

// SQLite's update, commit and rollback hooks of one connection. Each runs on
// the thread that is using the connection, inside SQLite's call: keep them
// short and never touch the connection from them. Any may be empty.
struct ConnectionHooks {
  // A row of `table` (in database `database`) was inserted, updated or deleted.
  std::function<void(std::string_view database, std::string_view table)> on_row_change;
  // A transaction is about to commit; the commit always proceeds.
  std::function<void()> on_commit;
  // A whole transaction was rolled back (not a ROLLBACK TO a savepoint).
  std::function<void()> on_rollback;
};

class Connection {
 public:
  // Opens with URI names allowed and no mutex of SQLite's own (one thread
  // at a time uses a connection; its owner holds the lock).
  static SqlResult<Connection> open(const std::filesystem::path& file, OpenMode mode,
                                    UriNames uri = UriNames::Allowed);
  // A private in-memory database.
  static SqlResult<Connection> open_in_memory();

  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)),
        hooks_(std::move(other.hooks_)),
        kept_(std::move(other.kept_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs every statement of the text in turn, each to its end (rows are
  // discarded); stops at the first failure. An empty text or one of comments
  // only does nothing.
  SqlResult<void> exec(std::string_view sql);
  // Only the first statement of the text is prepared.
  SqlResult<Statement> prepare(std::string_view sql);
  // As prepare, for a long statement that runs again and again with the
  // same text: when the statement goes it is kept prepared on this
  // connection (reset, its values unbound), and the next call with the same
  // text takes it instead of compiling it anew. A text whose statement is in
  // use is prepared afresh; the connection keeps the most recent few.
  SqlResult<Statement> prepare_kept(std::string_view sql);

  // The first column of the first row; an error when there is no row.
  template <class... Args>
  SqlResult<std::int64_t> query_int64(std::string_view sql, const Args&... args) {
    auto row = first_row(sql, args...);
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return std::unexpected(SqliteError::generic("Query returned no rows"));
    return (*row)->column_int64(0);
  }
  // The first column of the first row as text; nothing when there is no row
  // or the value is NULL.
  template <class... Args>
  SqlResult<std::optional<std::string>> query_optional_text(std::string_view sql,
                                                            const Args&... args) {
    auto row = first_row(sql, args...);
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return std::optional<std::string>{};
    return (*row)->column_optional_text(0);
  }
  // Prepares, binds and runs a statement that returns no rows of interest.
  template <class... Args>
  SqlResult<void> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt).error());
    if (auto bound = stmt->bind_all(args...); !bound) return bound;
    return stmt->run();
  }

  SqlResult<std::int64_t> user_version();
  SqlResult<void> set_busy_timeout(int milliseconds);
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;

  // Registers the three hooks, replacing any registered before; null removes them.
  void set_hooks(std::unique_ptr<ConnectionHooks> hooks);

  // The connection's current error as a value.
  SqliteError last_error() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  template <class... Args>
  SqlResult<std::optional<Statement>> first_row(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt).error());
    CORVAK_TRY(stmt->bind_all(args...));
    auto has_row = stmt->step();
    if (!has_row) return std::unexpected(std::move(has_row).error());
    if (!*has_row) return std::optional<Statement>{};
    return std::optional<Statement>(std::move(*stmt));
  }
  sqlite3* db_ = nullptr;
  // Owned here so the callbacks outlive every call SQLite makes into them; the
  // handle is closed before they go.
  std::unique_ptr<ConnectionHooks> hooks_;
  // Finalized before the handle is closed; a statement still out then is
  // finalized on its own when it goes.
  std::shared_ptr<KeptStatements> kept_;
};

// The error of a handle after a failed call (the handle may be null when
// sqlite3_open_v2 could not even allocate one).
SqliteError error_of(sqlite3* db, int rc);

}  // namespace corvak::db
