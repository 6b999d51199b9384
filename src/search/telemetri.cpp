/*
 * Keeps usage figures about searches and filter chips: counters for how one search follows
 * another, and a record of the latest search and chip listing. A search first updates the timing
 * record under its own lock, and then, with that lock released, the shared usage records under
 * usage_mutex. Each search settles the pending one before it and takes its place.
 * store_result_deciles adds labels to the search recorded last, so it has to run after
 * record_search_telemetry.
 */
#include "search/telemetri.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

#include "makine/machine_clock.h"
#include "runtime/usage_counts.h"
#include "search/search_measurement.h"
#include "sense/decision_score.h"

namespace corvak::search {
namespace {

// Accepted keys become part of counter names, hence the narrow alphabet and the length limit. The
// minimum of 6 still admits "blurry", which is exactly that long.
bool is_analysis_key(std::string_view key) {
  if (key.size() < 6 || key.size() > 64) return false;
  const bool plain = std::ranges::all_of(key, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  });
  return plain && (key.starts_with("sense_") || key == "karanlik" || key == "blurry");
}

// Fractions are cut off, so 1.9 s counts as 1 and 60.9 s still passes a test for less than 61.
std::int64_t whole_seconds(MeasureInstant from, MeasureInstant to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

std::vector<std::string> analysis_filter_keys(std::span<const std::string> keys) {
  std::vector<std::string> kept;
  for (const std::string& key : keys)
    if (is_analysis_key(key)) kept.push_back(key);
  std::ranges::sort(kept);
  // Duplicates must go: record_chip_listing compares with the previous listing's keys only, so a
  // repeated key would be counted twice.
  kept.erase(std::ranges::unique(kept).begin(), kept.end());
  return kept;
}

void record_search_telemetry(std::span<const std::int64_t> result_ids,
                             std::span<const std::string> filter_keys, bool visual_used,
                             double total_ms) {
  const bool found = !result_ids.empty();
  const MeasureInstant now = makine::mono_now();
  bool again_after_empty = false, rewritten = false, untouched = false;
  {
    // A poisoned rhythm lock is used as if sound: the record is plain data.
    auto& timing = decision_timing();
    auto held = timing.lock();
    DecisionTiming* record = held ? &**held : nullptr;
    DecisionTiming fallback;
    if (!record) record = &fallback;
    // Taking the mark out lets an empty search affect only the search right after it.
    const auto empty_before = std::exchange(record->last_empty_search, std::nullopt);
    if (!found) record->last_empty_search = now;
    if (empty_before && whole_seconds(*empty_before, now) < 61) again_after_empty = true;
    if (const auto with_results = std::exchange(record->last_search, std::nullopt)) {
      const auto age = whole_seconds(*with_results, now);
      // Ages of 0 or 1 s set neither flag. Since ages are whole seconds, 30.9 s is still a rewrite
      // and nothing falls between 30 and 31.
      rewritten = age >= 2 && age <= 30;
      untouched = age >= 31;
    }
    if (found) record->last_search = now;
  }
  if (again_after_empty) add_usage_count("arama.bos_sonrasi.yeniden", 1);
  if (found) add_usage_count("arama.sonuclu", 1);
  if (rewritten) add_usage_count("arama.yeniden_yazildi", 1);
  if (untouched) add_usage_count("arama.dokunulmadi", 1);

  std::lock_guard lock(usage_mutex());
  UsageRecords& records = usage_records_locked();
  const MeasureInstant later = makine::mono_now();
  // A search younger than 2 s was typed over: it is dropped uncounted.
  if (records.pending_search && whole_seconds(records.pending_search->at, later) >= 2)
    count_search_metrics(*records.pending_search);
  // Replaced even when the previous search was dropped, so a burst of typing leaves just its last
  // search pending.
  records.pending_search =
      PendingSearch{analysis_filter_keys(filter_keys), later, total_ms, !found, visual_used};
  if (found) {
    records.last_search = SearchMeasurement{later, {result_ids.begin(), result_ids.end()}, {}};
  } else {
    records.last_search.reset();
  }
}

void store_result_deciles(std::span<const std::int64_t> result_ids,
                          const std::map<std::int64_t, std::vector<std::optional<float>>>& scores) {
  // Built before locking, to hold the mutex only for the move. An id without scores still gets a
  // label, from an empty best; scores 0.2, none and 0.7 give 0.7.
  std::map<std::int64_t, std::string> labels;
  for (const std::int64_t id : result_ids) {
    std::optional<double> best;
    if (const auto it = scores.find(id); it != scores.end()) {
      for (const auto& score : it->second)
        if (score && (!best || *score > *best)) best = *score;
    }
    labels[id] = sense::score_decile(best);
  }
  std::lock_guard lock(usage_mutex());
  // After an empty search there is no record, and the labels are discarded.
  if (auto& last = usage_records_locked().last_search) last->labels = std::move(labels);
}

void record_chip_listing(std::span<const std::string> filters,
                         std::span<const std::int64_t> listed_ids) {
  const bool sense_listing = std::ranges::any_of(
      filters, [](const std::string& f) { return f.size() >= 6 && f.starts_with("sense_"); });
  const std::size_t chip_ids = sense_listing ? listed_ids.size() : 0;
  std::vector<std::string> keys = analysis_filter_keys(filters);
  std::lock_guard lock(usage_mutex());
  UsageRecords& records = usage_records_locked();
  const MeasureInstant now = makine::mono_now();
  for (const std::string& key : keys) {
    // A key that stays selected counts once: going from {blurry} to {blurry, sense_a} counts only
    // sense_a.
    if (std::ranges::find(records.last_filter_keys, key) != records.last_filter_keys.end())
      continue;
    add_usage_count_locked("cip." + key + ".secim", 1);
    if (key == "karanlik" || key == "blurry")
      add_usage_count_locked("cip." + key + ".klip", chip_ids);
  }
  // Copied before the move below, and stored even when empty, so a key switched off and on again
  // counts anew.
  records.last_filter_keys = keys;
  if (keys.empty()) {
    records.last_chip_listing.reset();
    return;
  }
  ChipMeasurement listing{std::move(keys), now, {}};
  if (sense_listing) listing.undecided.insert(listed_ids.begin(), listed_ids.end());
  records.last_chip_listing = std::move(listing);
}

}  // namespace corvak::search
