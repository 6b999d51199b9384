/*
 * Holds the usage counters and the waiting chip checks in function-local statics, both behind the
 * one mutex from usage_mutex. The other public calls that touch them take that mutex first;
 * add_usage_count_locked leaves the locking to its caller. The mutex is not recursive, so code
 * that already holds it must use that variant.
 */
#include "olcum/usage_counts.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

namespace corvak {
namespace {

std::map<std::string, std::uint64_t, std::less<>>& counts() {
  static std::map<std::string, std::uint64_t, std::less<>> table;
  return table;
}

std::vector<ChipCheck>& pending_chip_checks() {
  static std::vector<ChipCheck> queue;
  return queue;
}

void add_locked(std::string_view key, std::uint64_t n) {
  if (n == 0 || !is_usage_key(key)) return;
  auto& table = counts();
  auto it = table.find(key);
  if (it == table.end()) {
    table.emplace(std::string(key), n);
  } else {
    // Stops at the largest 64-bit value instead of wrapping: at 3 below the maximum, adding 10
    // adds 3.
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

bool queue_chip_checks(std::span<const ChipCheck> checks) {
  std::lock_guard lock(usage_mutex());
  auto& queue = pending_chip_checks();
  // Only what already waits is tested, so a batch is taken or refused whole, and an accepted one
  // may go past the limit.
  if (queue.size() >= kMostPendingChipChecks) return false;
  queue.insert(queue.end(), checks.begin(), checks.end());
  return true;
}

std::vector<ChipCheck> take_pending_chip_checks() {
  std::lock_guard lock(usage_mutex());
  // The exchange leaves an empty queue behind, so a queued check is handed out once.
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

}  // namespace corvak
