/*
 * Reads a selection of files from the catalogue into LinkClip records and condenses them into a
 * JSON report. gather_link_clips runs one wide query in chunks, turns rows into clips, sorts them
 * by time and then fills in ranges, markers, defects and transcript with further queries on the
 * same connection. A database error ends the gathering and is handed to the caller. Requested ids
 * that give no clip land in the skipped list, so clips and skipped ids together cover the request.
 * recorded_copies and drop_clips_without_file let a caller test copies on disk apart from the
 * database work.
 */
#include "link/toplama.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "cekim_listesi/cekim_listesi.h"
#include "db/settings.h"
#include "defo/store.h"
#include "link/kamera_isaret.h"
#include "link/parca.h"
#include "link/zaman.h"
#include "runtime/fill.h"
#include "runtime/text.h"
#include "runtime/try.h"
#include "runtime/unicode_case.h"

namespace corvak::link {
namespace {

// SQLite limits how many parameters one statement may bind, so a long selection has to be split:
// 1200 ids run as 500, 500 and 200.
constexpr std::size_t kChunk = 500;

// Only question marks enter the SQL text, since the ids are bound afterwards; 3 gives "?,?,?".
std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// SQLite numbers parameters from 1, hence the i + 1. The statement needs a placeholder for each id
// in the chunk.
db::SqlResult<void> bind_id_chunk(db::Statement& stmt, std::span<const std::int64_t> ids) {
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (auto bound = stmt.bind(static_cast<int>(i + 1), ids[i]); !bound) return bound;
  return {};
}

// Runs `sql` (its "{}" the IN list) over the ids in chunks of 500.
db::SqlResult<void> for_each_chunk_row(
    db::Connection& db, std::string_view sql, const std::vector<std::int64_t>& ids,
    const std::function<db::SqlResult<void>(db::Statement&)>& row) {
  // An empty id list never enters the loop, so no empty IN list is prepared. An ORDER BY in `sql`
  // holds within one chunk only; a caller that needs one order over all rows must sort afterwards.
  for (std::size_t at = 0; at < ids.size(); at += kChunk) {
    const std::span<const std::int64_t> chunk(ids.data() + at, std::min(kChunk, ids.size() - at));
    // Prepared anew for each chunk because the last one may be shorter and the number of
    // placeholders must match its size.
    auto stmt = db.prepare(fill_in(sql, placeholders(chunk.size())));
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = bind_id_chunk(*stmt, chunk); !bound) return bound;
    while (true) {
      auto has = stmt->step();
      if (!has) return std::unexpected(has.error());
      if (!*has) break;
      if (auto done = row(*stmt); !done) return done;
    }
  }
  return {};
}

// Takes one row per file: the highest export_id, then the lowest ek, then the highest rowid. It
// reads f.id from the enclosing query, which must therefore name the files table f.
constexpr std::string_view kNewestCopy =
    "(SELECT ei.{} FROM export_items ei WHERE ei.file_id = f.id "
    "ORDER BY ei.export_id DESC, ei.ek ASC, ei.rowid DESC LIMIT 1)";

// A column name cannot be bound as a parameter, so it is put into the text. Asking for two columns
// uses the same ordering, so a path and its folders come from the same export row.
std::string newest_copy(std::string_view column) { return fill_in(kNewestCopy, column); }

// The column numbers follow the select list of clip_statement, so a column added in the middle
// there shifts the ones here. Column 1, the copy's path, is left to gather_link_clips, which
// decides whether the clip is taken.
LinkClip clip_of_row(const db::Statement& row) {
  LinkClip clip;
  clip.file_id = row.column_int64(0);
  clip.name = row.column_text(2);
  clip.file_name = row.column_text(3);
  // A missing duration becomes 0, which the later ">= 1" tests treat as no known length to clamp
  // to.
  clip.duration_ms = row.column_optional_int64(4).value_or(0);
  clip.width = row.column_int64(5);
  clip.height = row.column_int64(6);
  clip.fps = row.column_optional_double(7);
  clip.state = state_code(row.column_optional_text(8));
  // Folders stored with the newest copy win as soon as that column is not null, even if its text
  // is empty. Collection names in column 9 are the fallback for null.
  clip.folders =
      row.column_type(18) != SQLITE_NULL ? split_unit_list(row, 18) : split_unit_list(row, 9);
  clip.tags = split_unit_list(row, 10);
  clip.camera = nonblank_text(row.column_optional_text(11));
  clip.note = nonblank_text(row.column_optional_text(12));
  const auto audio_db = row.column_optional_double(13);
  // The rating is stored as text. "3" gives 3, while "7" or a word leaves the clip unrated.
  if (auto rating_text = row.column_optional_text(14))
    if (auto rating = parse_whole_number(*rating_text); rating && *rating >= 1 && *rating <= 5)
      clip.rating = rating;
  clip.portrait = row.column_int64(15) != 0;
  clip.timecode = row.column_optional_text(16);
  clip.audio_channels = row.column_optional_int64(17);
  clip.color_transfer = row.column_optional_text(19);
  // A measured level outranks the channel count: -120.0 with two channels counts as no audio.
  // Without a measurement only a known count of 0 does, so a clip with both values missing is
  // taken to have audio.
  clip.no_audio =
      audio_db ? *audio_db <= -98.0 : (clip.audio_channels && *clip.audio_channels == 0);
  return clip;
}

// Names are joined with char(31), so a comma inside a folder or tag name does not split it. The
// decision with the highest id wins, and a blank title falls back to the file name. A missing size
// is read as 1920 by 1080, but the portrait test uses the raw columns, so an unknown size is never
// portrait. The one "{}" left in the text is the IN list, because newest_copy has already filled
// its own.
std::string clip_statement() {
  return "SELECT f.id, " + newest_copy("new_path") +
         ", COALESCE(NULLIF(TRIM(COALESCE(f.title, '')), ''), f.file_name), f.file_name, "
         "f.duration_ms, "
         "COALESCE(f.width, 1920), COALESCE(f.height, 1080), f.fps, "
         "(SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = 'state' ORDER BY "
         "d.id DESC LIMIT 1), "
         "(SELECT GROUP_CONCAT(n, char(31)) FROM (SELECT c.name AS n FROM collection_items ci "
         "JOIN collections c ON c.id = ci.collection_id WHERE ci.file_id = f.id ORDER BY c.name)), "
         "(SELECT GROUP_CONCAT(n, char(31)) FROM (SELECT t.name AS n FROM file_tags ft "
         "JOIN tags t ON t.id = ft.tag_id WHERE ft.file_id = f.id ORDER BY t.name)), "
         "(SELECT cam.display_name FROM cameras cam WHERE cam.raw_key = f.camera_raw), "
         "f.note, f.audio_db, "
         "(SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = 'rating' ORDER BY "
         "d.id DESC LIMIT 1), "
         "(f.width IS NOT NULL AND f.height IS NOT NULL AND f.height > f.width), "
         "f.timecode, f.audio_channels, " +
         newest_copy("klasorler") +
         ", f.color_transfer FROM files f WHERE f.deleted_at IS NULL AND f.id IN ({}) "
         "ORDER BY COALESCE(f.captured_at, f.mtime), f.file_name, f.id";
}

// Scenes have a length; a range that ends where it starts is a point the
// user marked, and stays as a marker.
db::SqlResult<void> read_ranges(db::Connection& db, LinkClip& clip) {
  auto stmt = db.prepare(
      "SELECT start_ms, end_ms, title, note FROM clips\n          WHERE file_id = ?1 AND "
      "is_whole_file = 0 "
      "ORDER BY start_ms, id");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, clip.file_id); !bound) return bound;
  while (true) {
    auto has = stmt->step();
    if (!has) return std::unexpected(has.error());
    if (!*has) break;
    const std::int64_t start = stmt->column_int64(0);
    // A range without an end is treated as a point at its start. Taking the smaller and larger
    // value next also puts reversed ends in order.
    const std::int64_t end = stmt->column_optional_int64(1).value_or(start);
    std::int64_t lo = std::min(start, end);
    std::int64_t hi = std::max(start, end);
    // With a duration of 10000, a range stored as 12000 to 8000 becomes 8000 to 10000, while 11000
    // to 12000 starts past the end and is dropped. With no known duration the upper ends stay as
    // stored.
    if (clip.duration_ms >= 1) {
      if (lo > clip.duration_ms) continue;
      hi = std::min(hi, clip.duration_ms);
    }
    lo = std::max<std::int64_t>(lo, 0);
    // Raising lo to 0 can put it above hi. A range from -500 to -200 ends as 0 to 0 and so becomes
    // a marker.
    hi = std::max(hi, lo);
    LinkRange range{nonblank_text(stmt->column_optional_text(2)),
                    nonblank_text(stmt->column_optional_text(3)), lo, hi};
    (lo < hi ? clip.ranges : clip.markers).push_back(std::move(range));
  }
  return {};
}

// Must run after read_ranges, because it compares the camera's markers with the ranges and points
// already on the clip. A marker past a known end is left out.
db::SqlResult<void> merge_camera_markers(db::Connection& db, LinkClip& clip) {
  auto stored = load_camera_markers(db, clip.file_id);
  if (!stored) return std::unexpected(stored.error());
  for (const CameraMarker& marker : *stored) {
    if (clip.duration_ms >= 1 && marker.an_ms > clip.duration_ms) continue;
    // Only starts are compared. With a range starting at 5000, a marker at 5900 is a repeat and
    // one at 6001 is kept, even if it lies inside that range. Markers added by this loop count
    // too, so of two camera markers 400 ms apart the first stays.
    const auto near = [&](const LinkRange& r) {
      return std::abs(r.start_ms - marker.an_ms) <= 1000;
    };
    if (std::ranges::any_of(clip.ranges, near) || std::ranges::any_of(clip.markers, near)) continue;
    clip.markers.push_back({marker.kamera, std::nullopt, marker.an_ms, marker.an_ms});
  }
  // Camera markers were appended behind the user's points, so the list has to be put back in time
  // order.
  sort_ranges_by_start(clip.markers);
  return {};
}

// The clip query sorts each chunk by itself, so more than 500 ids arrive as several sorted runs.
// This reads the time and file name for the clips that were kept and sorts the whole list once.
db::SqlResult<void> read_sort_keys(db::Connection& db, std::vector<LinkClip>& clips) {
  std::vector<std::int64_t> ids;
  for (const LinkClip& clip : clips) ids.push_back(clip.file_id);
  std::map<std::int64_t, SortKey> keys;
  auto read = for_each_chunk_row(
      db, "SELECT id, COALESCE(captured_at, mtime), file_name FROM files WHERE id IN ({})", ids,
      [&](db::Statement& row) -> db::SqlResult<void> {
        keys[row.column_int64(0)] = {row.column_int64(1), row.column_text(2)};
        return {};
      });
  if (!read) return read;
  sort_clips_by_time(clips, keys);
  return {};
}

}  // namespace

db::SqlResult<std::vector<LinkSentence>> transcript_segments(db::Connection& db,
                                                             std::int64_t file_id,
                                                             std::int64_t duration_ms) {
  auto stmt = db.prepare(
      "SELECT start_ms, COALESCE(end_ms, start_ms), text FROM moments WHERE file_id = ?1 "
      "AND kind = 'transcript' AND TRIM(COALESCE(text, '')) <> '' ORDER BY start_ms, id");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind(1, file_id));
  std::vector<LinkSentence> out;
  while (true) {
    auto has = stmt->step();
    if (!has) return std::unexpected(has.error());
    if (!*has) break;
    std::int64_t end = stmt->column_int64(1);
    // Only a known duration limits the end: a sentence from 9500 to 10800 in a clip of 10000 ends
    // at 10000.
    if (duration_ms >= 1) end = std::min(end, duration_ms);
    out.push_back({stmt->column_text(2), stmt->column_int64(0), end});
  }
  return out;
}

// Translates the stored defects into the link's own type without clamping them; gather_link_clips
// does that. Bulanik becomes OutOfFocus and any other kind becomes Shake, so a further kind in the
// store would need its own case here.
db::SqlResult<std::vector<LinkDefect>> defect_ranges(db::Connection& db, std::int64_t file_id) {
  auto stored = defo::defect_ranges(db, file_id);
  if (!stored) return std::unexpected(stored.error());
  std::vector<LinkDefect> out;
  for (const auto& r : *stored)
    out.push_back(
        {r.bas_ms, r.son_ms, r.guc,
         r.tur == defo::analiz::DefectKind::Bulanik ? DefectKind::OutOfFocus : DefectKind::Shake});
  return out;
}

// Uses the same newest-copy rule and the same deleted_at filter as the clip query, so on unchanged
// data the paths tested here are the ones a later gathering reads.
db::SqlResult<std::vector<RecordedCopy>> recorded_copies(db::Connection& db,
                                                         const std::vector<std::int64_t>& ids) {
  std::vector<RecordedCopy> copies;
  auto read = for_each_chunk_row(db,
                                 "SELECT f.id, f.path, f.size, " + newest_copy("new_path") +
                                     " FROM files f WHERE f.deleted_at IS NULL AND f.id IN ({})",
                                 ids, [&](db::Statement& row) -> db::SqlResult<void> {
                                   auto copy = row.column_optional_text(3);
                                   // A file that was never exported has no copy to look at; it is
                                   // passed over without an error.
                                   if (!copy) return {};
                                   copies.push_back({row.column_int64(0), row.column_text(1),
                                                     row.column_int64(2), std::move(*copy)});
                                   return {};
                                 });
  if (!read) return std::unexpected(read.error());
  return copies;
}

db::SqlResult<LinkSelection> gather_link_clips(db::Connection& db,
                                               const std::vector<std::int64_t>& requested,
                                               std::string_view name,
                                               const CopyCheck& accept_copy) {
  // Repeats are removed here, keeping the first. IN ignores a repeated id within one statement,
  // but the same id in two chunks would give two clips.
  std::vector<std::int64_t> ids;
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t id : requested)
    if (seen.insert(id).second) ids.push_back(id);
  LinkSelection selection;
  selection.name = std::string(name);
  // A set, so an id skipped for two reasons appears once and the final list comes out sorted.
  std::set<std::int64_t> skipped;
  auto read =
      for_each_chunk_row(db, clip_statement(), ids, [&](db::Statement& row) -> db::SqlResult<void> {
        LinkClip clip = clip_of_row(row);
        const auto copy = row.column_optional_text(1);
        // The order of the tests matters: `accept_copy` is asked last, when the clip has at least
        // one frame and a copy is known to exist.
        if (frames_from_ms(clip.duration_ms, clip_frame_rate(clip.fps)) < 1 || !copy ||
            !accept_copy(*copy)) {
          skipped.insert(clip.file_id);
          return {};
        }
        // The project points at the exported copy, not at the file's own catalogue path.
        clip.path = *copy;
        selection.clips.push_back(std::move(clip));
        return {};
      });
  if (!read) return std::unexpected(read.error());
  CORVAK_TRY(read_sort_keys(db, selection.clips));

  // Read once for the whole selection. A missing setting counts as off, and then the defect store
  // is not queried at all.
  const auto setting = db::read_setting(db, kDefectMarkersKey);
  const bool defects = setting && trim_white(*setting) == "1";
  for (LinkClip& clip : selection.clips) {
    CORVAK_TRY(read_ranges(db, clip));
    CORVAK_TRY(merge_camera_markers(db, clip));
    if (defects) {
      auto found = defect_ranges(db, clip.file_id);
      if (!found) return std::unexpected(found.error());
      for (LinkDefect defect : *found) {
        // Clamping may leave nothing: 10200 to 10900 in a clip of 10000 becomes 10200 to 10000 and
        // is dropped by the test below.
        if (clip.duration_ms >= 1) defect.end_ms = std::min(defect.end_ms, clip.duration_ms);
        defect.start_ms = std::max<std::int64_t>(defect.start_ms, 0);
        if (defect.start_ms < defect.end_ms) clip.defects.push_back(defect);
      }
    }
    auto sentences = transcript_segments(db, clip.file_id, clip.duration_ms);
    if (!sentences) return std::unexpected(sentences.error());
    clip.sentences = std::move(*sentences);
    // The group is looked up only for names that split into chapter parts, which spares a query
    // for other files. A matching name without a group leaves `recording` empty.
    if (chapter_name_parts(clip.file_name)) {
      auto group = chapter_group(db, clip.file_id);
      if (!group) return std::unexpected(group.error());
      if (*group) clip.recording = (*group)->kayit;
    }
    // Silent clips get 0 channels and the others 1 to 16: a stored 24 becomes 16, an unknown count
    // becomes 1, and a stored 0 with an audible measured level also becomes 1.
    clip.audio_channel_count =
        clip.no_audio ? 0
        : clip.audio_channels
            ? static_cast<std::uint32_t>(std::clamp<std::int64_t>(*clip.audio_channels, 1, 16))
            : 1;
  }
  // Every requested id that gave no clip, unknown and removed files included.
  for (std::int64_t id : ids)
    if (std::ranges::find(selection.clips, id, &LinkClip::file_id) == selection.clips.end())
      skipped.insert(id);
  selection.skipped.assign(skipped.begin(), skipped.end());
  auto lists = cekim_listesi::read_shot_lists(db);
  if (!lists) return std::unexpected(lists.error());
  selection.shot_lists = collect_shot_list_ids(*lists);
  // write_xmeml_project reads this flag to choose the name of the bin that holds the timelines.
  selection.selects = true;
  return selection;
}

// Starts from the ids already skipped so that they survive the final assign. The remaining clips
// keep their order, so no new sort is needed.
void drop_clips_without_file(LinkSelection& selection, const CopyCheck& check) {
  std::set<std::int64_t> skipped(selection.skipped.begin(), selection.skipped.end());
  std::erase_if(selection.clips, [&](const LinkClip& clip) {
    if (check(clip.path)) return false;
    skipped.insert(clip.file_id);
    return true;
  });
  selection.skipped.assign(skipped.begin(), skipped.end());
}

// A folder passes as well as a file, and any stat failure, such as a denied permission, counts as
// not there.
bool copy_file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

nlohmann::ordered_json link_report(const LinkSelection& selection) {
  // Names are compared in lower case, so "Beach" and "BEACH" in two clips count once.
  const auto distinct = [&](const auto& names_of) {
    std::set<std::string> names;
    for (const LinkClip& clip : selection.clips)
      for (const std::string& name : names_of(clip)) names.insert(lowercase_unicode(name));
    return static_cast<std::int64_t>(names.size());
  };
  const auto sum = [&](const auto& count_of) {
    std::int64_t total = 0;
    for (const LinkClip& clip : selection.clips) total += count_of(clip);
    return total;
  };
  // Wraps a single optional value as a list of none or one, so `distinct` can serve camera and
  // recording as well as folders and tags.
  const auto optional_list = [](const std::optional<std::string>& value) {
    return value ? std::vector<std::string>{*value} : std::vector<std::string>{};
  };
  // Counts the whole markers list, which holds the user's points from read_ranges as well as the
  // camera's markers.
  std::int64_t camera_markers = 0;
  std::int64_t notes = 0;
  for (const LinkClip& clip : selection.clips) {
    notes += clip.note ? 1 : 0;
    for (const LinkRange& r : clip.ranges) notes += r.note ? 1 : 0;
    for (const LinkRange& m : clip.markers) {
      notes += m.note ? 1 : 0;
      camera_markers += 1;
    }
  }
  // The last three texts are constants per kind and are not worked out from the clips. A change in
  // what a project writer keeps has to be carried over here by hand.
  struct Row {
    const char* veri;
    std::int64_t adet;
    const char* fcpxml;
    const char* xmeml;
    const char* yan;
  };
  const Row rows[] = {
      {"klasor", distinct([](const LinkClip& c) { return c.folders; }), "tam", "tam", "tam"},
      {"sahne", sum([](const LinkClip& c) { return static_cast<std::int64_t>(c.ranges.size()); }),
       "tam", "tam", "tam"},
      {"an", camera_markers, "tam", "tam", "tam"},
      {"not", notes, "tam", "tam", "tam"},
      {"etiket", distinct([](const LinkClip& c) { return c.tags; }), "tam", "kismi", "tam"},
      {"kamera", distinct([&](const LinkClip& c) { return optional_list(c.camera); }), "tam",
       "kismi", "tam"},
      {"kayit", distinct([&](const LinkClip& c) { return optional_list(c.recording); }), "tam",
       "kismi", "tam"},
      {"puan", sum([](const LinkClip& c) { return c.rating ? std::int64_t{1} : std::int64_t{0}; }),
       "yok", "yok", "tam"},
  };
  nlohmann::ordered_json satirlar = nlohmann::ordered_json::array();
  // Kinds with a count of 0 get no row, so an empty selection gives an empty array.
  for (const Row& row : rows)
    if (row.adet > 0)
      satirlar.push_back({{"veri", row.veri},
                          {"adet", row.adet},
                          {"fcpxml", row.fcpxml},
                          {"xmeml", row.xmeml},
                          {"yan", row.yan}});
  // The second orientation count is the remainder, so the two add up to the number of clips.
  // Square clips and clips of unknown size fall into "yatay".
  const auto portrait = std::ranges::count_if(selection.clips, &LinkClip::portrait);
  const auto clips = static_cast<std::int64_t>(selection.clips.size());
  return {{"satirlar", std::move(satirlar)},
          {"klip", clips},
          {"atlanan", static_cast<std::int64_t>(selection.skipped.size())},
          {"dikey", static_cast<std::int64_t>(portrait)},
          {"yatay", clips - static_cast<std::int64_t>(portrait)}};
}

}  // namespace corvak::link
