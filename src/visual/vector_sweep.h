#pragma once
// The once-per-process sweep for stored visual vectors that search must not
// use (truncated blobs, sizes that disagree with dim, values that are not
// finite, zero length, the visual model at a size other than 768): they are
// removed and only their clips are asked for again. Runs at the start of the
// first visual round of a process, under that round's catalogue lock, until
// the setting records a completed sweep.
#include <optional>
#include <span>
#include <string_view>

#include "db/sqlite.h"

namespace corvak::visual {

inline constexpr std::string_view kVectorCheckSetting = "visual.vector_check_version";
inline constexpr std::string_view kVectorCheckVersion = "1";

// Whether one stored vector may be used; `dim` is the row's count when it has one.
bool stored_vector_valid(std::span<const std::byte> blob, std::optional<std::string_view> model,
                         std::optional<std::int64_t> dim);

// Tried at most once per process, whatever its outcome; problems are logged.
void sweep_invalid_vectors(db::Connection& db);

// Tests: let the next call try again.
void reset_vector_sweep_for_tests();

}  // namespace corvak::visual
