#pragma once
// The two measuring passes at the start of every speech cycle: each clip's
// audio levels, then the sound traces of the clips whose level is known.
// Both measure on a few threads and write each result on the calling thread
// as it arrives, so the catalogue lock is never held while ffmpeg runs.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_forward.h"
#include "db/sqlite.h"

namespace corvak::transcribe {

// min(candidates, clamp(⌊2 × processors ÷ 3⌋, 2, 6)); 2 in place of the
// clamp when the processor count is unknown.
std::size_t measuring_thread_count(std::size_t candidates, std::optional<long> online_processors);
std::optional<long> online_processors();

// Live, previewable clips whose mean or peak level is still unknown, by id.
db::SqlResult<std::vector<std::pair<std::int64_t, std::string>>> audio_level_candidates(
    db::Connection& db);

// Measures at most `limit` candidates (all without one); answers the rows
// written, or the error that kept the pass from starting.
std::expected<std::uint64_t, std::string> measure_audio_levels(const std::shared_ptr<app::App>& app,
                                                               app::AppState& state,
                                                               std::optional<std::uint64_t> limit);

// Draws the missing traces, the clips the user asked for first; each stored
// trace sends "ses-izi-hazir" {"id": N}. Answers the traces written.
std::expected<std::uint64_t, std::string> build_sound_traces(const std::shared_ptr<app::App>& app,
                                                             app::AppState& state,
                                                             std::optional<std::uint64_t> limit);

// The candidates with those in `front` moved ahead in its order; the others
// keep theirs.
void put_front_of_queue_first(std::vector<std::pair<std::int64_t, std::string>>& candidates,
                              const std::vector<std::int64_t>& front);

}  // namespace corvak::transcribe
