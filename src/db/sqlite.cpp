/*
 * Wraps SQLite's handles so that each has one owner and failures come back as values. A Connection
 * compiles text into a Statement, which is bound, stepped and read, and which on its end is either
 * finalized or handed back to the connection's KeptStatements for reuse. Error codes from binding,
 * stepping, compiling and opening go through error_of, which must run before another call on the
 * handle overwrites its record. Closing follows a fixed order: kept statements, then the handle,
 * then the hooks SQLite may still call.
 */
#include "db/sqlite.h"

#include <algorithm>

namespace corvak::db {

SqliteError SqliteError::generic(std::string message) {
  return SqliteError{SQLITE_ERROR, SQLITE_ERROR, std::move(message)};
}

// The low byte of an extended code is its primary code: for rc 5 (SQLITE_BUSY) and a handle
// holding 517 (SQLITE_BUSY_SNAPSHOT), 517 & 0xff is 5, so the two agree and the result carries
// code 5, extended code 517 and the handle's message. When they disagree, rc and SQLite's general
// text for it are used.
SqliteError error_of(sqlite3* db, int rc) {
  // The handle's own record is richer (extended code, message with names),
  // but only when it is about this failure: a misuse never reaches it.
  const bool handle_agrees = db != nullptr && (sqlite3_extended_errcode(db) & 0xff) == (rc & 0xff);
  SqliteError error;
  error.extended_code = handle_agrees ? sqlite3_extended_errcode(db) : rc;
  error.code = error.extended_code & 0xff;
  error.message = handle_agrees ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return error;
}

// ---- Kept statements ----

class KeptStatements {
 public:
  KeptStatements() = default;
  KeptStatements(const KeptStatements&) = delete;
  KeptStatements& operator=(const KeptStatements&) = delete;
  ~KeptStatements() {
    for (const Kept& kept : kept_) sqlite3_finalize(kept.stmt);
  }

  // The kept statement of this text, now the caller's; null when none is kept.
  sqlite3_stmt* take(std::string_view sql) {
    const auto found = std::ranges::find(kept_, sql, &Kept::sql);
    if (found == kept_.end()) return nullptr;
    sqlite3_stmt* stmt = found->stmt;
    // Erasing the entry is what passes ownership on; left in, the statement could be handed out
    // twice.
    kept_.erase(found);
    return stmt;
  }

  // Reset and unbound, so that it holds no read transaction and no values.
  void give_back(sqlite3_stmt* stmt) {
    // The result is ignored because sqlite3_reset repeats the failure of the last step, which step
    // has already reported.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    const char* text = sqlite3_sql(stmt);
    std::string sql = text != nullptr ? text : "";
    // Two statements of one text can be out together, since the second call finds none kept and
    // compiles its own. The first to come back is kept and the other finalized here.
    if (std::ranges::find(kept_, sql, &Kept::sql) != kept_.end()) {
      sqlite3_finalize(stmt);
      return;
    }
    // With 32 kept, the one given back longest ago makes room. A statement in steady use returns
    // to the end of the list each time and so stays.
    if (kept_.size() >= kMostKept) {
      sqlite3_finalize(kept_.front().stmt);
      kept_.erase(kept_.begin());
    }
    kept_.push_back({std::move(sql), stmt});
  }

 private:
  struct Kept {
    // For "SELECT 1; SELECT 2" this is only "SELECT 1;", so a later take with the whole text does
    // not match and compiles again.
    std::string sql;  // as SQLite holds it: the first statement of the text
    sqlite3_stmt* stmt;
  };
  static constexpr std::size_t kMostKept = 32;
  std::vector<Kept> kept_;  // the most recently given back last
};

// ---- Statement ----

void Statement::release() noexcept {
  if (stmt_ == nullptr) return;
  // The lock fails for a plain prepare, which has no keeper, and when the connection is already
  // gone. Finalizing is still valid then, because sqlite3_close_v2 keeps the handle alive until
  // its last statement is finalized.
  if (auto keeper = keeper_.lock())
    keeper->give_back(stmt_);
  else
    sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  keeper_.reset();
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The old statement goes first, since its pointer is overwritten next. The other object is
    // left with null, which release skips.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    keeper_ = std::move(other.keeper_);
  }
  return *this;
}

Statement::~Statement() { release(); }

SqlResult<void> Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(error_of(sqlite3_db_handle(stmt_), rc));
}

SqlResult<void> Statement::bind(int index, std::nullptr_t) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

// SQLite stores a NaN bound here as NULL.
SqlResult<void> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

SqlResult<void> Statement::bind(int index, std::string_view text) {
  // A null data pointer would bind NULL instead of an empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may be a
  // temporary.
  return check_bind(
      sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

SqlResult<void> Statement::bind_blob(int index, std::span<const std::byte> bytes) {
  // An empty span may have a null pointer, which would bind NULL; the address of this byte, with
  // size 0, binds an empty blob instead.
  static const std::byte empty{};
  const void* data = bytes.data() != nullptr ? static_cast<const void*>(bytes.data()) : &empty;
  return check_bind(sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT));
}

SqlResult<void> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

// Stop once this gives false: stepping again without a reset starts the statement over, and a
// write would be carried out a second time.
SqlResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(sqlite3_db_handle(stmt_), rc));
}

SqlResult<void> Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) return {};
  }
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Statement::column_type(int column) const { return sqlite3_column_type(stmt_, column); }

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? name : "";
}

std::int64_t Statement::column_int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

// The text is fetched before its size, because fetching may convert the value and the size must be
// that of the converted text. The explicit size keeps embedded zero bytes. NULL gives an empty
// string; column_optional_text tells the two apart.
std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

std::vector<std::byte> Statement::column_blob(int column) const {
  const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // SQLite gives a null pointer for a blob of length zero as well as for NULL, so both come back
  // as an empty vector.
  if (data == nullptr) return {};
  return std::vector<std::byte>(data, data + size);
}

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
  // The type is asked before the value is read, because a converting read leaves the reported type
  // undefined.
  if (column_type(column) == SQLITE_NULL) return std::nullopt;
  return column_int64(column);
}

std::optional<double> Statement::column_optional_double(int column) const {
  if (column_type(column) == SQLITE_NULL) return std::nullopt;
  return column_double(column);
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (column_type(column) == SQLITE_NULL) return std::nullopt;
  return column_text(column);
}

// ---- Connection ----

namespace {
// Unless told otherwise before its first connection, SQLite counts every
// allocation under one process-wide lock, and connections working side by
// side on their own threads then wait for each other at every allocation.
// Nothing here reads those counts.
void configure_sqlite_once() {
  // Has to run before SQLite initialises itself, which opening a connection triggers. The static
  // makes it happen once even when several threads open their first connections together.
  static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)configured;
}
}  // namespace

SqlResult<Connection> Connection::open(const std::filesystem::path& file, OpenMode mode,
                                       UriNames uri) {
  configure_sqlite_once();
  int flags = SQLITE_OPEN_NOMUTEX | (uri == UriNames::Allowed ? SQLITE_OPEN_URI : 0);
  switch (mode) {
    case OpenMode::ReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case OpenMode::ReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case OpenMode::ReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still gives a handle. Its message is copied out first, and then the
    // handle has to be closed or it leaks.
    SqliteError error = error_of(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  // From here on, calls return extended codes, so rc values must be masked with 0xff before they
  // are compared with a primary code.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

SqlResult<Connection> Connection::open_in_memory() {
  return open(":memory:", OpenMode::ReadWriteCreate);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Same order as the destructor: the kept statements are finalized while their handle is open,
    // and the old hooks are replaced only after it is closed.
    kept_.reset();
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    // SQLite holds the address of the ConnectionHooks object itself, which a move of the
    // unique_ptr does not change, so the registration stays valid.
    hooks_ = std::move(other.hooks_);
    kept_ = std::move(other.kept_);
  }
  return *this;
}

Connection::~Connection() {
  kept_.reset();
  sqlite3_close_v2(db_);
}

namespace {
void update_hook_trampoline(void* context, int, const char* database, const char* table,
                            sqlite3_int64) {
  auto* hooks = static_cast<ConnectionHooks*>(context);
  if (hooks->on_row_change) {
    // A string_view must not be built from a null pointer, hence the empty texts.
    hooks->on_row_change(database != nullptr ? database : "", table != nullptr ? table : "");
  }
}
int commit_hook_trampoline(void* context) {
  auto* hooks = static_cast<ConnectionHooks*>(context);
  if (hooks->on_commit) hooks->on_commit();
  return 0;  // never turn the commit into a rollback
}
void rollback_hook_trampoline(void* context) {
  auto* hooks = static_cast<ConnectionHooks*>(context);
  if (hooks->on_rollback) hooks->on_rollback();
}
}  // namespace

void Connection::set_hooks(std::unique_ptr<ConnectionHooks> hooks) {
  ConnectionHooks* raw = hooks.get();
  if (raw != nullptr) {
    sqlite3_update_hook(db_, update_hook_trampoline, raw);
    sqlite3_commit_hook(db_, commit_hook_trampoline, raw);
    sqlite3_rollback_hook(db_, rollback_hook_trampoline, raw);
  } else {
    sqlite3_update_hook(db_, nullptr, nullptr);
    sqlite3_commit_hook(db_, nullptr, nullptr);
    sqlite3_rollback_hook(db_, nullptr, nullptr);
  }
  hooks_ = std::move(hooks);  // the old callbacks go only once SQLite no longer points at them
}

// Opens no savepoint of its own: when the third statement fails, the first two stay done unless
// the caller rolls them back.
SqlResult<void> Connection::exec(std::string_view sql) {
  const char* at = sql.data();
  const char* end = sql.data() + sql.size();
  while (at < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, at, static_cast<int>(end - at), &raw, &tail);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    // The tail points just past the statement that was compiled, so each round takes up the text
    // where the last one stopped.
    at = tail;
    if (raw == nullptr) continue;  // white space or a comment
    // Finalized at the end of each round, so no earlier statement is still open when the next one
    // is compiled and run.
    Statement stmt(raw);
    if (auto done = stmt.run(); !done) return done;
  }
  return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  if (raw == nullptr) return std::unexpected(SqliteError::generic("empty statement"));
  return Statement(raw);
}

SqlResult<Statement> Connection::prepare_kept(std::string_view sql) {
  // Shared so that each statement can hold a weak reference to it and notice when the connection
  // has gone. Moving the connection moves the pointer, and statements still out find their way
  // back.
  if (!kept_) kept_ = std::make_shared<KeptStatements>();
  if (sqlite3_stmt* kept = kept_->take(sql)) return Statement(kept, kept_);
  sqlite3_stmt* raw = nullptr;
  // The persistent flag tells SQLite that the statement will be held for long, so that it spares
  // the small memory pool meant for short-lived ones.
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  if (raw == nullptr) return std::unexpected(SqliteError::generic("empty statement"));
  return Statement(raw, kept_);
}

SqlResult<std::int64_t> Connection::user_version() { return query_int64("PRAGMA user_version"); }

SqlResult<void> Connection::set_busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// Autocommit is also off inside a savepoint opened without BEGIN, so this is true there too.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

SqliteError Connection::last_error() const { return error_of(db_, sqlite3_extended_errcode(db_)); }

}  // namespace corvak::db
