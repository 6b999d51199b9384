#pragma once
// What a committed state decision tells the opt-in usage measurement.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "db/sqlite.h"
#include "komut/katalog/undo_log.h"

namespace corvak::katalog {

// Counts the decision ("keep", "maybe" or "reject"; other values count
// nothing). Never fails. The measurement may queue chip checks for the
// caller to score (olcum/usage_counts.h).
void record_state_decision(const Ids& ids, const std::optional<std::string>& state);

// Takes every pending chip check out and counts each under
// "cip.{key}.dogru.{decile}", the decile of the chip's stored score for the
// clip. Never fails: a score that cannot be read counts as "na".
void count_chip_checks(db::Connection& db);

}  // namespace corvak::katalog
