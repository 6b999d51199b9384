/*
 * Spreads the clock offset set last on one camera over all of its raw keys and shifts the capture
 * times of its clips to match. apply_camera_clock drives the work: camera_keys_for_name gathers
 * the keys, latest_clock_offset picks the winner, and then settings, clip times and records are
 * brought in line key by key. The records kept in the settings table hold each clip's uncorrected
 * time, so running it again does not add the offset twice. Errors return at once with earlier
 * writes still in place, which is why the caller's savepoint matters.
 */
#include "link/kamera_saati.h"

#include <algorithm>
#include <charconv>
#include <map>

#include <nlohmann/json.hpp>

#include "db/cameras.h"
#include "db/search_rows.h"
#include "db/settings.h"
#include "runtime/text.h"
#include "runtime/try.h"

namespace corvak::link {
namespace {

using db::SqlResult;

// Folds ASCII letters only, as SQLite's NOCASE does, so this comparison and the queries below
// agree on which names are equal.
bool same_camera(std::string_view a, std::string_view b) {
  return ascii_lower(a) == ascii_lower(b);
}

// Each of the three prefixes ends in a dot and none is the start of another, so no raw key can
// make two kinds of setting share a name.
std::string key_of(std::string_view prefix, std::string_view raw) {
  return std::string(prefix) + std::string(raw);
}

SqlResult<void> delete_setting(db::Connection& db, const std::string& key) {
  return db.execute("DELETE FROM settings WHERE key = ?1", key);
}

// A setting that gives no text and one that does not parse both come back as 0, so callers cannot
// tell them from a stored 0.
std::int64_t read_number(db::Connection& db, const std::string& key) {
  const auto text = db::read_setting(db, key);
  if (!text) return 0;
  return parse_clock_number(*text).value_or(0);
}

// The query must take its value as ?1, which may appear several times, and return the text in its
// first column.
SqlResult<std::vector<std::string>> listed_texts(db::Connection& db, std::string_view sql,
                                                 std::string_view value) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind(1, value));
  std::vector<std::string> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out.push_back(stmt->column_text(0));
  }
}

struct ClipTime {
  std::int64_t id = 0;
  std::int64_t captured_at = 0;
};

// The key matches without regard to ASCII case, so two spellings of one key would yield the same
// clips twice; camera_keys_for_name drops such repeats beforehand.
SqlResult<std::vector<ClipTime>> clips_of_key(db::Connection& db, const std::string& key) {
  auto stmt = db.prepare(
      "SELECT id, captured_at FROM files WHERE deleted_at IS NULL AND captured_at IS NOT NULL "
      "AND camera_raw = ?1 COLLATE NOCASE ORDER BY id");
  if (!stmt) return std::unexpected(stmt.error());
  CORVAK_TRY(stmt->bind(1, key));
  std::vector<ClipTime> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out.push_back({stmt->column_int64(0), stmt->column_int64(1)});
  }
}

using RecordIndex = std::map<std::int64_t, ClockRecord>;

// Unreadable records give an empty index, and the clips' present times then count as uncorrected.
// When an id is repeated, emplace keeps the first record.
RecordIndex records_of_key(db::Connection& db, const std::string& key) {
  RecordIndex index;
  const auto text = db::read_setting(db, key_of(kClockRecordPrefix, key));
  if (!text) return index;
  if (auto records = read_clock_records(*text))
    for (const ClockRecord& r : *records) index.emplace(r.id, r);
  return index;
}

}  // namespace

std::optional<std::int64_t> parse_clock_number(std::string_view text) {
  std::string_view t = trim_white(text);
  // from_chars takes a leading "-" but not a "+".
  if (t.starts_with('+')) {
    t.remove_prefix(1);
    // Without this check "+-5" would pass as -5, because from_chars accepts the minus left after
    // the plus is removed.
    if (t.starts_with('-')) return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The end check refuses trailing text such as "12s"; a number too large for 64 bits is reported
  // through ec.
  if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return value;
}

std::int64_t read_clock_offset(db::Connection& db, std::string_view key) {
  return read_number(db, key_of(kClockOffsetPrefix, key));
}

std::int64_t read_clock_stamp(db::Connection& db, std::string_view key) {
  return read_number(db, key_of(kClockStampPrefix, key));
}

// To clear a camera, each of its keys has to be cleared: latest_clock_offset skips keys at 0, so
// an offset left on another key would be spread back by apply_camera_clock.
SqlResult<void> write_clock_offset(db::Connection& db, std::string_view key, std::int64_t offset,
                                   std::int64_t stamp) {
  if (offset == 0) {
    if (auto gone = delete_setting(db, key_of(kClockOffsetPrefix, key)); !gone) return gone;
    return delete_setting(db, key_of(kClockStampPrefix, key));
  }
  if (auto written = db::write_setting(db, key_of(kClockOffsetPrefix, key), std::to_string(offset));
      !written)
    return written;
  return db::write_setting(db, key_of(kClockStampPrefix, key), std::to_string(stamp));
}

SqlResult<std::vector<std::string>> camera_keys_for_name(db::Connection& db,
                                                         std::string_view name) {
  std::vector<std::string> candidates;
  auto clocked = db::settings_with_prefix(db);
  if (!clocked) return std::unexpected(clocked.error());
  for (std::string& key : *clocked) {
    auto display = db::camera_display_name(db, key);
    if (!display) return std::unexpected(display.error());
    if (same_camera(*display, name)) candidates.push_back(std::move(key));
  }
  // The second half of the query adds raw keys found on clips but absent from the camera table;
  // for these the raw key itself has to equal the name.
  auto named =
      listed_texts(db,
                   "SELECT k FROM (SELECT raw_key AS k FROM cameras "
                   "WHERE display_name = ?1 COLLATE NOCASE "
                   "UNION ALL SELECT DISTINCT f.camera_raw AS k FROM files f "
                   "WHERE f.camera_raw = ?1 COLLATE NOCASE "
                   "AND NOT EXISTS (SELECT 1 FROM cameras c WHERE c.raw_key = f.camera_raw)) "
                   "ORDER BY k COLLATE BINARY",
                   name);
  if (!named) return std::unexpected(named.error());
  candidates.insert(candidates.end(), named->begin(), named->end());

  // The first spelling wins, and clocked keys come first. With "HERO9" clocked and "hero9" on a
  // clip, only "HERO9" is kept, the spelling its settings are stored under.
  std::vector<std::string> keys, folded;
  for (std::string& key : candidates) {
    if (trim_white(key).empty()) continue;
    std::string lower = ascii_lower(key);
    if (std::ranges::find(folded, lower) != folded.end()) continue;
    folded.push_back(std::move(lower));
    keys.push_back(std::move(key));
  }
  return keys;
}

ClockOffset latest_clock_offset(db::Connection& db, const std::vector<std::string>& keys) {
  ClockOffset best;
  std::optional<std::string> best_key;
  for (const std::string& key : keys) {
    const std::int64_t offset = read_clock_offset(db, key);
    if (offset == 0) continue;
    const std::int64_t stamp = read_clock_stamp(db, key);
    std::string lower = ascii_lower(key);
    // Equal stamps are settled by the smaller lowercase key, so the result does not depend on the
    // order of the keys. With stamp 100 on both "b" and "a", "a" wins. An offset without a stamp
    // counts as stamp 0.
    if (!best_key || stamp > best.stamp || (stamp == best.stamp && lower < *best_key)) {
      best = {offset, stamp};
      best_key = std::move(lower);
    }
  }
  return best;
}

// Looks at all keys of the camera, so the answer is right even for a key the latest offset has not
// been written to yet.
SqlResult<std::int64_t> camera_clock_offset_by_key(db::Connection& db, std::string_view key) {
  auto name = db::camera_display_name(db, key);
  if (!name) return std::unexpected(name.error());
  auto keys = camera_keys_for_name(db, *name);
  if (!keys) return std::unexpected(keys.error());
  return latest_clock_offset(db, *keys).offset;
}

std::optional<std::vector<ClockRecord>> read_clock_records(std::string_view text) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an array and
  // so ends in the nullopt below.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<ClockRecord> out;
  for (const auto& item : parsed) {
    // One bad entry rejects the whole text, so a caller never works with part of the records.
    if (!item.is_array() || item.size() != 3) return std::nullopt;
    for (const auto& n : item)
      if (!n.is_number_integer()) return std::nullopt;
    out.push_back(
        {item[0].get<std::int64_t>(), item[1].get<std::int64_t>(), item[2].get<std::int64_t>()});
  }
  return out;
}

// Keeps the order id, base, offset that read_clock_records expects: {7, 1000, 3600} becomes
// [[7,1000,3600]].
std::string clock_records_text(const std::vector<ClockRecord>& records) {
  nlohmann::json out = nlohmann::json::array();
  for (const ClockRecord& r : records) out.push_back({r.id, r.base, r.offset});
  return out.dump();
}

SqlResult<db::CameraClockApplied> apply_camera_clock(db::Connection& db, const std::string& name) {
  auto keys = camera_keys_for_name(db, name);
  if (!keys) return std::unexpected(keys.error());
  if (keys->empty()) return db::CameraClockApplied{name, 0, 0};
  const ClockOffset latest = latest_clock_offset(db, *keys);

  // Every record of the camera is read before any is rewritten: a clip whose
  // key changed to another key of the same camera keeps its uncorrected time.
  std::vector<RecordIndex> indexes;
  for (const std::string& key : *keys) indexes.push_back(records_of_key(db, key));
  // The key's own record goes before those of the other keys. The returned pointer leads into
  // indexes, which must not change while the loop below runs.
  auto record_for = [&](std::size_t own, std::int64_t id) -> const ClockRecord* {
    if (auto it = indexes[own].find(id); it != indexes[own].end()) return &it->second;
    for (const RecordIndex& index : indexes)
      if (auto it = index.find(id); it != index.end()) return &it->second;
    return nullptr;
  };

  std::vector<std::int64_t> changed;
  for (std::size_t k = 0; k < keys->size(); ++k) {
    const std::string& key = (*keys)[k];
    // If no key has an offset, latest is (0, 0), every key already reads 0 and nothing is written
    // here.
    if (read_clock_offset(db, key) != latest.offset ||
        (latest.offset != 0 && read_clock_stamp(db, key) != latest.stamp)) {
      CORVAK_TRY(write_clock_offset(db, key, latest.offset, latest.stamp));
    }
    auto clips = clips_of_key(db, key);
    if (!clips) return std::unexpected(clips.error());
    std::vector<ClockRecord> records;
    for (const ClipTime& clip : *clips) {
      const ClockRecord* record = record_for(k, clip.id);
      // A record counts only while the clip still has the time it produced. With base 1000 and
      // offset 3600, a clip at 4600 goes back to 1000, and a new offset of 7200 gives 8200. A clip
      // since set to 5000 no longer matches, so 5000 becomes its base.
      const std::int64_t base = record && clip.captured_at == record->base + record->offset
                                    ? record->base
                                    : clip.captured_at;
      const std::int64_t corrected = base + latest.offset;
      if (corrected != clip.captured_at) {
        if (auto moved =
                db.execute("UPDATE files SET captured_at = ?2 WHERE id = ?1", clip.id, corrected);
            !moved)
          return std::unexpected(moved.error());
        changed.push_back(clip.id);
      }
      // At offset 0 the clip holds its uncorrected time again, so no record is needed and the
      // empty list deletes the setting below.
      if (latest.offset != 0) records.push_back({clip.id, base, latest.offset});
    }
    const std::string record_key = key_of(kClockRecordPrefix, key);
    auto stored = records.empty() ? delete_setting(db, record_key)
                                  : db::write_setting(db, record_key, clock_records_text(records));
    if (!stored) return std::unexpected(stored.error());
  }
  // Runs after the last key, once all new times are in the table, and covers only clips whose time
  // moved.
  CORVAK_TRY(db::refresh_search_rows(db, changed));
  return db::CameraClockApplied{name, latest.offset, static_cast<std::int64_t>(changed.size())};
}

SqlResult<db::CameraClockApplied> LinkCameraClock::apply_camera_clock(db::Connection& db,
                                                                      const std::string& camera) {
  // The qualification is needed: unqualified, the name would find this member instead of the free
  // function.
  return link::apply_camera_clock(db, camera);
}

// Despite the method's name, the argument is treated as a raw key and resolved to its camera from
// there.
SqlResult<std::int64_t> LinkCameraClock::camera_clock_offset_by_name(
    db::Connection& db, const std::string& camera_raw) {
  return camera_clock_offset_by_key(db, camera_raw);
}

LinkCameraClock& link_camera_clock() {
  static LinkCameraClock clock;
  return clock;
}

}  // namespace corvak::link
