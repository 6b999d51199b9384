/*
 * Reads the times of undeleted files in ascending order and cuts them into runs wherever the gap
 * grows too long, handing database failures back as errors.
 */
#include "search/sessions.h"

#include <algorithm>

namespace corvak::search {

db::SqlResult<std::vector<Session>> capture_times(db::Connection& db) {
  auto statement = db.prepare(
      "SELECT COALESCE(captured_at, mtime) AS t FROM files WHERE deleted_at IS NULL AND t > 0 "
      "ORDER BY t");
  if (!statement) return std::unexpected(statement.error());
  std::vector<Session> sessions;
  Session run;
  auto close_run = [&] {
    if (run.count >= 2) sessions.push_back(run);
  };
  for (;;) {
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const std::int64_t t = statement->column_int64(0);
    // A gap of exactly 5400 seconds stays in the run; 5401 closes it.
    if (run.count > 0 && t - run.end > kSessionGapSeconds) {
      close_run();
      run = {};
    }
    if (run.count == 0) run.start = t;
    run.end = t;
    ++run.count;
  }
  // No later clip closes the last run.
  close_run();
  std::ranges::reverse(sessions);
  return sessions;
}

}  // namespace corvak::search
