#pragma once
// What the usage measurement remembers about searching between commands:
// the last search's results (so a later decision on one of them can be
// scored), the last chip listing's clips, the search waiting to be counted,
// and the times the decision and search rhythm counters compare. All of it
// lives in memory for the run.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/guarded.h"

namespace corvak::search {

using MeasureInstant = std::chrono::steady_clock::time_point;

// The last search: its result ids not yet decided, and each result's score
// decile ("0" to "9", or "na").
struct SearchMeasurement {
  MeasureInstant at{};
  std::set<std::int64_t> undecided;
  std::map<std::int64_t, std::string> labels;
};

// The last listing filtered by scene chips.
struct ChipMeasurement {
  std::vector<std::string> keys;
  MeasureInstant at{};
  std::set<std::int64_t> undecided;
};

// A finished search, counted once the user has looked at it for a moment.
struct PendingSearch {
  std::vector<std::string> keys;  // its analysis filter keys
  MeasureInstant at{};
  double total_ms = 0;
  bool empty = false;
  bool visual = false;
};

// Held only under usage_mutex().
struct UsageRecords {
  std::optional<SearchMeasurement> last_search;
  std::optional<ChipMeasurement> last_chip_listing;
  std::optional<PendingSearch> pending_search;
  std::vector<std::string> last_filter_keys;  // the last listing's analysis keys
};
UsageRecords& usage_records_locked();

// Under its own lock; never taken while usage_mutex() is held.
struct DecisionTiming {
  std::optional<MeasureInstant> last_decision;
  std::optional<MeasureInstant> last_similar_lookup;
  std::optional<MeasureInstant> last_search;        // with results, until someone takes it
  std::optional<MeasureInstant> last_empty_search;  // the search rhythm's
};
Guarded<DecisionTiming>& decision_timing();

// Settles a search whose results nobody touched: takes the last search with
// results out of the timing record and, when more than 60 whole seconds have
// passed since, adds 1 to "arama.dokunulmadi". A poisoned lock does nothing.
void count_untouched_search();

// Counts a pending search: "arama.toplam", "arama.bos", "arama.gorsel",
// "arama.ms", "arama.yavas" (2000 ms or more) and "cip.{}.arama" per key.
// The caller holds usage_mutex().
void count_search_metrics(const PendingSearch& search);

// Tests: every record empty.
void clear_usage_records();

}  // namespace corvak::search
