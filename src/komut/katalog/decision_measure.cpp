#include "komut/katalog/decision_measure.h"

#include <vector>

#include "olcum/usage_counts.h"
#include "sense/decision_score.h"

namespace corvak::katalog {

// Only the per-kind counters so far; the milestones, intervals and the
// search and chip records of the measurement are not kept yet.
void record_state_decision(const Ids& ids, const std::optional<std::string>& state) {
  if (state != "keep" && state != "maybe" && state != "reject") return;
  add_usage_count("karar." + *state, ids.size());
}

void count_chip_checks(db::Connection& db) {
  // The queue's lock is not held while the catalogue is read.
  const std::vector<ChipCheck> checks = take_pending_chip_checks();
  if (checks.empty()) return;
  std::vector<std::string> keys;
  keys.reserve(checks.size());
  for (const auto& check : checks)
    keys.push_back("cip." + check.key + ".dogru." +
                   sense::sense_decision_score(db, check.file_id, check.key));
  add_usage_counts_once(keys);
}

}  // namespace corvak::katalog
