/*
 * Closes the unit that open_savepoint began, by release, by undo, or by a release that also
 * flushes the write-ahead log once the outermost unit has committed.
 */
#include "db/savepoint.h"

#include "db/concat.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "runtime/files.h"
#include "runtime/log.h"

namespace corvak::db {

SqlResult<void> release_savepoint(Connection& db, AlreadyRolledBack rolled_back) {
  auto released = db.exec(kSavepointRelease);
  // A failed RELEASE leaves the savepoint open. ROLLBACK TO undoes the writes but keeps the name
  // on the stack, hence the RELEASE after it.
  if (!released && rolled_back == AlreadyRolledBack::No) (void)db.exec(kSavepointUndo);
  return released;
}

void rollback_savepoint(Connection& db, AlreadyClosed closed) {
  if (closed == AlreadyClosed::No) (void)db.exec(kSavepointUndo);
}

SqlResult<void> release_savepoint_durably(Connection& db) {
  if (auto released = release_savepoint(db); !released) return released;
  if (db.in_transaction()) return {};  // an outer unit decides when it reaches the medium
  const char* name = sqlite3_db_filename(db.handle(), "main");
  // A database in memory has an empty file name and so no log to flush.
  if (name == nullptr || *name == '\0') return {};
  const std::string wal = std::string(name) + "-wal";
  const int fd = ::open(wal.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};  // no log at the moment, for instance right after a checkpoint
  if (auto synced = sync_file_durably(fd); !synced) {
    write_log_line(kLogWarning, concat("katalog günlüğü diske indirilemedi: ", synced.error()));
  }
  ::close(fd);
  return {};
}

}  // namespace corvak::db
