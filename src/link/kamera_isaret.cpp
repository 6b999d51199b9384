/*
 * Reads the highlight marks a camera left inside its video files and stores them as marker rows.
 * camera_marker_thread starts a pass of scan_camera_markers, which loads the candidate clips, lets
 * HighlightMarkerReader read their files one after another, and takes the catalogue lock only
 * afterwards to write. In a file the search goes from moov to udta to the HMMT and GPMF boxes. A
 * read error leaves the clip a candidate for a later pass, while an empty list counts as an answer
 * and the clip is recorded as looked at.
 */
#include "link/kamera_isaret.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <sys/stat.h>

#include "app/app.h"
#include "app/app_state.h"
#include "app/read_beside.h"
#include "db/savepoint.h"
#include "makine/gates.h"
#include "platform/volume_answers.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"
#include "scan/iso_boxes.h"
#include "scan/scan_environment.h"
#include "transfer/run.h"

namespace corvak::link {
namespace {

using db::SqlResult;

constexpr std::string_view kHighlightsWord = "Highlights";
constexpr std::string_view kManualWord = "MANL";

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  return scan::read_u32be(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}

// The payload is a count followed by that many 32-bit times. The count comes from the file, so it
// is capped by the room that is really there: a 12-byte payload claiming 100 times has room for
// (12 - 4) / 4 = 2, read at offsets 4 and 8. Zero entries are skipped.
void hmmt_times(std::string_view payload, std::vector<std::int64_t>& out) {
  if (payload.size() < 4) return;
  const std::size_t count = u32_at(payload, 0);
  const std::size_t room = (payload.size() - 4) / 4;
  const std::size_t taken = std::min({count, kMaxTimesPerBox, room});
  for (std::size_t i = 0; i < taken; ++i)
    if (const std::uint32_t v = u32_at(payload, 4 + 4 * i); v != 0) out.push_back(v);
}

// Searches for marks by their text and not by parsing the structure, beginning at the first
// "Highlights". With a mark at offset 120 the time is read from bytes 104 to 107. from never
// passes the end of the payload, so the subtraction in the loop condition cannot wrap, and it
// moves past a hit before the hit is judged, so a skipped one is not found again. Only nonzero
// times count towards the limit.
void gpmf_times(std::string_view payload, std::vector<std::int64_t>& out) {
  if (payload.size() < kHighlightsWord.size()) return;
  std::size_t from = payload.find(kHighlightsWord);
  if (from == std::string_view::npos) return;
  std::size_t taken = 0;
  while (taken < kMaxTimesPerBox && payload.size() - from >= kManualWord.size()) {
    const std::size_t hit = payload.find(kManualWord, from);
    if (hit == std::string_view::npos) break;
    from = hit + kManualWord.size();
    // The time stands 16 bytes before the mark.
    if (hit < 16) continue;
    if (const std::uint32_t v = u32_at(payload, hit - 16); v != 0) {
      out.push_back(v);
      ++taken;
    }
  }
}

// Call it directly after the failing call, since a later library call may overwrite errno.
std::string errno_text() { return std::strerror(errno); }

// A clip qualifies when it has no looked-at row or one from a lower reader version, so raising
// kMarkerReaderVersion brings every undeleted clip back. On an error the reason goes into failure
// and the rows read so far are dropped, which lets the caller tell it from an empty result.
std::vector<MarkerCandidate> load_candidates(db::Connection& db, std::string& failure) {
  std::vector<MarkerCandidate> out;
  auto stmt = db.prepare(
      "SELECT f.id, f.path FROM files f LEFT JOIN link_kamera_bakilan b ON b.file_id = f.id "
      "WHERE f.deleted_at IS NULL AND (b.file_id IS NULL OR b.surum < ?1) ORDER BY f.id");
  if (!stmt) {
    failure = stmt.error().message;
    return {};
  }
  if (auto bound = stmt->bind(1, kMarkerReaderVersion); !bound) {
    failure = bound.error().message;
    return {};
  }
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      failure = row.error().message;
      return {};
    }
    if (!*row) return out;
    out.push_back({stmt->column_int64(0), stmt->column_text(1)});
  }
}

// One clip's new markers in one unit; the count of rows added.
SqlResult<std::int64_t> store_clip_markers(db::Connection& db, const ClipMarkers& clip) {
  auto stored = load_camera_markers(db, clip.id);
  if (!stored) return std::unexpected(stored.error());
  const auto fresh = markers_to_insert(*stored, clip.times);
  CORVAK_TRY(db::open_savepoint(db));
  std::int64_t added = 0;
  for (const std::int64_t t : fresh) {
    auto inserted = db.execute(
        "INSERT OR IGNORE INTO link_kamera_isaretleri (file_id, an_ms, kamera) VALUES (?1, ?2, ?3)",
        clip.id, t, clip.kamera);
    if (!inserted) {
      // Undoes the rows already inserted for this clip, so it never ends up with only part of its
      // new markers.
      db::rollback_savepoint(db);
      return std::unexpected(inserted.error());
    }
    // An insert that was ignored as a duplicate changes no row and adds 0, so the sum holds only
    // rows really added.
    added += db.changes();
  }
  CORVAK_TRY(db::release_savepoint(db));
  return added;
}

// Records all ids or none: any failure rolls the savepoint back, and the clips remain candidates.
SqlResult<void> mark_looked_at(db::Connection& db, const std::vector<std::int64_t>& ids) {
  if (auto opened = db::open_savepoint(db); !opened) return opened;
  auto fail = [&](db::SqliteError error) -> SqlResult<void> {
    db::rollback_savepoint(db);
    return std::unexpected(std::move(error));
  };
  auto stmt =
      db.prepare("INSERT OR REPLACE INTO link_kamera_bakilan (file_id, surum) VALUES (?1, ?2)");
  if (!stmt) return fail(stmt.error());
  for (const std::int64_t id : ids) {
    // One prepared statement serves all ids, and SQLite refuses new bindings on a statement that
    // has run until it is reset.
    stmt->reset();
    if (auto bound = stmt->bind_all(id, kMarkerReaderVersion); !bound) return fail(bound.error());
    if (auto ran = stmt->run(); !ran) return fail(ran.error());
  }
  return db::release_savepoint(db);
}

}  // namespace

// Walks sibling boxes between start and end without descending into them; to go deeper, the caller
// passes the payload and end of the box it found. Only a stream error is returned as an error. A
// box that is absent, or a header that cannot be read for another reason, gives nullopt. The error
// flag is cleared first so that ferror speaks of this search alone.
std::expected<std::optional<BoxSpan>, std::string> find_box(std::FILE* file, std::uint64_t start,
                                                            std::uint64_t end,
                                                            std::string_view type) {
  std::clearerr(file);
  for (std::uint64_t offset = start; offset < end;) {
    const auto header = scan::read_file_box_header(file, offset, end);
    if (!header) {
      if (std::ferror(file)) return std::unexpected(errno_text());
      return std::nullopt;
    }
    // The loop condition keeps offset below end, so the subtraction cannot wrap, whereas offset +
    // size could overflow with a huge size from the file.
    if (header->size > end - offset) return std::nullopt;
    if (header->type_view() == type) return BoxSpan{header->body_offset(), offset + header->size};
    offset += header->size;
  }
  return std::nullopt;
}

// The types and payloads are views into bytes, so they must not outlive that buffer. Parsing stops
// at the first position without a readable header and keeps the boxes before it.
std::vector<ChildBox> parse_boxes(std::string_view bytes) {
  std::vector<ChildBox> out;
  std::uint64_t offset = 0;
  while (auto header = scan::read_memory_box_header(bytes, offset)) {
    out.push_back(
        {bytes.substr(offset + 4, 4), bytes.substr(header->body_offset(), header->body_size())});
    offset += header->size;
  }
  return out;
}

std::vector<std::int64_t> highlight_times(std::string_view udta_payload) {
  std::vector<std::int64_t> times;
  for (const ChildBox& child : parse_boxes(udta_payload)) {
    if (child.type == "HMMT")
      hmmt_times(child.payload, times);
    else if (child.type == "GPMF")
      gpmf_times(child.payload, times);
  }
  // unique drops only neighbours, so the sort must come first. Times 5000 and 2000 from one box
  // and 5000 from another become 2000, 5000.
  std::ranges::sort(times);
  const auto repeats = std::ranges::unique(times);
  times.erase(repeats.begin(), repeats.end());
  return times;
}

std::expected<std::vector<std::int64_t>, std::string> read_file_highlight_times(
    const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, scan::FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(errno_text());
  struct stat st {};
  if (::fstat(::fileno(file.get()), &st) != 0) return std::unexpected(errno_text());
  // Anything but a regular file is answered with an empty list, so it is not tried again by this
  // reader version.
  if (!S_ISREG(st.st_mode)) return std::vector<std::int64_t>{};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto moov = find_box(file.get(), 0, size, "moov");
  if (!moov) return std::unexpected(moov.error());
  if (!*moov) return std::vector<std::int64_t>{};
  auto udta = find_box(file.get(), (*moov)->payload, (*moov)->end, "udta");
  if (!udta) return std::unexpected(udta.error());
  if (!*udta) return std::vector<std::int64_t>{};
  const std::uint64_t length = (*udta)->end - (*udta)->payload;
  // The length comes from the file, so it is checked before a buffer of that size is allocated.
  if (length > kMaxUdtaPayload) return std::vector<std::int64_t>{};
  std::string payload(length, '\0');
  if (fseeko(file.get(), static_cast<off_t>((*udta)->payload), SEEK_SET) != 0)
    return std::unexpected(errno_text());
  if (std::fread(payload.data(), 1, payload.size(), file.get()) != payload.size()) {
    if (std::ferror(file.get())) return std::unexpected(errno_text());
    return std::vector<std::int64_t>{};  // the file ended early: nothing to read in it
  }
  return highlight_times(payload);
}

// Skips over clips without an answer and clips without marks, and returns the next one that has
// some. Clips without marks still enter answered_, so that list can be longer than the list of
// clips returned. A stop moves at_ to the end, so later calls return nullopt too, while the
// answers gathered before it stay valid.
std::optional<ClipMarkers> HighlightMarkerReader::next() {
  while (at_ < candidates_.size()) {
    if (stop_ && stop_()) {
      at_ = candidates_.size();
      break;
    }
    const MarkerCandidate& candidate = candidates_[at_++];
    using Times = std::expected<std::vector<std::int64_t>, std::string>;
    // The result is owned jointly with the task, which also holds its own copy of the path. If the
    // wait is given up while the read is still running, the read can finish without touching this
    // frame.
    auto read = std::make_shared<Times>(std::unexpected(std::string()));
    if (!ask_volume(
            candidate.path,
            [read, path = std::filesystem::path(candidate.path)] {
              *read = read_file_highlight_times(path);
            },
            stop_))
      continue;  // its volume stopped answering: stays a candidate
    Times& times = *read;
    if (!times) continue;  // not read to an answer: stays a candidate
    answered_.push_back(candidate.id);
    if (!times->empty()) return ClipMarkers{candidate.id, std::move(*times)};
  }
  return std::nullopt;
}

HighlightMarkerReader read_highlight_markers(std::vector<MarkerCandidate> candidates,
                                             std::function<bool()> stop) {
  return HighlightMarkerReader(std::move(candidates), std::move(stop));
}

nlohmann::ordered_json to_json(const CameraMarker& marker) {
  nlohmann::ordered_json j;
  j["an_ms"] = marker.an_ms;
  j["kamera"] = marker.kamera;
  return j;
}

SqlResult<std::vector<CameraMarker>> load_camera_markers(db::Connection& db, std::int64_t file_id) {
  auto stmt = db.prepare(
      "SELECT an_ms, kamera FROM link_kamera_isaretleri WHERE file_id = ?1 ORDER BY an_ms");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind(1, file_id));
  std::vector<CameraMarker> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out.push_back({stmt->column_int64(0), stmt->column_text(1)});
  }
}

// A found time is dropped when it lies within kMarkerNearMs of a stored marker or of one accepted
// earlier in this call, a distance of exactly the limit included. Because the times are taken in
// ascending order, the earliest of a close group is the one kept.
std::vector<std::int64_t> markers_to_insert(const std::vector<CameraMarker>& stored,
                                            const std::vector<std::int64_t>& found) {
  std::vector<std::int64_t> kept;
  for (const CameraMarker& m : stored) kept.push_back(m.an_ms);
  std::vector<std::int64_t> sorted = found;
  std::ranges::sort(sorted);
  std::vector<std::int64_t> fresh;
  for (const std::int64_t t : sorted) {
    const bool near = std::ranges::any_of(
        kept, [t](std::int64_t k) { return (k > t ? k - t : t - k) <= kMarkerNearMs; });
    if (near) continue;
    kept.push_back(t);
    fresh.push_back(t);
  }
  return fresh;
}

void emit_camera_markers_event(const app::App* app) {
  if (app) app->emit(kCameraMarkersEvent, nullptr);
}

void scan_camera_markers(const app::App* app, app::AppState& state) {
  std::vector<MarkerCandidate> candidates;
  std::string failure;
  // Every clip not yet looked at: beside the lock, which the window's
  // synchronous commands then get at once.
  auto read = app::read_beside_lock(state, [&](db::Connection& db) {
    // With the plugin switched off both candidates and failure stay empty, and the pass ends
    // quietly below.
    if (makine::plugin_enabled(db, "link")) candidates = load_candidates(db, failure);
  });
  if (!read) return;
  if (!failure.empty()) {
    write_log_line(kLogWarning,
                   fill_in("Link: kamera işareti taranacak klipler okunamadı: {}", failure));
    return;
  }
  if (candidates.empty()) return;

  // An import runs the pass for its new clips: its user's stop ends the pass
  // too, so that a read of a card that stopped answering is left at once.
  auto reader = read_highlight_markers(std::move(candidates), [&state] {
    return state.stop_passes.load() || state.stopping.load() || scan::stop_requested();
  });
  std::vector<ClipMarkers> found;
  while (auto clip = reader.next()) found.push_back(std::move(*clip));

  std::int64_t total = 0;
  {
    // The lock is taken only now, after all file reading, so a slow volume does not hold up other
    // users of the catalogue. After a stop this part still runs and saves what was read until
    // then.
    auto held = state.catalogue.lock();
    if (!held) return;
    db::Connection& db = **held;
    for (const ClipMarkers& clip : found) {
      auto added = store_clip_markers(db, clip);
      if (!added) {
        write_log_line(kLogWarning, fill_in("Link: kamera işaretleri yazılamadı (klip {}): {}",
                                            clip.id, added.error().message));
        continue;
      }
      total += *added;
    }
    if (auto marked = mark_looked_at(db, reader.answered()); !marked)
      write_log_line(kLogWarning, fill_in("Link: kamera işaretine bakılan klipler yazılamadı: {}",
                                          marked.error().message));
  }
  // The block above has released the lock, so listeners that react to the event by reading the
  // catalogue do not find it held by this pass.
  if (total > 0) {
    write_log_line(kLogInfo, fill_in("Link: {} kamera işareti eklendi", total));
    emit_camera_markers_event(app);
  }
}

// The app is locked only after the delay, so the sleeping thread does not keep it alive and simply
// ends if it has gone. turn holds the transfer flag until the function returns; if the flag cannot
// be taken, the pass is dropped and not queued.
void camera_marker_thread(std::weak_ptr<app::App> app, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  const auto handle = app.lock();
  if (!handle) return;
  const auto state = handle->try_state();
  if (!state) return;
  const auto turn = app::FlagHold::try_take(transfer::transfer_running_flag());
  if (!turn) return;
  scan_camera_markers(handle.get(), *state);
}

}  // namespace corvak::link
