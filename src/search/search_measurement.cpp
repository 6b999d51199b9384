/*
 * Keeps process-wide records of recent searches and turns finished searches into usage counters.
 * Both records are function-local statics, made on first use. The timing lock is released before
 * an untouched search is counted, and clearing takes the two locks one after the other.
 */
#include "search/search_measurement.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "makine/machine_clock.h"
#include "runtime/usage_counts.h"

namespace corvak::search {

UsageRecords& usage_records_locked() {
  static UsageRecords records;
  return records;
}

Guarded<DecisionTiming>& decision_timing() {
  static Guarded<DecisionTiming> timing;
  return timing;
}

void count_untouched_search() {
  std::optional<MeasureInstant> searched;
  {
    auto timing = decision_timing().lock();
    if (!timing) return;
    // Taking the instant out keeps a second call from counting the same search again.
    searched = std::exchange((*timing)->last_search, std::nullopt);
  }
  if (!searched) return;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(makine::mono_now() - *searched);
  if (age.count() > 60) add_usage_count("arama.dokunulmadi", 1);
}

void count_search_metrics(const PendingSearch& search) {
  add_usage_count_locked("arama.toplam", 1);
  if (search.empty) add_usage_count_locked("arama.bos", 1);
  if (search.visual) add_usage_count_locked("arama.gorsel", 1);
  const double ms = std::isnan(search.total_ms) || search.total_ms < 0 ? 0 : search.total_ms;
  const double rounded = std::round(ms);
  // Converting a double beyond the 64-bit range is undefined, so times from 1.8e19 up saturate.
  add_usage_count_locked("arama.ms",
                         rounded >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(rounded));
  // Compares the unrounded time: 1999.6 adds 2000 above but is not slow.
  if (ms >= 2000) add_usage_count_locked("arama.yavas", 1);
  for (const std::string& key : search.keys) add_usage_count_locked("cip." + key + ".arama", 1);
}

void clear_usage_records() {
  {
    std::lock_guard lock(usage_mutex());
    usage_records_locked() = {};
  }
  if (auto timing = decision_timing().lock()) **timing = {};
}

}  // namespace corvak::search
