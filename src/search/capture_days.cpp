#include "search/capture_days.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "db/each_row.h"
#include "runtime/try.h"
#include "search/filter_keys.h"

namespace corvak::search {
namespace {

using db::SqlResult;

using DayCounts = std::map<std::string, std::int64_t, std::greater<>>;

std::vector<FilterChip> days_as_chips(const DayCounts& days) {
  std::vector<FilterChip> chips;
  chips.reserve(days.size());
  for (const auto& [day, clips] : days)
    chips.push_back({0, day, "", clips, std::nullopt, std::nullopt});
  return chips;
}

// The day statement as it stands, converting every clip's time: the answer
// whenever the grouping below cannot vouch for a group of clips.
SqlResult<DayCounts> count_days_row_by_row(db::Connection& db) {
  auto stmt = db.prepare("SELECT strftime('%Y-%m-%d', " + std::string(kCaptureDayArguments) +
                         ") AS d, COUNT(*) FROM files f WHERE f.deleted_at IS NULL GROUP BY d");
  if (!stmt) return std::unexpected(stmt.error());
  DayCounts days;
  CORVAK_TRY(db::each_row(*stmt, [&](db::Statement& row) {
    if (auto day = row.column_optional_text(0)) days[*day] += row.column_int64(1);
  }));
  return days;
}

// Clips in the local zone are grouped by quarter hour: every zone offset in
// use since 1980 is a whole number of quarter hours, so a local midnight
// falls on a quarter hour's start. Before 1980 and from 2038, where SQLite
// maps the year to another one for the zone's rules instead of asking
// localtime_r, each clip is converted by itself.
constexpr std::int64_t kQuarter = 900;
constexpr std::int64_t kLocalFrom = 315532800;               // 1980-01-01 UTC
constexpr std::int64_t kLocalUntil = 2145916800 - kQuarter;  // the last quarter of 2037
// Stored offsets are added as seconds: a day number is exact while the time,
// the offset and their sum stay inside what strftime writes.
constexpr std::int64_t kLastSecond = 253402300799;  // 9999-12-31 23:59:59
constexpr std::int64_t kLargestOffset = 1'000'000'000;
constexpr std::int64_t kDay = 86400;

// Clips per key in runs of rows with one key: clips close in time share
// their group, so a run is most often many rows long.
class KeyRuns {
 public:
  void add(std::int64_t key) {
    if (runs_.empty() || runs_.back().first != key) runs_.emplace_back(key, 0);
    ++runs_.back().second;
  }
  // (key, clips), one per key, by key.
  std::vector<std::pair<std::int64_t, std::int64_t>> merged() && {
    std::ranges::sort(runs_, {}, &std::pair<std::int64_t, std::int64_t>::first);
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& [key, clips] : runs_) {
      if (out.empty() || out.back().first != key)
        out.emplace_back(key, clips);
      else
        out.back().second += clips;
    }
    return out;
  }

 private:
  std::vector<std::pair<std::int64_t, std::int64_t>> runs_;
};

struct DayGroups {
  KeyRuns local_quarters;                // quarter → clips
  KeyRuns offset_days;                   // day number → clips
  std::vector<std::int64_t> one_by_one;  // ids converted alone

  // A row of (time, stored offset, id).
  void add(sqlite3_stmt* row) {
    if (sqlite3_column_type(row, 0) == SQLITE_INTEGER) {
      const std::int64_t t = sqlite3_column_int64(row, 0);
      const int offset_type = sqlite3_column_type(row, 1);
      if (offset_type == SQLITE_NULL && t >= kLocalFrom && t <= kLocalUntil) {
        local_quarters.add(t / kQuarter);
        return;
      }
      if (offset_type == SQLITE_INTEGER) {
        const std::int64_t offset = sqlite3_column_int64(row, 1);
        if (offset >= -kLargestOffset && offset <= kLargestOffset && t >= 0 && t <= kLastSecond &&
            t + offset >= 0 && t + offset <= kLastSecond) {
          offset_days.add((t + offset) / kDay);
          return;
        }
      }
    }
    one_by_one.push_back(sqlite3_column_int64(row, 2));
  }
};

// The wall clock of the local zone at `t`, as SQLite's 'localtime' reads it
// (localtime_r's fields).
struct WallClock {
  std::int64_t seconds = 0;  // the fields read as UTC
  std::tm fields{};
};
std::optional<WallClock> wall_clock(std::int64_t t) {
  const std::time_t at = static_cast<std::time_t>(t);
  WallClock wall;
  if (::localtime_r(&at, &wall.fields) == nullptr) return std::nullopt;
  const std::chrono::year_month_day ymd{
      std::chrono::year{wall.fields.tm_year + 1900},
      std::chrono::month{static_cast<unsigned>(wall.fields.tm_mon + 1)},
      std::chrono::day{static_cast<unsigned>(wall.fields.tm_mday)}};
  if (!ymd.ok()) return std::nullopt;
  wall.seconds = std::chrono::sys_days{ymd}.time_since_epoch().count() * kDay +
                 wall.fields.tm_hour * 3600 + wall.fields.tm_min * 60 + wall.fields.tm_sec;
  return wall;
}

// The one local day of the quarter from `start`, when the wall clock runs
// the same distance from UTC at its first and last second and that distance
// is a whole number of quarters, so no local midnight falls inside it (no
// zone changes its offset twice within 15 minutes). A leap second, a zone
// off the quarter hours or a change inside the quarter gives none.
std::optional<WallClock> quarter_wall_clock(std::int64_t start) {
  const auto first = wall_clock(start);
  const auto last = wall_clock(start + kQuarter - 1);
  if (!first || !last) return std::nullopt;
  const std::int64_t offset = first->seconds - start;
  if (last->seconds - (start + kQuarter - 1) != offset || offset % kQuarter != 0)
    return std::nullopt;
  return first;
}

std::string day_name(const std::tm& fields) {
  std::array<char, 16> name{};
  std::snprintf(name.data(), name.size(), "%04d-%02d-%02d", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday);
  return name.data();
}

SqlResult<DayGroups> read_day_groups(db::Connection& db) {
  // The plus keeps the planner off the deleted_at index, which nearly every
  // clip is in: reading the table straight through is much cheaper.
  auto stmt = db.prepare(
      "SELECT COALESCE(f.captured_at, f.mtime), f.cekim_saat_dilimi, f.id FROM files f WHERE "
      "+f.deleted_at IS NULL");
  if (!stmt) return std::unexpected(stmt.error());
  DayGroups groups;
  CORVAK_TRY(db::each_row(*stmt, [&](db::Statement& row) { groups.add(row.handle()); }));
  return groups;
}

}  // namespace

SqlResult<std::vector<FilterChip>> count_clips_per_day(db::Connection& db) {
  auto groups = read_day_groups(db);
  if (!groups) return std::unexpected(groups.error());
  DayCounts days;
  {
    std::int64_t last_day = std::numeric_limits<std::int64_t>::min();
    DayCounts::iterator last = days.end();
    for (const auto& [quarter, clips] : std::move(groups->local_quarters).merged()) {
      const auto wall = quarter_wall_clock(quarter * kQuarter);
      if (!wall) {
        auto counted = count_days_row_by_row(db);
        if (!counted) return std::unexpected(counted.error());
        return days_as_chips(*counted);
      }
      if (wall->seconds / kDay != last_day) {
        last_day = wall->seconds / kDay;
        last = days.try_emplace(day_name(wall->fields), 0).first;
      }
      last->second += clips;
    }
  }
  {
    auto stmt = db.prepare("SELECT strftime('%Y-%m-%d', ?1 * 86400, 'unixepoch')");
    if (!stmt) return std::unexpected(stmt.error());
    for (const auto& [day, clips] : std::move(groups->offset_days).merged()) {
      stmt->reset();
      CORVAK_TRY(stmt->bind(1, day));
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) continue;
      if (auto name = stmt->column_optional_text(0)) days[*name] += clips;
    }
  }
  if (!groups->one_by_one.empty()) {
    auto stmt = db.prepare("SELECT strftime('%Y-%m-%d', " + std::string(kCaptureDayArguments) +
                           ") FROM files f WHERE f.id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    for (const std::int64_t id : groups->one_by_one) {
      stmt->reset();
      CORVAK_TRY(stmt->bind(1, id));
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (*row) {
        if (auto day = stmt->column_optional_text(0)) ++days[*day];
      }
    }
  }
  return days_as_chips(days);
}

}  // namespace corvak::search
