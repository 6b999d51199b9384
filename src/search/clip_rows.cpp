/*
 * Turns rows of the files table into VideoRow values, and those into JSON. A query made of
 * KOPYA_SAYILARI_CTE and kClipColumns is read by position in map_row_into, ClipAvailability then
 * adds whether the file can be reached now, and the row is written either as a JSON tree or
 * straight into a buffer. The two writers must keep the same members in the same order. A new
 * member therefore touches the column list, the reader, both writers and the member count.
 */
#include "search/clip_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_set>

#include "db/search_rows.h"
#include "kayip_izci/lost_file_sets.h"
#include "platform/path_queries.h"
#include "platform/volumes.h"
#include "runtime/try.h"
#include "yerel_oynatici/codec_tests.h"

namespace corvak::search {

// The plus keeps the planner off the deleted_at index, which nearly every
// clip is in, for the content index, which also gives the grouping order.
const std::string_view KOPYA_SAYILARI_CTE =
    "WITH kopya_sayilari AS MATERIALIZED (SELECT content_id, COUNT(*) AS n FROM files WHERE "
    "content_id IS NOT NULL AND +deleted_at IS NULL GROUP BY content_id) ";

// A statement using these columns must start with KOPYA_SAYILARI_CTE and name the files table f.
// map_row_into reads them by number, 0 to 42, so a column put in the middle shifts every later
// one; content_id, number 26, is selected but not read there. For state and rating the decision
// with the highest id wins. dupes counts the clip itself: a live clip with no copies has 1, each
// of three copies has 3, and a clip without a content id has 0.
const std::string_view kClipColumns =
    "f.id, f.path, f.file_name, f.size, f.mtime, "
    "f.duration_ms, f.width, f.height, f.codec, f.fps, f.thumb_path, f.filmstrip_path, f.note, "
    "(SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = 'state' ORDER BY d.id "
    "DESC LIMIT 1) AS state, "
    "(SELECT CAST(d.value AS INTEGER) FROM decisions d WHERE d.file_id = f.id AND d.kind = "
    "'rating' ORDER BY d.id DESC LIMIT 1) AS rating, "
    "(SELECT GROUP_CONCAT(t.name, ',') FROM file_tags ft JOIN tags t ON t.id = ft.tag_id WHERE "
    "ft.file_id = f.id) AS tags, "
    "COALESCE((SELECT k.n FROM kopya_sayilari k WHERE k.content_id = f.content_id), 0) AS dupes, "
    "(SELECT COUNT(*) FROM collection_items ci WHERE ci.file_id = f.id) AS in_col, "
    "(SELECT c.name FROM collection_items ci JOIN collections c ON c.id = ci.collection_id WHERE "
    "ci.file_id = f.id ORDER BY ci.sort_order, c.id LIMIT 1) AS first_col, "
    // Most clips are in no collection: their names are not gathered and sorted.
    "CASE WHEN EXISTS (SELECT 1 FROM collection_items ci WHERE ci.file_id = f.id) THEN (SELECT "
    "json_group_array(name) FROM (SELECT c.name AS name FROM collection_items ci JOIN "
    "collections c ON c.id = ci.collection_id WHERE ci.file_id = f.id ORDER BY ci.sort_order, "
    "c.id)) END AS collection_names, "
    "(SELECT c.display_name FROM cameras c WHERE c.raw_key = f.camera_raw) AS camera, "
    "COALESCE(f.captured_at, f.mtime) AS shot_at, "
    "EXISTS (SELECT 1 FROM export_items ei WHERE ei.file_id = f.id) AS exported, "
    "f.title, f.proxy_path, f.pix_fmt, f.content_id, f.captured_at, "
    "f.atlas_path, f.atlas_hucre_w, f.atlas_hucre_h, f.atlas_sutun, f.atlas_hucre_sayisi, "
    "f.rotation, "
    "(CASE WHEN EXISTS (SELECT 1 FROM moments sm WHERE sm.file_id = f.id AND sm.kind IN "
    "('speech_activity', 'transcript')) THEN EXISTS (SELECT 1 FROM moments sm WHERE sm.file_id = "
    "f.id AND ((sm.kind = 'speech_activity' AND COALESCE(sm.end_ms, 0) > sm.start_ms) OR "
    "(sm.kind = 'transcript' AND LENGTH(TRIM(COALESCE(sm.text, ''))) > 0))) ELSE NULL END) AS "
    "has_speech, "
    "f.thumb_ms, f.atlas_hucre_ms, f.color_transfer, f.yetenek_onizleme, "
    "f.yetenek_onizleme_neden, f.kare_hizi_degisken, "
    "(SELECT value FROM settings WHERE key = 'oynatici.yerel'), "
    "f.cekim_saat_dilimi";

namespace {

using db::SqliteError;
using db::SqlResult;
using db::Statement;

// Names the column by number and by its name in the statement, so a shifted column list shows up
// in the message at once.
SqliteError column_error(const Statement& row, int column, std::string_view wanted) {
  return SqliteError{SQLITE_MISMATCH, SQLITE_MISMATCH,
                     "column " + std::to_string(column) + " (" + row.column_name(column) +
                         "): expected " + std::string(wanted)};
}

// Column readers that refuse a value of another type instead of converting it.
SqlResult<std::optional<std::int64_t>> opt_int(const Statement& row, int c) {
  // The stored type is looked at before the value, because SQLite's own column functions would
  // quietly turn a text such as "abc" into 0.
  switch (row.column_type(c)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
      return row.column_int64(c);
    default:
      return std::unexpected(column_error(row, c, "an integer"));
  }
}

// NULL is an error here, so this reader suits only columns that are always filled or wrapped in
// COALESCE, COUNT or EXISTS.
SqlResult<std::int64_t> req_int(const Statement& row, int c) {
  auto v = opt_int(row, c);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(column_error(row, c, "an integer, not NULL"));
  // The first star opens the expected, the second the optional inside it; both were checked above.
  return **v;
}

SqlResult<std::optional<std::string>> opt_text(const Statement& row, int c) {
  switch (row.column_type(c)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_TEXT:
      return row.column_text(c);
    default:
      return std::unexpected(column_error(row, c, "a text"));
  }
}

// Integers are let through as well, since a frame rate may be stored as 25 and not 25.0.
SqlResult<std::optional<double>> opt_real(const Statement& row, int c) {
  switch (row.column_type(c)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return row.column_double(c);
    default:
      return std::unexpected(column_error(row, c, "a number"));
  }
}

// The text comes from json_group_array, or is NULL for a clip in no collection. It is parsed
// without exceptions, and text that is not a JSON array gives no names rather than failing the
// row.
std::vector<std::string> parse_collection_names(const std::optional<std::string>& text) {
  if (!text || *text == "[]") return {};  // most clips are in no collection
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<std::string> names;
  for (const auto& item : parsed) {
    // One item that is not a string drops the whole list: ["A", null] gives no names, not just
    // "A".
    if (!item.is_string()) return {};
    names.push_back(item.get<std::string>());
  }
  return names;
}

// A missing value belongs to no set, so callers need no NULL check of their own.
bool one_of(const std::optional<std::string>& value, std::initializer_list<std::string_view> set) {
  if (!value) return false;
  for (auto s : set)
    if (*value == s) return true;
  return false;
}

// Above about 4K at 250 Mbit/s, or in a LOG profile, the page's player
// cannot keep up with the file itself.
bool is_heavy(const VideoRow& r, const std::optional<std::string>& transfer) {
  if (one_of(transfer, {"apple-log", "s-log3", "s-log3-sgamut3"})) return true;
  // An unknown width or height counts as 0 and makes the product 0, so such a clip can be heavy
  // only by its bit rate.
  const std::int64_t w = r.width.value_or(0), h = r.height.value_or(0);
  // 3840 x 2160 is 8294400 pixels and passes; 4096 x 3072 is 12582912 and is heavy. The product is
  // taken in long double so that odd stored sizes cannot overflow an integer.
  if (static_cast<long double>(w) * static_cast<long double>(h) > 9953280.0L) return true;
  // The one-second floor avoids a division by zero and also stands in for an unknown duration;
  // such a clip is heavy once it is larger than 31250000 bytes.
  const long double d =
      static_cast<long double>(std::max<std::int64_t>(r.duration_ms.value_or(1000), 1000));
  // Bytes times 8 bits times 1000, over milliseconds, is bits per second: 1000000000 bytes over
  // 30000 ms give about 267 million and are heavy, over 40000 ms they give 200 million and are
  // not.
  return static_cast<long double>(r.size) * 8000.0L / d > 250000000.0L;
}

// Chooses the word the page acts on. It reads dogrudan_oynar, codec, size, duration and dimensions
// from the row, so all of these must be set before the call.
std::string playback_policy(const VideoRow& r, const std::optional<std::string>& transfer,
                            std::optional<std::int64_t> preview_capability,
                            const std::optional<std::string>& preview_reason,
                            const std::optional<std::string>& native_player) {
  // Both conditions are needed: a capability of 0 with some other reason goes on to the normal
  // choice, and so does a NULL capability, which does not equal 0.
  if (preview_capability == 0 &&
      one_of(preview_reason, {"bos_dosya", "dosya_bozuk", "kodek_desteklenmiyor"}))
    return "desteklenmiyor";
  const bool heavy = is_heavy(r, transfer);
  const std::string direct = r.dogrudan_oynar ? "dogrudan" : "kopya_once";
  // A setting that was never stored counts as on. With it on, a common codec is played directly
  // even when heavy; a heavy clip in another codec is left with its copy only.
  if (!native_player || *native_player == "1") {
    const bool common = yerel_oynatici::is_common_codec(r.codec);
    if (heavy) return common ? "dogrudan" : "yalniz_kopya";
    return common ? "dogrudan" : direct;
  }
  // With the setting off the codec no longer rescues a heavy clip, and a light one follows
  // dogrudan_oynar.
  return heavy ? "yalniz_kopya" : direct;
}

// "/a/b" lies under "/a" but not "/a/bc": roots match whole components.
bool under_root(const std::string& path, const std::string& root) {
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  // An empty root would otherwise match every absolute path, because each starts with an empty
  // text followed by a slash.
  if (r.empty()) return false;
  if (r == "/") return path.starts_with('/');
  // The index stays inside the path: the path starts with the root and is not equal to it, so it
  // is at least one character longer.
  return path == r || (path.starts_with(r) && path[r.size()] == '/');
}

}  // namespace

SqlResult<VideoRow> map_row(const Statement& row) {
  VideoRow r;
  CORVAK_TRY(map_row_into(row, r));
  return r;
}

// Fills a row from the current result row. It expects a freshly made VideoRow: has_speech,
// kare_hizi_degisken, cekim_saat_dilimi and hdr are assigned only when there is a value, so a
// reused row would keep the last clip's. On an error the row is left partly filled.
SqlResult<void> map_row_into(const Statement& row, VideoRow& r) {
  CORVAK_TRY_INTO(r.id, req_int(row, 0));
  std::optional<std::string> text;
  CORVAK_TRY_INTO(text, opt_text(row, 1));
  r.path = std::move(text).value_or("");
  CORVAK_TRY_INTO(text, opt_text(row, 2));
  r.file_name = std::move(text).value_or("");
  CORVAK_TRY_INTO(r.size, req_int(row, 3));
  CORVAK_TRY_INTO(r.mtime, req_int(row, 4));
  CORVAK_TRY_INTO(r.duration_ms, opt_int(row, 5));
  CORVAK_TRY_INTO(r.width, opt_int(row, 6));
  CORVAK_TRY_INTO(r.height, opt_int(row, 7));
  CORVAK_TRY_INTO(r.codec, opt_text(row, 8));
  CORVAK_TRY_INTO(r.fps, opt_real(row, 9));
  CORVAK_TRY_INTO(r.thumb_path, opt_text(row, 10));
  CORVAK_TRY_INTO(r.filmstrip_path, opt_text(row, 11));
  CORVAK_TRY_INTO(r.note, opt_text(row, 12));
  CORVAK_TRY_INTO(r.state, opt_text(row, 13));
  CORVAK_TRY_INTO(r.rating, opt_int(row, 14));
  CORVAK_TRY_INTO(r.tags, opt_text(row, 15));
  CORVAK_TRY_INTO(r.dupes, req_int(row, 16));
  CORVAK_TRY_INTO(r.in_col, req_int(row, 17));
  CORVAK_TRY_INTO(r.first_col, opt_text(row, 18));
  CORVAK_TRY_INTO(text, opt_text(row, 19));
  r.collection_names = parse_collection_names(text);
  CORVAK_TRY_INTO(r.camera, opt_text(row, 20));
  // This is captured_at, or mtime where that is NULL. mtime was already required above, so a clip
  // with no capture time still passes.
  CORVAK_TRY_INTO(r.shot_at, req_int(row, 21));
  std::int64_t exported = 0;
  CORVAK_TRY_INTO(exported, req_int(row, 22));
  r.exported = exported != 0;
  CORVAK_TRY_INTO(r.title, opt_text(row, 23));
  CORVAK_TRY_INTO(r.proxy_path, opt_text(row, 24));
  std::optional<std::string> pix_fmt;
  CORVAK_TRY_INTO(pix_fmt, opt_text(row, 25));
  CORVAK_TRY_INTO(r.captured_at, opt_int(row, 27));
  CORVAK_TRY_INTO(r.atlas_path, opt_text(row, 28));
  CORVAK_TRY_INTO(r.atlas_hucre_w, opt_int(row, 29));
  CORVAK_TRY_INTO(r.atlas_hucre_h, opt_int(row, 30));
  CORVAK_TRY_INTO(r.atlas_sutun, opt_int(row, 31));
  CORVAK_TRY_INTO(r.atlas_hucre_sayisi, opt_int(row, 32));
  CORVAK_TRY_INTO(r.rotation, opt_int(row, 33));
  std::optional<std::int64_t> flag;
  CORVAK_TRY_INTO(flag, opt_int(row, 34));
  // Three states are kept apart: unset when the clip has no speech or transcript moment at all,
  // false when it has some but each is empty or of zero length, true when one holds speech or
  // text.
  if (flag) r.has_speech = *flag != 0;
  CORVAK_TRY_INTO(r.thumb_ms, opt_int(row, 35));
  CORVAK_TRY_INTO(r.atlas_hucre_ms, opt_text(row, 36));
  std::optional<std::string> transfer;
  CORVAK_TRY_INTO(transfer, opt_text(row, 37));
  std::optional<std::int64_t> preview_capability;
  CORVAK_TRY_INTO(preview_capability, opt_int(row, 38));
  std::optional<std::string> preview_reason;
  CORVAK_TRY_INTO(preview_reason, opt_text(row, 39));
  CORVAK_TRY_INTO(flag, opt_int(row, 40));
  if (flag) r.kare_hizi_degisken = *flag != 0;
  // A setting is whatever was stored; 1 and "1" mean the same.
  const std::optional<std::string> native_player = row.column_optional_text(41);
  std::optional<std::int64_t> zone;
  CORVAK_TRY_INTO(zone, opt_int(row, 42));
  if (zone) {
    // The range is checked before the cast, which would otherwise wrap a large stored number into
    // a plausible but wrong zone.
    if (*zone < std::numeric_limits<std::int32_t>::min() ||
        *zone > std::numeric_limits<std::int32_t>::max())
      return std::unexpected(column_error(row, 42, "a 32-bit integer"));
    r.cekim_saat_dilimi = static_cast<std::int32_t>(*zone);
  }
  // No transfer value leaves hdr unset, meaning unknown. The LOG profiles that is_heavy looks for
  // give false here.
  if (transfer && !transfer->empty()) r.hdr = one_of(transfer, {"smpte2084", "arib-std-b67"});
  // Must come before playback_policy, which reads this flag to choose between direct play and a
  // copy first.
  r.dogrudan_oynar =
      yerel_oynatici::is_direct_playback_format(r.codec, pix_fmt, r.width, r.size, r.duration_ms);
  r.oynatma = playback_policy(r, transfer, preview_capability, preview_reason, native_player);
  return {};
}

// Returns at most one row per id, in the caller's order. Ids that are deleted or not in the table
// are left out without an error, so the result can be shorter than the request and must be matched
// by id, not by index.
SqlResult<std::vector<VideoRow>> list_clips_by_ids(db::Connection& db,
                                                   std::span<const std::int64_t> ids) {
  if (ids.empty()) return std::vector<VideoRow>{};
  // Each id once, at its first place.
  std::vector<std::int64_t> sorted(ids.begin(), ids.end());
  std::ranges::sort(sorted);
  // Declared outside the block because ids may be pointed at it and is still read below. For 7, 3,
  // 7 it becomes 7, 3.
  std::vector<std::int64_t> repeated_ids;
  if (std::ranges::adjacent_find(sorted) != sorted.end()) {
    std::unordered_set<std::int64_t> seen;
    for (const std::int64_t id : ids)
      if (seen.insert(id).second) repeated_ids.push_back(id);
    ids = repeated_ids;
  }
  const std::string list = db::json_id_array(ids);
  // The ids go in as one bound array and drive the join, one look-up by row
  // id each; a row's place in the array comes back after the clip columns.
  auto stmt =
      db.prepare_kept(std::string(KOPYA_SAYILARI_CTE) + "SELECT " + std::string(kClipColumns) +
                      ", j.key FROM json_each(?1) j CROSS JOIN files f ON f.id = j.value "
                      "WHERE f.deleted_at IS NULL");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind(1, list));
  // The array place is selected after the clip columns, so it is found from the end and stays
  // right when kClipColumns grows.
  const int place_column = stmt->column_count() - 1;
  std::vector<VideoRow> rows;
  std::vector<std::int64_t> places;
  rows.reserve(ids.size());
  places.reserve(ids.size());
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    CORVAK_TRY(map_row_into(*stmt, rows.emplace_back()));
    places.push_back(stmt->column_int64(place_column));
  }
  // The join reads the array in its order; should it not, the places say it.
  if (std::ranges::is_sorted(places)) return rows;
  // Sorts row numbers by their place instead of moving the wide rows about. Places 2, 0, 1 give
  // the order 1, 2, 0, and each row is then moved once.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, {}, [&](std::size_t i) { return places[i]; });
  std::vector<VideoRow> out;
  out.reserve(rows.size());
  for (const std::size_t i : order) out.push_back(std::move(rows[i]));
  return out;
}

// Takes the roots and both id sets once, so all rows marked through one object are judged against
// the same lists.
ClipAvailability::ClipAvailability(std::span<const std::string> unreachable_roots)
    : roots_(unreachable_roots.begin(), unreachable_roots.end()),
      missing_(kayip_izci::missing_file_ids()),
      unreadable_(kayip_izci::unreadable_file_ids()) {}

// Sets the flags of one row, the cheapest test first. It only ever raises or fills them, so it
// expects a row that has not been marked before.
void ClipAvailability::mark(VideoRow& row) const {
  // The volume of a lost file is reachable when it has no removable root,
  // is the start-up disk, or is mounted now.
  auto volume_reachable = [](const std::string& path, std::optional<std::string>* name) {
    if (volume_available(path)) return true;
    *name = display_file_name(*volumes_root_of_path(path));
    return false;
  };
  // An unreachable root settles the matter: the clip is offline, and the file itself is not asked
  // for, nor is the clip called lost.
  for (const auto& root : roots_) {
    if (!under_root(row.path, root)) continue;
    row.offline = true;
    row.offline_birim = volume_name_of(root);
    return;
  }
  if (missing_.contains(row.id)) {
    std::optional<std::string> name;
    if (volume_reachable(row.path, &name)) {
      // The list of missing ids may be out of date, so the file is looked up again; one that has
      // come back is not marked as lost.
      row.kayip = std::holds_alternative<FileMissing>(file_presence(row.path));
    } else {
      row.offline = true;
      row.offline_birim = std::move(name);
    }
  } else if (unreadable_.contains(row.id)) {
    // Here an unreachable volume changes nothing in the row; the name is taken only because the
    // helper wants somewhere to put it.
    std::optional<std::string> name;
    if (volume_reachable(row.path, &name))
      row.erisilemiyor = std::holds_alternative<FileUnreadable>(file_presence(row.path));
  }
}

void mark_clip_availability(std::span<const std::string> unreachable_roots,
                            std::vector<VideoRow>& rows) {
  const ClipAvailability availability(unreachable_roots);
  for (auto& row : rows) availability.mark(row);
}

namespace {
// The number of members set in serialize_clip_row; it only sizes the reservation, so a wrong count
// costs time and not correctness.
constexpr std::size_t kClipRowMembers = 44;
}  // namespace

// Builds the row as a JSON object whose members keep the order of assignment. write_clip_row
// repeats this list by hand, so a change here needs the same change there.
nlohmann::ordered_json serialize_clip_row(const VideoRow& r) {
  // An unset value becomes null, so every member is present in every row.
  auto opt = [](const auto& v) -> nlohmann::ordered_json {
    if (!v) return nullptr;
    return *v;
  };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Room for every member at once: a growing member list copies its keys,
  // and a library listing writes a hundred thousand of these.
  j.get_ref<nlohmann::ordered_json::object_t&>().reserve(kClipRowMembers);
  j["id"] = r.id;
  j["path"] = r.path;
  j["file_name"] = r.file_name;
  j["size"] = r.size;
  j["mtime"] = r.mtime;
  j["duration_ms"] = opt(r.duration_ms);
  j["width"] = opt(r.width);
  j["height"] = opt(r.height);
  j["codec"] = opt(r.codec);
  j["fps"] = opt(r.fps);
  j["thumb_path"] = opt(r.thumb_path);
  j["thumb_ms"] = opt(r.thumb_ms);
  j["filmstrip_path"] = opt(r.filmstrip_path);
  j["state"] = opt(r.state);
  j["rating"] = opt(r.rating);
  j["tags"] = opt(r.tags);
  j["note"] = opt(r.note);
  j["dupes"] = r.dupes;
  j["in_col"] = r.in_col;
  j["first_col"] = opt(r.first_col);
  j["proxy_path"] = opt(r.proxy_path);
  j["rotation"] = opt(r.rotation);
  j["collection_names"] = r.collection_names;
  j["camera"] = opt(r.camera);
  j["shot_at"] = r.shot_at;
  j["captured_at"] = opt(r.captured_at);
  j["cekim_saat_dilimi"] = opt(r.cekim_saat_dilimi);
  j["has_speech"] = opt(r.has_speech);
  j["exported"] = r.exported;
  j["title"] = opt(r.title);
  j["offline"] = r.offline;
  j["offline_birim"] = opt(r.offline_birim);
  j["kayip"] = r.kayip;
  j["erisilemiyor"] = r.erisilemiyor;
  j["dogrudan_oynar"] = r.dogrudan_oynar;
  j["atlas_path"] = opt(r.atlas_path);
  j["atlas_hucre_w"] = opt(r.atlas_hucre_w);
  j["atlas_hucre_h"] = opt(r.atlas_hucre_h);
  j["atlas_sutun"] = opt(r.atlas_sutun);
  j["atlas_hucre_sayisi"] = opt(r.atlas_hucre_sayisi);
  j["atlas_hucre_ms"] = opt(r.atlas_hucre_ms);
  j["hdr"] = opt(r.hdr);
  j["oynatma"] = r.oynatma;
  j["kare_hizi_degisken"] = opt(r.kare_hizi_degisken);
  return j;
}

namespace {

// Writes rows with exactly the bytes serialize_clip_row(row).dump() gives,
// without building the tree of values: keys are fixed text, plain ASCII
// strings and integers are written directly, and anything nlohmann might
// write in its own way (escapes, UTF-8, doubles) is handed to nlohmann.
template <typename Buffer>
class RowWriter {
 public:
  explicit RowWriter(Buffer& out) : out_(out) {}

  // Room is reserved for the whole listing: a piece is a copy, not an insert.
  void raw(std::string_view text) {
    // The text must not point into the buffer itself, since the resize may move it.
    const std::size_t at = out_.size();
    out_.resize(at + text.size());
    std::memcpy(out_.data() + at, text.data(), text.size());
  }
  void value(std::int64_t v) {
    // The longest value, -9223372036854775808, has 20 characters, so to_chars cannot run out of
    // room. It writes no closing zero, hence the length taken from the end pointer.
    char digits[24];
    const auto done = std::to_chars(std::begin(digits), std::end(digits), v);
    raw(std::string_view(digits, static_cast<std::size_t>(done.ptr - digits)));
  }
  // A string literal handed to value() would land here, because a pointer turns into a bool before
  // it turns into a std::string. Fixed text therefore goes through raw().
  void value(bool v) { raw(v ? "true" : "false"); }
  // The library's form has to be matched to the byte: it writes 30.0 and not 30, and null for a
  // value that is not finite.
  void value(double v) { by_nlohmann(nlohmann::ordered_json(v)); }
  void value(const std::string& v) {
    if (std::ranges::all_of(v, plain)) {
      raw("\"");
      raw(v);
      raw("\"");
      return;
    }
    by_nlohmann(nlohmann::ordered_json(v));
  }
  void value(const std::vector<std::string>& v) {
    raw("[");
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) raw(",");
      value(v[i]);
    }
    raw("]");
  }
  template <typename T>
  void value(const std::optional<T>& v) {
    if (!v) {
      raw("null");
      return;
    }
    // A 32-bit integer converts equally well to the 64-bit, bool and double overloads, so without
    // the cast the call would be ambiguous.
    if constexpr (std::is_same_v<T, std::int32_t>)
      value(static_cast<std::int64_t>(*v));
    else
      value(*v);
  }

 private:
  // Printable ASCII that needs no escape: written the same by anyone.
  static bool plain(char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }
  // The arguments ask for compact output with UTF-8 left as it is. The replace handler matters: by
  // default dump throws on invalid UTF-8, and one odd file name would end the whole listing.
  void by_nlohmann(const nlohmann::ordered_json& v) {
    raw(v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }

  Buffer& out_;
};

// The comma belongs to the key text of every member after the first, so a new member needs its own
// leading comma and the position it has in serialize_clip_row.
template <typename Buffer>
void write_clip_row(RowWriter<Buffer>& w, const VideoRow& r) {
  w.raw("{\"id\":");
  w.value(r.id);
  w.raw(",\"path\":");
  w.value(r.path);
  w.raw(",\"file_name\":");
  w.value(r.file_name);
  w.raw(",\"size\":");
  w.value(r.size);
  w.raw(",\"mtime\":");
  w.value(r.mtime);
  w.raw(",\"duration_ms\":");
  w.value(r.duration_ms);
  w.raw(",\"width\":");
  w.value(r.width);
  w.raw(",\"height\":");
  w.value(r.height);
  w.raw(",\"codec\":");
  w.value(r.codec);
  w.raw(",\"fps\":");
  w.value(r.fps);
  w.raw(",\"thumb_path\":");
  w.value(r.thumb_path);
  w.raw(",\"thumb_ms\":");
  w.value(r.thumb_ms);
  w.raw(",\"filmstrip_path\":");
  w.value(r.filmstrip_path);
  w.raw(",\"state\":");
  w.value(r.state);
  w.raw(",\"rating\":");
  w.value(r.rating);
  w.raw(",\"tags\":");
  w.value(r.tags);
  w.raw(",\"note\":");
  w.value(r.note);
  w.raw(",\"dupes\":");
  w.value(r.dupes);
  w.raw(",\"in_col\":");
  w.value(r.in_col);
  w.raw(",\"first_col\":");
  w.value(r.first_col);
  w.raw(",\"proxy_path\":");
  w.value(r.proxy_path);
  w.raw(",\"rotation\":");
  w.value(r.rotation);
  w.raw(",\"collection_names\":");
  w.value(r.collection_names);
  w.raw(",\"camera\":");
  w.value(r.camera);
  w.raw(",\"shot_at\":");
  w.value(r.shot_at);
  w.raw(",\"captured_at\":");
  w.value(r.captured_at);
  w.raw(",\"cekim_saat_dilimi\":");
  w.value(r.cekim_saat_dilimi);
  w.raw(",\"has_speech\":");
  w.value(r.has_speech);
  w.raw(",\"exported\":");
  w.value(r.exported);
  w.raw(",\"title\":");
  w.value(r.title);
  w.raw(",\"offline\":");
  w.value(r.offline);
  w.raw(",\"offline_birim\":");
  w.value(r.offline_birim);
  w.raw(",\"kayip\":");
  w.value(r.kayip);
  w.raw(",\"erisilemiyor\":");
  w.value(r.erisilemiyor);
  w.raw(",\"dogrudan_oynar\":");
  w.value(r.dogrudan_oynar);
  w.raw(",\"atlas_path\":");
  w.value(r.atlas_path);
  w.raw(",\"atlas_hucre_w\":");
  w.value(r.atlas_hucre_w);
  w.raw(",\"atlas_hucre_h\":");
  w.value(r.atlas_hucre_h);
  w.raw(",\"atlas_sutun\":");
  w.value(r.atlas_sutun);
  w.raw(",\"atlas_hucre_sayisi\":");
  w.value(r.atlas_hucre_sayisi);
  w.raw(",\"atlas_hucre_ms\":");
  w.value(r.atlas_hucre_ms);
  w.raw(",\"hdr\":");
  w.value(r.hdr);
  w.raw(",\"oynatma\":");
  w.value(r.oynatma);
  w.raw(",\"kare_hizi_degisken\":");
  w.value(r.kare_hizi_degisken);
  w.raw("}");
}

// A listed row takes about this much text; reserving it spares the regrowth
// copies of a hundred-thousand-row listing.
constexpr std::size_t kRowTextGuess = 800;

// Appends one complete array to whatever the buffer already holds; no rows give "[]". The 2 is for
// the brackets, and 100000 rows reserve about 80 MB. Longer rows still fit, at the price of a
// regrowth.
template <typename Buffer>
void write_clip_rows(std::span<const VideoRow> rows, Buffer& out) {
  out.reserve(out.size() + 2 + rows.size() * kRowTextGuess);
  RowWriter<Buffer> w(out);
  w.raw("[");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) w.raw(",");
    write_clip_row(w, rows[i]);
  }
  w.raw("]");
}

}  // namespace

std::string clip_rows_to_json(std::span<const VideoRow> rows) {
  // A path that is not UTF-8 is shown with U+FFFD rather than failing the list.
  std::string out;
  write_clip_rows(rows, out);
  return out;
}

std::vector<std::uint8_t> clip_rows_json_bytes(std::span<const VideoRow> rows) {
  std::vector<std::uint8_t> out;
  write_clip_rows(rows, out);
  return out;
}

// Adds no separator before the array, so the caller must already have written whatever comes in
// front of it.
void append_clip_rows_json(std::span<const VideoRow> rows, std::vector<std::uint8_t>& out) {
  write_clip_rows(rows, out);
}

// Writes each live clip's JSON once into a single buffer and notes where it lies, so that
// append_in_order can hand the texts out in any order without a new query. After an error the
// pieces are incomplete and perhaps unsorted, and must not be used.
db::SqlResult<void> ClipRowTexts::read(db::Connection& db, std::span<const std::int64_t> ids,
                                       const ClipAvailability& availability) {
  text_.clear();
  pieces_.clear();
  if (ids.empty()) return {};
  // The ids go in as one bound list; the rows come back in id order.
  const std::string list = db::json_id_array(ids);
  // IN yields a row once however often its id is in the list, so repeated ids need no special
  // care.
  auto stmt = db.prepare(std::string(KOPYA_SAYILARI_CTE) + "SELECT " + std::string(kClipColumns) +
                         " FROM files f WHERE f.deleted_at IS NULL AND f.id IN (SELECT value "
                         "FROM json_each(?1))");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind(1, list));
  pieces_.reserve(ids.size());
  text_.reserve(ids.size() * kRowTextGuess);
  RowWriter<std::vector<std::uint8_t>> w(text_);
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    VideoRow row;
    CORVAK_TRY(map_row_into(*stmt, row));
    availability.mark(row);
    // An offset is kept and not a pointer, because the buffer may move when later rows outgrow the
    // reservation.
    const std::size_t from = text_.size();
    write_clip_row(w, row);
    pieces_.push_back({row.id, from, text_.size() - from});
  }
  const auto by_id = [](const Piece& p) { return p.id; };
  // The statement has no ORDER BY, so the order is checked and not assumed; the binary search in
  // append_in_order depends on it. Only the pieces move, the texts stay put.
  if (!std::ranges::is_sorted(pieces_, {}, by_id)) std::ranges::sort(pieces_, {}, by_id);
  return {};
}

// Copies the stored texts in the order of ids, without the enclosing brackets. An id given twice
// is written twice.
void ClipRowTexts::append_in_order(std::span<const std::int64_t> ids,
                                   std::vector<std::uint8_t>& out, bool& first) const {
  const auto by_id = [](const Piece& p) { return p.id; };
  for (const std::int64_t id : ids) {
    const auto found = std::ranges::lower_bound(pieces_, id, {}, by_id);
    // An id without a stored text is skipped before the comma is written: for 5, 9, 2 with 9
    // deleted the output is the text of 5, a comma and the text of 2.
    if (found == pieces_.end() || found->id != id) continue;
    if (!first) out.push_back(',');
    // The flag belongs to the caller and carries over, so several calls can add to one array with
    // the commas still right.
    first = false;
    const std::uint8_t* begin = text_.data() + found->from;
    out.insert(out.end(), begin, begin + found->size);
  }
}

}  // namespace corvak::search
