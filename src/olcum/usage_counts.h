#pragma once
// The in-memory usage counters of the opt-in usage measurement. Only the
// counting lives here; sending and storing them belong to the measurement
// itself.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace corvak {

// Adds n to the counter of the key under one process-wide lock. Ignored when
// n is 0 or the key is not 1 to 64 characters of a-z, 0-9, "_" and ".".
void add_usage_count(std::string_view key, std::uint64_t n);

// The current value of one counter (0 when never counted).
std::uint64_t usage_count(std::string_view key);
// Every counter, for the sender and for tests.
std::map<std::string, std::uint64_t> usage_counts_snapshot();

bool is_usage_key(std::string_view key);

}  // namespace corvak
