#pragma once
// Shooting sessions: runs of clips whose times (capture time, else
// modification time) lie at most an hour and a half apart.
#include <cstdint>
#include <vector>

#include "db/sqlite.h"

namespace corvak::search {

inline constexpr std::int64_t kSessionGapSeconds = 5400;

struct Session {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t count = 0;  // at least 2
  bool operator==(const Session&) const = default;
};

// Newest first; a run of one clip is no session. The caller holds the lock.
db::SqlResult<std::vector<Session>> capture_times(db::Connection& db);

}  // namespace corvak::search
