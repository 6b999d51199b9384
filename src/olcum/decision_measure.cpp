#include "olcum/decision_measure.h"

#include <array>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "makine/machine_clock.h"
#include "runtime/usage_counts.h"
#include "search/search_measurement.h"
#include "sense/decision_score.h"

namespace corvak::olcum {
namespace {

constexpr std::array<std::uint64_t, 4> kIntervalThresholds = {2, 5, 15, 60};
constexpr auto kRecordLife = std::chrono::seconds(1800);
constexpr std::int64_t kSimilarWindowSeconds = 30;

std::uint64_t whole_seconds(search::MeasureInstant from, search::MeasureInstant to) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

bool fresh(search::MeasureInstant at, search::MeasureInstant now) {
  return now - at <= kRecordLife;
}

// The given ids still undecided in the set, in the given order; each leaves
// the set, so a clip counts once per search or listing.
katalog::Ids take_matches(const katalog::Ids& ids, std::set<std::int64_t>& undecided) {
  katalog::Ids matched;
  for (const std::int64_t id : ids)
    if (undecided.erase(id) != 0) matched.push_back(id);
  return matched;
}

// The rhythm of deciding. Holds the timing lock while the interval is
// counted: the timing lock may be held when the usage lock is taken, never
// the other way round.
void count_rhythm(search::MeasureInstant now) {
  bool after_similar = false;
  {
    auto timing = search::decision_timing().lock();
    if (!timing) return;
    search::DecisionTiming& record = **timing;
    if (record.last_decision)
      bucket_measure_key("eleme.karar_aralik_sn", whole_seconds(*record.last_decision, now),
                         kIntervalThresholds);
    record.last_decision = now;
    const auto lookup = std::exchange(record.last_similar_lookup, std::nullopt);
    after_similar = lookup && whole_seconds(*lookup, now) <= kSimilarWindowSeconds;
  }
  if (after_similar) add_usage_count("benzer.karar_30sn", 1);
}

// Everything under one usage lock, so no search or listing replaces its
// record halfway through one decision.
void count_against_records(const katalog::Ids& ids, const std::string& state) {
  std::lock_guard lock(usage_mutex());
  search::UsageRecords& records = search::usage_records_locked();
  const search::MeasureInstant now = makine::mono_now();
  add_usage_count_locked("karar." + state, ids.size());

  katalog::Ids searched;
  if (auto& search = records.last_search; search && fresh(search->at, now))
    searched = take_matches(ids, search->undecided);
  add_usage_count_locked("arama.karar." + state, searched.size());
  if (state == "keep") {
    for (const std::int64_t id : searched) {
      const auto label = records.last_search->labels.find(id);
      add_usage_count_locked(
          "arama.dogru." + (label == records.last_search->labels.end() ? "na" : label->second), 1);
    }
  }

  auto& listing = records.last_chip_listing;
  if (!listing || !fresh(listing->at, now)) return;
  const katalog::Ids listed = take_matches(ids, listing->undecided);
  for (const std::string& key : listing->keys) {
    add_usage_count_locked("cip." + key + "." + state, listed.size());
    if (state != "keep" || listed.empty()) continue;
    std::vector<ChipCheck> checks;
    checks.reserve(listed.size());
    for (const std::int64_t id : listed) checks.push_back({id, key});
    queue_chip_checks_locked(checks);
  }
}

}  // namespace

void record_state_decision(const katalog::Ids& ids, const std::optional<std::string>& state) {
  if (state != "keep" && state != "maybe" && state != "reject") return;
  record_usage_milestone("ilk_karar");
  search::count_untouched_search();
  count_rhythm(makine::mono_now());
  count_against_records(ids, *state);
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

}  // namespace corvak::olcum
