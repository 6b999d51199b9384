#pragma once
// The text index: one background worker that makes the spoken and on-screen
// text of clips searchable by meaning. Each cycle takes up to eight transcript
// and screen-text moments without a vector of the current text model,
// embeds them through the text engine (op "passage") and stores the vectors.
// It reports on the work channel "metin" and yields to everything the user
// is doing: previews, user jobs, catalogue-changing jobs, other analysis
// turns, resets, both pauses and a low battery.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "makine/crash_backoff.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::search {

struct TextIndexCycle {
  std::size_t stored = 0;
  std::size_t skipped = 0;  // moments left out for the run: they fail alone
  std::optional<std::string> error;
  std::chrono::seconds sleep{30};
};

// One cycle now, on the calling thread.
TextIndexCycle run_text_index_cycle(app::AppState& state);

// After a cycle crashed: logs why and how long it backs off and clears the
// channel's state.
makine::CrashWait recover_text_index_crash(makine::CrashBackoff& backoff);

// The thread body, started at set-up; never returns.
void text_index_worker(std::weak_ptr<app::AppState> state);

// Tests only: forget the moments skipped in this run.
void reset_text_index_for_tests();

}  // namespace corvak::search
