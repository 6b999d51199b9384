/*
 * Computes a file's content identity and uses it to decide what a changed size or modification
 * time means for the catalogue. The re-check compares the row with the values passed in and hashes
 * the file only when the size is equal, the time differs and an old identity is known. For other
 * content it deletes the derived files, then either sets a removed row aside or clears a live one,
 * records the id for the in-memory caches and refreshes the search rows. The variant for callers
 * without the lock looks up the row first, hashes with the lock released, and then takes the lock
 * again to decide.
 */
#include "db/content_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "db/change_notification.h"
#include "db/concat.h"
#include "db/file_rows.h"
#include "db/savepoint.h"
#include "db/search_rows.h"
#include "derived_media_key/derived_media_key.h"
#include "karma/karma.h"
#include "platform/path_queries.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace fs = std::filesystem;

namespace corvak::db {

namespace {

// Exactly `length` bytes at `offset`; false on a failure or an early end.
bool read_exactly(int fd, std::byte* into, std::size_t length, off_t offset) {
  // pread may return fewer bytes than asked for, so the loop goes on from where the last read
  // ended. A signal's interruption is retried; a return of 0 means the file ended early.
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, into + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Closes the descriptor on every return path. Copying is deleted because two owners would close
// the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// The size given by the caller is part of the hash, so it must be the same figure on every call
// for the same content. For 3145728 bytes the windows start at 0 and 2097152, and the bytes
// between them aren't read; for 1572864 bytes the second starts at 524288 and the two overlap.
std::optional<std::string> compute_content_id(const fs::path& path, std::int64_t size) {
  if (size <= 0) return std::nullopt;
  // A placeholder is never opened: opening it would start a download.
  if (!std::holds_alternative<FilePresent>(file_presence(path))) return std::nullopt;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  const auto length = static_cast<std::uint64_t>(size);
  Xxh64State state;
  std::array<std::byte, 8> size_bytes;
  // Writes the size lowest byte first whatever the machine's own byte order: 1048577 becomes 01 00
  // 10 and five zero bytes. Changing this would make stored identities mismatch.
  for (int i = 0; i < 8; ++i) size_bytes[i] = static_cast<std::byte>(length >> (8 * i));
  xxh64_update(state, size_bytes);
  // A file of up to one window is read whole here and skips the second read.
  std::vector<std::byte> window(std::min(length, kContentWindowBytes));
  if (!read_exactly(fd.get(), window.data(), window.size(), 0)) return std::nullopt;
  xxh64_update(state, window);
  if (length > kContentWindowBytes) {
    // Counted back from the file's actual end, which may differ from `size`.
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    // The file has shrunk to less than a window since its size was taken; the offset below would
    // be negative.
    if (end < static_cast<off_t>(kContentWindowBytes)) return std::nullopt;
    if (!read_exactly(fd.get(), window.data(), kContentWindowBytes,
                      end - static_cast<off_t>(kContentWindowBytes))) {
      return std::nullopt;
    }
    xxh64_update(state, window);
  }
  return hex16(xxh64_finish(state));
}

// Stops at the first failure and opens no savepoint itself, so a caller that needs all or nothing
// must hold one, as clear_live_row does.
SqlResult<void> delete_sense_rows(Connection& db, std::int64_t file_id) {
  for (const std::string_view sql : {"DELETE FROM sense_etiket WHERE file_id = ?1",
                                     "DELETE FROM sense_karar_izi WHERE file_id = ?1",
                                     "DELETE FROM sense_etiketlenen WHERE file_id = ?1"}) {
    if (auto done = db.execute(sql, file_id); !done) return done;
  }
  return {};
}

namespace {

// Keyed by the size the old content had: the key takes the size into its
// hash, so the new size would find nothing to delete.
void delete_derived_files(const fs::path& path, std::int64_t stored_size) {
  // A negative stored size counts as 0, since the cast would otherwise turn it into a huge number.
  const std::string key = derived_media_key::derived_media_key(
      path, static_cast<std::uint64_t>(stored_size < 0 ? 0 : stored_size));
  const fs::path data = app_support_dir();
  remove_path(data / "thumbs" / (key + ".jpg"));
  remove_path(data / "filmstrips" / (key + "_strip4.jpg"));
  remove_path(data / "proxies" / (key + "-v3.mp4"));
  remove_path(data / "atlas" / "model" / key);
  remove_path(data / "atlas" / "yogun" / (key + ".json"));
}

// Clears everything or nothing, inside one savepoint. The row itself stays, with its path, size
// and mtime untouched, so the same arguments would lead to a reset again until those columns are
// updated elsewhere.
SqlResult<void> clear_live_row(Connection& db, std::int64_t id) {
  if (auto opened = open_savepoint(db); !opened) return opened;
  static constexpr std::string_view kStatements[] = {
      "UPDATE files SET thumb_path = NULL, thumb_ms = NULL, kapak_kurali = NULL, "
      "filmstrip_path = NULL, proxy_path = NULL, atlas_path = NULL, atlas_hucre_w = NULL, "
      "atlas_hucre_h = NULL, atlas_sutun = NULL, atlas_hucre_sayisi = NULL, atlas_hucre_ms = NULL, "
      "karanlik_oran = NULL, yetenek_onizleme = NULL, yetenek_onizleme_neden = NULL, "
      "content_id = NULL, dhash = NULL, sharpness = NULL, audio_db = NULL, audio_peak = NULL, "
      "defo_surumu = NULL WHERE id = ?1",
      "DELETE FROM embeddings WHERE file_id = ?1",
      "DELETE FROM moments WHERE file_id = ?1",
      "DELETE FROM ham_desifre WHERE file_id = ?1",
      "DELETE FROM ses_izi WHERE file_id = ?1",
      "DELETE FROM cozum_hatasi WHERE file_id = ?1",
      "DELETE FROM yazi_cozumu WHERE file_id = ?1",
      "DELETE FROM gorsel_cozumu WHERE file_id = ?1",
      "DELETE FROM yenileme_istegi WHERE file_id = ?1",
  };
  // Starts as success and then carries the first error past all the remaining statements to the
  // rollback.
  SqlResult<void> done;
  for (const std::string_view sql : kStatements) {
    if (done = db.execute(sql, id); !done) break;
  }
  if (done) done = delete_sense_rows(db, id);
  for (const std::string_view sql : {"DELETE FROM link_kamera_isaretleri WHERE file_id = ?1",
                                     "DELETE FROM link_kamera_bakilan WHERE file_id = ?1",
                                     "DELETE FROM defolar WHERE file_id = ?1"}) {
    if (!done) break;
    done = db.execute(sql, id);
  }
  if (!done) {
    rollback_savepoint(db);
    return done;
  }
  return release_savepoint(db);
}

}  // namespace

// Equal size and time end at once. Equal size with another time is settled by the identity, if the
// row has one. Another size, or a row without an identity, counts as other content and no hash is
// taken.
SqlResult<ContentRecheck> reset_derived_data(Connection& db, const fs::path& path,
                                             std::int64_t size, std::int64_t mtime,
                                             const ContentIdSource& source) {
  auto found = find_file_by_path(db, path.native());
  if (!found) return std::unexpected(std::move(found).error());
  if (!*found) return ContentRecheck{ContentRecheck::Kind::NoRow, 0};
  const FileByPath& row = **found;
  if (row.size == size) {
    if (row.mtime == mtime) return ContentRecheck{ContentRecheck::Kind::Unchanged, row.id};
    if (row.content_id) {
      const auto now =
          source ? source() : compute_content_id(path, std::max<std::int64_t>(size, 0));
      // Unread is not "different": resetting would throw away the clip's
      // analysis and the user's own transcript corrections for nothing.
      if (!now) return ContentRecheck{ContentRecheck::Kind::Unreadable, row.id};
      if (*now == *row.content_id) {
        if (auto updated = db.execute("UPDATE files SET mtime = ?2 WHERE id = ?1", row.id, mtime);
            !updated) {
          return std::unexpected(updated.error());
        }
        return ContentRecheck{ContentRecheck::Kind::TimeOnly, row.id};
      }
    }
  }
  // Uses the row's size, not the new one, and comes before the removed and live rows part ways, so
  // both lose their derived files.
  delete_derived_files(path, row.size);
  // A removed row keeps its data and id but gives up the path, which leaves the path free for a
  // new row.
  if (row.removed) {
    if (auto moved = set_aside_removed_row(db, row.id, path.native()); !moved) {
      return std::unexpected(moved.error());
    }
    return ContentRecheck{ContentRecheck::Kind::SetAside, row.id};
  }
  CORVAK_TRY(clear_live_row(db, row.id));
  record_changed_file_ids({row.id});
  const std::int64_t ids[] = {row.id};
  // The row is already cleared at this point, so a failed refresh is logged and the result is
  // still a reset.
  if (auto refreshed = refresh_search_rows(db, ids); !refreshed) {
    write_log_line(kLogWarning, concat("klip ", row.id,
                                       " arama dizini tazelenemedi: ", refreshed.error().message));
  }
  return ContentRecheck{ContentRecheck::Kind::Reset, row.id};
}

std::expected<ContentRecheck, std::string> recheck_changed_file_content(
    const ConnectionAccess& access, const fs::path& path, std::int64_t size, std::int64_t mtime) {
  SqlResult<std::optional<FileByPath>> found = std::optional<FileByPath>{};
  if (auto held = access([&](Connection& db) { found = find_file_by_path(db, path.native()); });
      !held) {
    return std::unexpected(held.error());
  }
  if (!found) return std::unexpected(found.error().message);
  // The same test that makes reset_derived_data ask for an identity, made early so that the slow
  // read happens between the two holds.
  const bool needs_identity = *found && (*found)->size == size && (*found)->mtime != mtime &&
                              (*found)->content_id.has_value();
  std::optional<std::string> identity;
  if (needs_identity) identity = compute_content_id(path, std::max<std::int64_t>(size, 0));
  ContentIdSource source;
  // Passes the result on even when it is empty. The second step then reports the file as
  // unreadable and doesn't try to read it again under the lock.
  if (needs_identity) source = [&identity] { return identity; };
  SqlResult<ContentRecheck> outcome = ContentRecheck{};
  // The row is looked up afresh in here, because it may have changed while the lock was free.
  if (auto held = access(
          [&](Connection& db) { outcome = reset_derived_data(db, path, size, mtime, source); });
      !held) {
    // Two failures are kept apart: this one means the body didn't run, the one below that a
    // statement in it failed.
    return std::unexpected(held.error());
  }
  if (!outcome) return std::unexpected(outcome.error().message);
  return *outcome;
}

}  // namespace corvak::db
