#pragma once
// The in-memory usage counters of the opt-in usage measurement. Only the
// counting lives here; sending and storing them belong to the measurement
// itself.
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvak {
inline namespace runtime {

// Adds n to the counter of the key under one process-wide lock. Ignored when
// n is 0, the key is not 1 to 64 characters of a-z, 0-9, "_" and ".", or the
// key is new while kMostUsageKeys keys are held already.
inline constexpr std::size_t kMostUsageKeys = 1000;
void add_usage_count(std::string_view key, std::uint64_t n);

// "lt{t}" with the first bound t above the value, else "ge{last}". Bounds ascend.
std::string measure_bucket(std::uint64_t value, std::span<const std::uint64_t> bounds);
// Counts one under "{name}." and the value's bucket.
void bucket_measure_key(std::string_view name, std::uint64_t value,
                        std::span<const std::uint64_t> thresholds);

// First-use milestones in the order reached, each once, at most 16; only the
// names "acilis", "ilk_karar", "ice_aktarma" and "ilk_disa_aktarma" count.
inline constexpr std::size_t kMostMilestones = 16;
void record_usage_milestone(std::string_view name);
// Takes the reached milestones out (the report, and tests).
std::vector<std::string> take_usage_milestones();

// The usage lock: add_usage_count takes it, the store holds it while it
// writes the counts to the catalogue, and the records kept under it
// (the last search's and the last chip listing's) are read and replaced
// only while it is held.
std::mutex& usage_mutex();
// add_usage_count for a caller that holds usage_mutex().
void add_usage_count_locked(std::string_view key, std::uint64_t n);

// The current value of one counter (0 when never counted).
std::uint64_t usage_count(std::string_view key);
// Every counter, for the sender and for tests.
std::map<std::string, std::uint64_t> usage_counts_snapshot();
// Every counter taken out, leaving none (the store, and tests).
std::map<std::string, std::uint64_t> take_usage_counts();
std::map<std::string, std::uint64_t> take_usage_counts_locked();

bool is_usage_key(std::string_view key);

// Adds 1 to each key in order, all under the one lock.
void add_usage_counts_once(std::span<const std::string> keys);

// A keep decision on a clip listed under a scene chip, waiting to be scored
// against the chip's stored decision once the decision is committed.
struct ChipCheck {
  std::int64_t file_id = 0;
  std::string key;
  bool operator==(const ChipCheck&) const = default;
};
inline constexpr std::size_t kMostPendingChipChecks = 5000;
// Appends the pairs when fewer than kMostPendingChipChecks wait (checked once,
// before appending); false when nothing was appended for that reason.
bool queue_chip_checks(std::span<const ChipCheck> checks);
// queue_chip_checks for a caller that holds usage_mutex().
bool queue_chip_checks_locked(std::span<const ChipCheck> checks);
// Takes the whole queue out in one step, leaving it empty.
std::vector<ChipCheck> take_pending_chip_checks();

}  // namespace runtime
}  // namespace corvak
