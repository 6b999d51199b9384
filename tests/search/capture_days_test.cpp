// The clips per capture day against the statement that converts every
// clip's time by itself, in several zones of the process.
#include "search/capture_days.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clip_catalogue.h"
#include "search/filter_keys.h"

namespace corvak {
namespace {

class CaptureDays : public testing::ClipCatalogueTest {};

// The zone of the process for the life of the object, put back after.
class ZoneOfProcess {
 public:
  explicit ZoneOfProcess(const char* zone) {
    if (const char* before = std::getenv("TZ")) before_ = before;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ZoneOfProcess(const ZoneOfProcess&) = delete;
  ZoneOfProcess& operator=(const ZoneOfProcess&) = delete;
  ~ZoneOfProcess() {
    if (before_)
      ::setenv("TZ", before_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> before_;
};

int note_statement(unsigned, void* texts, void* stmt, void*) {
  static_cast<std::vector<std::string>*>(texts)->push_back(
      sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
  return 0;
}

// The day counts equal those of the statement that converts every clip's
// time by itself, around summer-time changes and local midnights, in
// half- and quarter-hour zones, for stored offsets and for the times the
// grouping leaves to that conversion.
TEST_F(CaptureDays, CountsEqualConvertingEveryClip) {
  std::vector<std::string> rows;  // captured_at, mtime, cekim_saat_dilimi, deleted_at
  auto row = [&](const std::string& captured, const std::string& offset,
                 const std::string& deleted = "NULL", const std::string& mtime = "7") {
    rows.push_back(captured + ", " + mtime + ", " + offset + ", " + deleted);
  };
  // Summer-time changes in Berlin and New York, a local midnight in Kolkata
  // and Kathmandu, Kathmandu's move from +5:30 to +5:45 at its midnight, and
  // the ends of the span converted by quarter hours, and a made-up zone's
  // change back at 00:07:30 that puts two days into one quarter hour.
  for (const std::int64_t anchor :
       {1679792400LL, 1698541200LL, 1678604400LL, 1699164000LL, 1685557800LL, 1685556900LL,
        504901800LL, 315532800LL, 2145916800LL, 1698530850LL}) {
    for (std::int64_t d = -2 * 86400; d <= 2 * 86400; d += 433)
      row(std::to_string(anchor + d), "NULL");
    for (const std::int64_t d : {-3601, -3600, -901, -900, -899, -1, 0, 1, 899, 900, 3599, 3600})
      row(std::to_string(anchor + d), "NULL");
  }
  // Local times converted one by one: before 1980, after 2037, negative,
  // zero, a fraction of a second, a text, and a clip without a capture time.
  for (const char* t : {"0", "-1", "-86400", "-62167219201", "100000000", "315532799", "2200000000",
                        "253402300799", "253402300800", "1700000000.5", "'abc'"})
    row(t, "NULL");
  row("NULL", "NULL", "NULL", "1600000000");
  // Stored offsets of whole hours, half and quarter hours, a day either way,
  // a fraction, one too large for day arithmetic and a text, around a UTC
  // midnight and the ends of the years strftime writes.
  for (const char* offset : {"0", "3600", "-3600", "19800", "20700", "-12600", "-86400", "86399",
                             "50400", "3600.5", "5000000000", "'+02:00'"})
    for (const std::int64_t d : {-20701, -20700, -1, 0, 1, 3599, 43200})
      row(std::to_string(1700006400 + d), offset);
  for (const char* t : {"0", "-1", "253402300799", "253402300800", "-62167219201"})
    for (const char* offset : {"-1", "0", "1"}) row(t, offset);
  row("1700000000.5", "3600");
  row("NULL", "-18000", "NULL", "1600000000");
  // Deleted clips on days of their own.
  row("1000000000", "NULL", "1");
  row("1000086400", "7200", "1");
  std::string insert =
      "INSERT INTO files (path, file_name, size, captured_at, mtime, "
      "cekim_saat_dilimi, deleted_at, created_at) VALUES ";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string name = "c" + std::to_string(i) + ".mov";
    insert += (i ? ", ('/" : "('/") + name + "', '" + name + "', 1, " + rows[i] + ", 0)";
  }
  sql(insert);

  const std::string converting_each =
      "SELECT strftime('%Y-%m-%d', " + std::string(search::kCaptureDayArguments) +
      ") AS d, COUNT(*) FROM files f WHERE f.deleted_at IS NULL GROUP BY d ORDER BY d DESC";
  struct Zone {
    const char* tz;
    // No quarter hour keeps one offset to group by: a zone off the quarter
    // hours, a change inside a quarter, a clock that counts leap seconds.
    bool each_clip_converted;
  };
  for (const Zone zone :
       {Zone{"Europe/Berlin", false}, Zone{"America/New_York", false}, Zone{"Asia/Kolkata", false},
        Zone{"Asia/Kathmandu", false}, Zone{"UTC", false}, Zone{"<+0317>-3:17", true},
        Zone{"<+01>-1<+02>,M3.5.0/0:07:30,M10.5.0/0:07:30", true},
        Zone{"right/Europe/Berlin", true}}) {
    const ZoneOfProcess in_zone(zone.tz);
    std::vector<std::pair<std::string, std::int64_t>> expected, got;
    auto stmt = db().prepare(converting_each);
    ASSERT_TRUE(stmt);
    for (;;) {
      auto more = stmt->step();
      ASSERT_TRUE(more);
      if (!*more) break;
      if (auto day = stmt->column_optional_text(0))
        expected.emplace_back(*day, stmt->column_int64(1));
    }
    std::vector<std::string> statements;
    sqlite3_trace_v2(db().handle(), SQLITE_TRACE_STMT, &note_statement, &statements);
    auto days = search::count_clips_per_day(db());
    sqlite3_trace_v2(db().handle(), 0, nullptr, nullptr);
    ASSERT_TRUE(days) << days.error().message;
    for (const auto& d : *days) got.emplace_back(d.name, d.count);
    EXPECT_EQ(got, expected) << zone.tz;
    EXPECT_GT(expected.size(), 40u) << zone.tz;
    EXPECT_TRUE(std::ranges::none_of(got, [](const auto& d) {
      return d.first.starts_with("2001-09-");
    })) << zone.tz;
    const bool converted_each = std::ranges::any_of(statements, [](const std::string& text) {
      return text.find("GROUP BY d") != std::string::npos;
    });
    EXPECT_EQ(converted_each, zone.each_clip_converted) << zone.tz;
  }
}

}  // namespace
}  // namespace corvak
