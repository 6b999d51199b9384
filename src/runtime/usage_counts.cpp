/*
 * Keeps three process-wide tables in memory: named counters, chip checks waiting to be scored, and
 * milestones reached. Counters and checks share usage_mutex(), which a caller may also hold across
 * several steps; the functions ending in _locked rely on that and take no lock themselves. The
 * mutex is not recursive, so a thread that holds it must not call the plain counterparts. Each
 * take function reads and empties its table under one lock, so an entry added meanwhile lands in
 * the next batch instead of being lost or handed out twice.
 */
#include "runtime/usage_counts.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <utility>

#include "runtime/fill.h"

namespace corvak {
inline namespace runtime {
namespace {

std::map<std::string, std::uint64_t, std::less<>>& counts() {
  static std::map<std::string, std::uint64_t, std::less<>> table;
  return table;
}

std::vector<ChipCheck>& pending_chip_checks() {
  static std::vector<ChipCheck> queue;
  return queue;
}

std::vector<std::string>& milestones() {
  static std::vector<std::string> reached;
  return reached;
}

// Needs usage_mutex() held by the caller. The key is looked up as a view, so a string is built
// only for a new key.
void add_locked(std::string_view key, std::uint64_t n) {
  if (n == 0 || !is_usage_key(key)) return;
  auto& table = counts();
  auto it = table.find(key);
  if (it == table.end()) {
    // A report stays small however many distinct keys code invents.
    if (table.size() >= kMostUsageKeys) return;
    table.emplace(std::string(key), n);
  } else {
    // Stops at the largest 64-bit value instead of wrapping to a small one: n is cut to the room
    // that is left.
    it->second += std::min(n, std::numeric_limits<std::uint64_t>::max() - it->second);
  }
}

}  // namespace

std::mutex& usage_mutex() {
  static std::mutex mutex;
  return mutex;
}

void add_usage_count_locked(std::string_view key, std::uint64_t n) { add_locked(key, n); }

bool is_usage_key(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

void add_usage_count(std::string_view key, std::uint64_t n) {
  std::lock_guard lock(usage_mutex());
  add_locked(key, n);
}

void add_usage_counts_once(std::span<const std::string> keys) {
  std::lock_guard lock(usage_mutex());
  for (const auto& key : keys) add_locked(key, 1);
}

std::string measure_bucket(std::uint64_t value, std::span<const std::uint64_t> bounds) {
  if (bounds.empty()) return "";
  // A value equal to a bound belongs to the bucket above it: with bounds 10 and 100, 9 gives
  // "lt10", 10 gives "lt100" and 100 gives "ge100".
  auto above = std::ranges::find_if(bounds, [&](std::uint64_t t) { return t > value; });
  return above != bounds.end() ? fill_in("lt{}", *above) : fill_in("ge{}", bounds.back());
}

void bucket_measure_key(std::string_view name, std::uint64_t value,
                        std::span<const std::uint64_t> thresholds) {
  if (thresholds.empty()) return;
  // The joined key goes through the usual key check, so a name with a capital letter, or one that
  // makes the key longer than 64 characters, counts nothing.
  add_usage_count(fill_in("{}.{}", name, measure_bucket(value, thresholds)), 1);
}

// The milestones have a lock of their own: the store holds the counter lock
// while it writes, and reaching a milestone must not wait for that.
std::mutex& milestone_mutex() {
  static std::mutex mutex;
  return mutex;
}

void record_usage_milestone(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kAccepted = {"acilis", "ilk_karar",
                                                                "ice_aktarma", "ilk_disa_aktarma"};
  if (std::ranges::find(kAccepted, name) == kAccepted.end()) return;
  std::lock_guard lock(milestone_mutex());
  auto& reached = milestones();
  if (reached.size() >= kMostMilestones || std::ranges::find(reached, name) != reached.end())
    return;
  reached.emplace_back(name);
}

std::vector<std::string> take_usage_milestones() {
  std::lock_guard lock(milestone_mutex());
  return std::exchange(milestones(), {});
}

bool queue_chip_checks(std::span<const ChipCheck> checks) {
  std::lock_guard lock(usage_mutex());
  return queue_chip_checks_locked(checks);
}

bool queue_chip_checks_locked(std::span<const ChipCheck> checks) {
  auto& queue = pending_chip_checks();
  // The limit is a threshold for starting, not a hard size: with 4999 waiting, a batch of 10 is
  // taken whole and leaves 5009. A batch is never split.
  if (queue.size() >= kMostPendingChipChecks) return false;
  queue.insert(queue.end(), checks.begin(), checks.end());
  return true;
}

std::vector<ChipCheck> take_pending_chip_checks() {
  std::lock_guard lock(usage_mutex());
  return std::exchange(pending_chip_checks(), {});
}

std::uint64_t usage_count(std::string_view key) {
  std::lock_guard lock(usage_mutex());
  const auto& table = counts();
  auto it = table.find(key);
  return it == table.end() ? 0 : it->second;
}

std::map<std::string, std::uint64_t> usage_counts_snapshot() {
  std::lock_guard lock(usage_mutex());
  return {counts().begin(), counts().end()};
}

std::map<std::string, std::uint64_t> take_usage_counts() {
  std::lock_guard lock(usage_mutex());
  return take_usage_counts_locked();
}

std::map<std::string, std::uint64_t> take_usage_counts_locked() {
  auto taken = std::exchange(counts(), {});
  return {taken.begin(), taken.end()};
}

}  // namespace runtime
}  // namespace corvak
