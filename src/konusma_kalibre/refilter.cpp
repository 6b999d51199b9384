/*
 * Applies the current text rules to transcript lines already in the catalogue. refilter_need
 * compares the recorded version with the current one; refilter_stored_transcripts then reads the
 * lines, deletes or rewrites them inside one savepoint, refreshes the search rows of the changed
 * clips and records the version last. That order matters: the version may only move once the rows
 * and the search rows are done.
 */
#include "konusma_kalibre/refilter.h"

#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "db/savepoint.h"
#include "db/search_rows.h"
#include "db/settings.h"
#include "dil_kaydi/unicode.h"
#include "konusma_kalibre/calibration.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/try.h"

namespace corvak::konusma_kalibre {
namespace {

// The text is kept exactly as stored, outer white space included, because the later comparison
// with the cleaned text decides whether the row is written.
struct StoredLine {
  std::int64_t id;
  std::int64_t file_id;
  std::string text;
  std::optional<std::string> model;
};

// Reads all lines into memory before any row changes, so no open SELECT walks the table while it
// is being edited. Blank lines are left out, which also keeps the empty marker rows from being
// judged as speech.
db::SqlResult<std::vector<StoredLine>> machine_lines(db::Connection& db) {
  auto stmt = db.prepare(
      "SELECT id, file_id, text, model FROM moments\n"
      "WHERE kind = 'transcript' AND TRIM(COALESCE(text, '')) <> ''\n"
      "AND source <> 'kullanici'");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<StoredLine> lines;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    lines.push_back({stmt->column_int64(0), stmt->column_int64(1), stmt->column_text(2),
                     stmt->column_optional_text(3)});
  }
  return lines;
}

// `clips` holds each changed file once, in ascending id order, while `rows` counts lines: three
// lines changed in one file give one clip and 3 rows.
struct Outcome {
  std::vector<std::int64_t> clips;
  std::int64_t rows = 0;
};

// Any error returns at once and leaves the undoing to the caller, which must have opened the
// savepoint.
db::SqlResult<Outcome> refilter_inside(db::Connection& db, const std::vector<StoredLine>& lines) {
  std::map<std::int64_t, std::optional<std::string>> noted;  // file id -> latest model
  Outcome outcome;
  for (const StoredLine& line : lines) {
    const std::string trimmed(dil_kaydi::unicode::trim_white(line.text));
    const std::string cleaned = clean_transcript_text(trimmed).value_or(trimmed);
    // The label is taken from the cleaned text, so a line that cleaning brings down to an unwanted
    // phrase is deleted and not rewritten.
    if (classify_transcript_text(cleaned)) {
      CORVAK_TRY(db.execute("DELETE FROM moments WHERE id = ?1", line.id));
    } else if (cleaned != line.text) {
      CORVAK_TRY(db.execute("UPDATE moments SET text = ?1 WHERE id = ?2", cleaned, line.id));
    } else {
      continue;
    }
    // Only changed lines reach this point; a later line of the same file replaces the model noted
    // by an earlier one.
    noted[line.file_id] = line.model;
    ++outcome.rows;
  }
  std::vector<std::int64_t> ids;
  for (const auto& [file_id, model] : noted) {
    ids.push_back(file_id);
    auto left = db.query_int64(
        "SELECT COUNT(*) FROM moments WHERE file_id = ?1 AND kind = 'transcript'\n"
        "AND source <> 'kullanici'",
        file_id);
    if (!left) return std::unexpected(left.error());
    // A clip that lost its last machine line gets an empty row from 0 to 0, so it still has a
    // transcript row and keeps its model. Empty rows already there are counted too, so no second
    // one is added.
    if (*left) continue;
    auto marker = db.execute(
        "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source, model)\n"
        "VALUES (?1, 0, 0, 'transcript', '', 'ai', ?2)",
        file_id, model);
    if (!marker) return std::unexpected(marker.error());
  }
  outcome.clips = std::move(ids);
  return outcome;
}

}  // namespace

// from_chars takes a minus sign but no plus, so a leading plus is removed first: "+3" gives 3.
// "3a" stops before the end and a number beyond 64 bits reports an error, so both give none.
std::optional<std::int64_t> parse_filter_version(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A missing or unreadable version counts as 0 and asks for a run; a version newer than the current
// one does not.
RefilterNeed refilter_need(db::Connection& db) {
  const auto stored = db::read_setting(db, kFilterVersionKey);
  const auto version = stored ? parse_filter_version(*stored) : std::nullopt;
  if (version && *version >= kFilterVersion) return {false, *version};
  return {true, version.value_or(0)};
}

void refilter_stored_transcripts(db::Connection& db, std::int64_t previous_version) {
  const auto fail = [](const db::SqliteError& error) {
    write_log_line(kLogWarning, fill_in("saklı transkriptler süzülemedi: {}", error.message));
  };
  auto lines = machine_lines(db);
  if (!lines) return fail(lines.error());
  if (auto opened = db::open_savepoint(db); !opened) return fail(opened.error());
  auto outcome = refilter_inside(db, *lines);
  if (!outcome) {
    db::rollback_savepoint(db);
    return fail(outcome.error());
  }
  if (auto released = db::release_savepoint(db); !released) return fail(released.error());
  if (auto refreshed = db::refresh_search_rows(db, outcome->clips); !refreshed)
    return fail(refreshed.error());
  write_log_line(
      kLogInfo,
      fill_in("konuşma süzgeci {} → {}: {} klipte {} uydurma satır silindi ya da kırpıldı",
              previous_version, kFilterVersion, outcome->clips.size(), outcome->rows));
  if (auto written = db::write_setting(db, kFilterVersionKey, std::to_string(kFilterVersion));
      !written)
    write_log_line(kLogWarning,
                   fill_in("konuşma süzgeci sürümü yazılamadı: {}", written.error().message));
}

}  // namespace corvak::konusma_kalibre
