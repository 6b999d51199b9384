#pragma once
// What a committed state decision tells the opt-in usage measurement.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "db/sqlite.h"
#include "katalog/undo_log.h"

namespace corvak::olcum {

// Counts a stored decision ("keep", "maybe" or "reject", byte for byte;
// anything else counts nothing): the first-decision milestone, the time since
// the previous decision, a decision soon after a similar-clips lookup, and
// the decided clips of the last search and the last chip listing (each clip
// once per record; records older than 1800 s are ignored). Keeps on a chip
// listing queue chip checks for the caller to score. Never fails.
void record_state_decision(const katalog::Ids& ids, const std::optional<std::string>& state);

// Takes every pending chip check out and counts each under
// "cip.{key}.dogru.{decile}", the decile of the chip's stored score for the
// clip. Never fails: a score that cannot be read counts as "na".
void count_chip_checks(db::Connection& db);

}  // namespace corvak::olcum
