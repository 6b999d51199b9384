/*
 * Stores one probed record as a row of `files`, along with its camera and whole-file clip, and
 * resets what no longer fits changed content. upsert_probed_file wraps upsert_inside in a
 * savepoint, so an error on the way undoes the steps before it. upsert_inside first reads the row
 * as stored, because the upsert overwrites the size and time that follow_content_change later
 * compares. A removed row is settled before the upsert too: the statement clears deleted_at on a
 * path conflict and would bring back whatever row still holds the path.
 */
#include "db/file_upsert.h"

#include "db/camera_rules.h"

#include <array>
#include <filesystem>

#include "db/change_notification.h"
#include "db/content_identity.h"
#include "db/file_rows.h"
#include "db/savepoint.h"
#include "platform/volumes.h"
#include "runtime/try.h"

namespace corvak::db {

namespace {

// The conflict rules, column by column: "excluded" is the record, "files" the
// stored row (SET expressions all see the row as it was).
constexpr std::string_view kUpsertSql = R"sql(
INSERT INTO files (path, file_name, size, mtime, duration_ms, width, height, codec, fps,
  camera_raw, captured_at, signature, created_at, pix_fmt, rotation, color_transfer, lat, lon,
  yetenek_katalog, yetenek_katalog_neden, parti_id, timecode, audio_channels, kare_hizi_degisken,
  yer, iso, enstantane_sn, diyafram, odak_mm, lens, video_akisi, ses_akisi, gps_saati,
  odak_esdeger, cekim_saat_dilimi, quicktime_tarihi_okundu)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19,
  ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35, ?36)
ON CONFLICT(path) DO UPDATE SET
  size = excluded.size,
  mtime = excluded.mtime,
  duration_ms = COALESCE(excluded.duration_ms, files.duration_ms),
  width = COALESCE(excluded.width, files.width),
  height = COALESCE(excluded.height, files.height),
  codec = COALESCE(excluded.codec, files.codec),
  pix_fmt = COALESCE(excluded.pix_fmt, files.pix_fmt),
  rotation = COALESCE(excluded.rotation, files.rotation),
  color_transfer = COALESCE(excluded.color_transfer, files.color_transfer),
  timecode = COALESCE(excluded.timecode, files.timecode),
  audio_channels = COALESCE(excluded.audio_channels, files.audio_channels),
  kare_hizi_degisken = COALESCE(excluded.kare_hizi_degisken, files.kare_hizi_degisken),
  fps = COALESCE(excluded.fps, files.fps),
  camera_raw = COALESCE(files.camera_raw, excluded.camera_raw),
  captured_at = COALESCE(excluded.captured_at, files.captured_at),
  cekim_saat_dilimi = CASE WHEN excluded.captured_at IS NOT NULL
    THEN excluded.cekim_saat_dilimi ELSE files.cekim_saat_dilimi END,
  quicktime_tarihi_okundu = MAX(files.quicktime_tarihi_okundu, excluded.quicktime_tarihi_okundu),
  lat = COALESCE(excluded.lat, files.lat),
  lon = COALESCE(excluded.lon, files.lon),
  yer = CASE WHEN excluded.lat IS NOT NULL AND ?37 = 1 THEN excluded.yer ELSE files.yer END,
  iso = COALESCE(excluded.iso, files.iso),
  enstantane_sn = COALESCE(excluded.enstantane_sn, files.enstantane_sn),
  diyafram = COALESCE(excluded.diyafram, files.diyafram),
  odak_esdeger = CASE WHEN excluded.odak_mm IS NOT NULL
    THEN excluded.odak_esdeger ELSE files.odak_esdeger END,
  odak_mm = CASE WHEN excluded.odak_mm IS NOT NULL THEN excluded.odak_mm
    WHEN files.odak_esdeger IS NULL AND excluded.yetenek_katalog = 1 THEN NULL
    ELSE files.odak_mm END,
  lens = COALESCE(excluded.lens, files.lens),
  gps_saati = COALESCE(excluded.gps_saati, files.gps_saati),
  video_akisi = CASE WHEN excluded.yetenek_katalog = 1
    THEN excluded.video_akisi ELSE files.video_akisi END,
  ses_akisi = CASE WHEN excluded.yetenek_katalog = 1
    THEN excluded.ses_akisi ELSE files.ses_akisi END,
  yetenek_katalog = excluded.yetenek_katalog,
  yetenek_katalog_neden = excluded.yetenek_katalog_neden,
  deleted_at = NULL,
  signature = excluded.signature)sql";

template <class T>
std::optional<std::int64_t> widened(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// An existing row keeps its file_name, created_at and parti_id, which the conflict part does not
// set, and a stored camera_raw wins over the record's. odak_mm can also be cleared: with 24 stored
// and odak_esdeger NULL, a record without odak_mm but with yetenek_katalog true makes it NULL; had
// odak_esdeger been 0 or 1, the 24 would stay.
SqlResult<void> insert_or_update(Connection& db, const MediaRecord& r, std::int64_t now,
                                 const std::optional<std::string>& yer, bool have_places) {
  auto stmt = db.prepare(kUpsertSql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  // An absent flag counts as 0. The MAX in the conflict part keeps a stored 1, so a later record
  // cannot take it back.
  const std::int64_t quicktime_read = r.yetenek_katalog.value_or(false) ? 1 : 0;
  // The order must match ?1 to ?37: `now` is ?13 for created_at, and the last value belongs to no
  // column but tells the rule for `yer` whether a lookup was possible.
  auto bound = stmt->bind_all(
      r.path, r.file_name, r.size, r.mtime, r.duration_ms, r.width, r.height, r.codec, r.fps,
      r.camera_raw, r.captured_at, r.signature, now, r.pix_fmt, r.rotation, r.color_transfer, r.lat,
      r.lon, widened(r.yetenek_katalog), r.yetenek_katalog_neden, r.parti_id, r.timecode,
      r.audio_channels, widened(r.kare_hizi_degisken), yer, r.iso, r.enstantane_sn, r.diyafram,
      r.odak_mm, r.lens, widened(r.video_akisi), widened(r.ses_akisi), r.gps_saati,
      widened(r.odak_esdeger), widened(r.cekim_saat_dilimi), quicktime_read,
      static_cast<std::int64_t>(have_places ? 1 : 0));
  if (!bound) return bound;
  return stmt->run();
}

// New means the upsert inserts a row, even where a removed one was set aside first; Revived is a
// removed row taken back into use; Live was not marked removed before.
enum class RowState { New, Revived, Live };

struct Existing {
  std::int64_t id = 0;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  bool removed = false;
};

SqlResult<std::optional<Existing>> existing_row(Connection& db, const std::string& path) {
  auto stmt =
      db.prepare("SELECT id, size, mtime, deleted_at IS NOT NULL FROM files WHERE path = ?1");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  CORVAK_TRY(stmt->bind(1, path));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row).error());
  if (!*row) return std::optional<Existing>{};
  return Existing{stmt->column_int64(0), stmt->column_int64(1), stmt->column_int64(2),
                  stmt->column_int64(3) != 0};
}

// A removed row comes back with its decisions only when the file at its path
// is known to be the same content: same size and time, or the re-check found
// the same identity. Other content, or content that cannot be read to
// compare, gets a fresh row while the old one is set aside with its history.
SqlResult<RowState> decide_removed_row(Connection& db, const MediaRecord& r, const Existing& row) {
  // A different size proves other content, so no re-check is needed.
  if (row.size != r.size) {
    if (auto moved = set_aside_removed_row(db, row.id, r.path); !moved) {
      return std::unexpected(moved.error());
    }
    return RowState::New;
  }
  auto recheck = reset_derived_data(db, r.path, r.size, r.mtime);
  if (!recheck) return std::unexpected(recheck.error());
  switch (recheck->kind) {
    case ContentRecheck::Kind::Unchanged:
    case ContentRecheck::Kind::TimeOnly:
      return RowState::Revived;
    // Relies on the re-check having left no row at the path; the upsert would otherwise revive it.
    case ContentRecheck::Kind::SetAside:
    case ContentRecheck::Kind::NoRow:
      return RowState::New;
    case ContentRecheck::Kind::Unreadable:
    case ContentRecheck::Kind::Reset:
      break;
  }
  // The row must give up the path first: left there, it would conflict with the upsert and come
  // back with its old decisions.
  if (auto moved = set_aside_removed_row(db, row.id, r.path); !moved) {
    return std::unexpected(moved.error());
  }
  return RowState::New;
}

// Registers the record's camera, or applies the camera rules when the record has none; a camera of
// white space only does neither. OR IGNORE leaves a key already present with its display name and
// source.
SqlResult<void> apply_camera(Connection& db, const MediaRecord& r) {
  if (r.camera_raw) {
    const std::string key = trim_unicode_white(*r.camera_raw);
    if (key.empty()) return {};
    return db.execute(
        "INSERT OR IGNORE INTO cameras (raw_key, display_name, source) VALUES (?1, ?1, 'auto')",
        key);
  }
  auto ruled = apply_camera_rules(db, r.path);
  if (!ruled) return std::unexpected(ruled.error());
  return {};
}

// Compares the record with the row as it was before the upsert. With the same size and time
// nothing happens; with another time only content_id is cleared. Another size, say 1000 stored and
// 1200 probed, also clears both image paths and the decisions in force. A revived row never gets
// that far, as decide_removed_row gives a different size a new row.
SqlResult<void> follow_content_change(Connection& db, const Existing& row, const MediaRecord& r,
                                      std::int64_t id, std::int64_t now) {
  if (row.size == r.size) {
    if (row.mtime == r.mtime) return {};
    return db.execute("UPDATE files SET content_id = NULL WHERE id = ?1", id);
  }
  auto done = db.execute(
      "UPDATE files SET content_id = NULL, thumb_path = NULL, filmstrip_path = NULL WHERE id = ?1",
      id);
  if (!done) return done;
  // Other content: the state and rating given to the old one no longer hold.
  return db.execute(
      "INSERT INTO decisions (file_id, kind, value, created_at) "
      "SELECT ?1, k.kind, NULL, ?2 FROM (SELECT 'state' AS kind, 1 AS o UNION ALL "
      "SELECT 'rating', 2) k WHERE EXISTS (SELECT 1 FROM decisions WHERE file_id = ?1) ORDER BY "
      "k.o",
      id, now);
}

SqlResult<void> whole_file_clip(Connection& db, std::int64_t id,
                                const std::optional<std::int64_t>& duration_ms) {
  auto done = db.execute(
      "INSERT OR IGNORE INTO clips (file_id, start_ms, end_ms, is_whole_file) VALUES (?1, 0, ?2, "
      "1)",
      id, duration_ms);
  if (!done || !duration_ms) return done;
  // IS NOT also handles NULL: a clip stored with no end takes 5000 once that duration is known,
  // while <> would yield NULL and skip it. Without a duration the stored end stays.
  return db.execute(
      "UPDATE clips SET end_ms = ?2 WHERE file_id = ?1 AND is_whole_file = 1 AND end_ms IS NOT ?2",
      id, duration_ms);
}

// Tries the path itself, then its parents, until one gives a type: /a/b.mov, /a, then /. The root
// has no relative part, which ends the loop, as does the empty path a relative one shrinks to.
std::optional<std::string> file_system_type_upwards(std::filesystem::path path) {
  for (;;) {
    if (auto type = file_system_type_name(path)) return type;
    if (!path.has_relative_path() || path.parent_path() == path) return std::nullopt;
    path = path.parent_path();
  }
}

SqlResult<std::pair<RowState, std::int64_t>> upsert_inside(Connection& db, const MediaRecord& r,
                                                           std::int64_t now,
                                                           const UpsertServices& services) {
  auto found = existing_row(db, r.path);
  if (!found) return std::unexpected(std::move(found).error());
  RowState state = RowState::New;
  if (*found) {
    if ((*found)->removed) {
      auto decided = decide_removed_row(db, r, **found);
      if (!decided) return std::unexpected(decided.error());
      state = *decided;
    } else {
      state = RowState::Live;
    }
  }
  const bool have_places = services.places != nullptr;
  // When the record has a latitude, this result replaces the stored `yer` even if the lookup found
  // nothing, so an old place does not stay beside new coordinates.
  const auto yer =
      have_places ? services.places->place_for_coordinates(r.lat, r.lon) : std::nullopt;
  if (auto stored = insert_or_update(db, r, now, yer, have_places); !stored) {
    return std::unexpected(stored.error());
  }
  CORVAK_TRY(apply_camera(db, r));
  // Asked again by path: the row may be new, and after a set-aside the id in `found` belongs to
  // the old row.
  auto id = db.query_int64("SELECT id FROM files WHERE path = ?1", r.path);
  if (!id) return std::unexpected(std::move(id).error());
  if (state != RowState::New) {
    // A revived row may have had its time moved by the re-check: compare
    // with what was stored before this upsert.
    if (auto followed = follow_content_change(db, **found, r, *id, now); !followed) {
      return std::unexpected(followed.error());
    }
  }
  // Trash records can hold the identity of a removed row, so they go only after that row has been
  // decided on.
  if (auto done = db.execute("DELETE FROM trashed WHERE file_id = ?1", *id); !done) {
    return std::unexpected(done.error());
  }
  if (auto done = whole_file_clip(db, *id, r.duration_ms); !done) {
    return std::unexpected(done.error());
  }
  return std::pair{state, *id};
}

bool unicode_white(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Decodes the code point starting at `at`, with its length; invalid bytes
// count as one non-blank character.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  // The leading bits give the length: 0xC2 >> 5 is 6, so two bytes. A continuation byte matches no
  // case and yields 0.
  const std::size_t length = b < 0x80         ? 1
                             : (b >> 5) == 6  ? 2
                             : (b >> 4) == 14 ? 3
                             : (b >> 3) == 30 ? 4
                                              : 0;
  if (length == 0 || at + length > text.size()) return {0xfffd, 1};
  if (length == 1) return {b, 1};
  // Keeps the payload bits of the first byte, five of them for length 2. The bytes C2 A0 give 2,
  // then (2 << 6) | 0x20 = 0xA0.
  char32_t c = b & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0) != 0x80) return {0xfffd, 1};
    c = (c << 6) | (next & 0x3f);
  }
  return {c, length};
}

}  // namespace

std::string trim_unicode_white(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, length] = decode_at(text, begin);
    if (!unicode_white(c)) break;
    begin += length;
  }
  std::size_t end = begin;  // one past the last non-blank character
  // Goes forward because decode_at needs the first byte of a character. For "  A B " begin is 2
  // and end moves to 3, then 5, so the inner blank stays. In text that is all blank, begin is
  // already at the size and the result is empty.
  for (std::size_t at = begin; at < text.size();) {
    const auto [c, length] = decode_at(text, at);
    at += length;
    if (!unicode_white(c)) end = at;
  }
  return std::string(text.substr(begin, end - begin));
}

SqlResult<void> upsert_probed_file(Connection& db, const MediaRecord& record, std::int64_t now,
                                   const UpsertServices& services) {
  if (auto opened = open_savepoint(db); !opened) return opened;
  auto stored = upsert_inside(db, record, now, services);
  if (!stored) {
    rollback_savepoint(db);
    return std::unexpected(stored.error());
  }
  if (auto released = release_savepoint(db); !released) return released;
  const auto [state, id] = *stored;
  // Announcing and counting wait for the release, so a record that was rolled back gets neither.
  if (state == RowState::Revived) record_changed_file_ids({id});
  // Calling an unset std::function would throw. The properties come from the record alone, so a
  // camera set by the rules is not among them.
  if (state == RowState::New && services.count_new_media) {
    services.count_new_media(MediaEventProperties{record.codec, record.width, record.height,
                                                  record.color_transfer, record.camera_raw,
                                                  file_system_type_upwards(record.path)});
  }
  return {};
}

}  // namespace corvak::db
