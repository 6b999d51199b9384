#pragma once
// The one savepoint every multi-statement catalogue write runs under, so that
// writers nest inside each other without knowing about each other: the
// outermost RELEASE commits, any other only ends its own part.
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace corvak::db {

inline constexpr std::string_view kSavepointOpen = "SAVEPOINT corvak_islem";
inline constexpr std::string_view kSavepointRelease = "RELEASE corvak_islem";
inline constexpr std::string_view kSavepointUndo = "ROLLBACK TO corvak_islem; RELEASE corvak_islem";

enum class AlreadyRolledBack { No, Yes };
enum class AlreadyClosed { No, Yes };

inline SqlResult<void> open_savepoint(Connection& db) { return db.exec(kSavepointOpen); }

// RELEASE; on failure the unit is undone (unless the caller already did) and
// the RELEASE failure is returned, so a unit never stays half open.
SqlResult<void> release_savepoint(Connection& db,
                                  AlreadyRolledBack rolled_back = AlreadyRolledBack::No);

// Undoes the unit on a failure path; its own outcome is of no interest, since
// the writer reports the failure of its own statement.
void rollback_savepoint(Connection& db, AlreadyClosed closed = AlreadyClosed::No);

// The closing for a user's edit: the connection runs with synchronous NORMAL,
// so when this release commits, the write-ahead log is forced to the medium.
// A failing flush only warns: the edit is committed.
SqlResult<void> release_savepoint_durably(Connection& db);

// A plain transaction on a connection of its own (a reader), so that several
// reads see one state of the catalogue; it ends when the connection closes.
inline SqlResult<void> begin_transaction(Connection& db) { return db.exec("BEGIN"); }

// A read transaction whose view of the file is fixed now: in WAL mode the
// snapshot is taken at the first read, not at BEGIN. False (and nothing left
// open) when either step fails.
inline bool begin_read_snapshot(Connection& db) {
  if (!db.exec("BEGIN")) return false;
  if (!db.query_int64("SELECT COUNT(*) FROM sqlite_schema")) {
    (void)db.exec("ROLLBACK");
    return false;
  }
  return true;
}

// Ends a read snapshot and lets go of the pages it read: a reader kept for
// later would otherwise hold most of the catalogue's file while the window
// sits idle.
inline void end_read_snapshot(Connection& db) {
  (void)db.exec("COMMIT");
  (void)db.exec("PRAGMA shrink_memory");
}

// The page cache of one connection, in KiB.
inline void set_page_cache_kib(Connection& db, int kib) {
  (void)db.exec("PRAGMA cache_size = -" + std::to_string(kib));
}

// Changes when another connection commits to the file.
inline SqlResult<std::int64_t> data_version(Connection& db) {
  return db.query_int64("PRAGMA data_version");
}

}  // namespace corvak::db
