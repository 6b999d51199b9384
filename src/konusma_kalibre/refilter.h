#pragma once
// Transcripts stored under older line rules are filtered again once, when the
// catalogue's recorded filter version is behind the current one.
#include <cstdint>
#include <optional>
#include <string_view>

#include "db/sqlite.h"

namespace corvak::konusma_kalibre {

inline constexpr std::string_view kFilterVersionKey = "speech.filter_version";
inline constexpr std::int64_t kFilterVersion = 1;

// The stored version as a signed decimal; none when missing or not a number.
std::optional<std::int64_t> parse_filter_version(std::string_view text);
// Whether the stored transcripts need the current rules, and the version they had.
struct RefilterNeed {
  bool needed = false;
  std::int64_t previous = 0;
};
RefilterNeed refilter_need(db::Connection& db);

// Runs on a connection the caller holds under the catalogue lock. Failures
// are logged, and leave the version as it was so the next start tries again.
void refilter_stored_transcripts(db::Connection& db, std::int64_t previous_version);

}  // namespace corvak::konusma_kalibre
