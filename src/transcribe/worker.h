#pragma once
// The speech worker: one long-lived thread that, whenever the "konusma"
// channel may run and the analysis turn is free, measures audio levels,
// draws sound traces, marks silent clips as done (the silence gate) and
// transcribes the clips that still need it.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_forward.h"
#include "db/sqlite.h"

namespace corvak::transcribe {
struct SpeechLanguageChoice;
}

namespace corvak::transcribe {

inline constexpr std::uint64_t kSpeechFirstSleepSeconds = 30;
inline constexpr std::uint64_t kSpeechCycleSleepSeconds = 20;

using MeasuringPass = std::function<std::expected<std::uint64_t, std::string>(
    const std::shared_ptr<app::App>&, app::AppState&, std::optional<std::uint64_t>)>;
using SpeechPass = std::function<std::expected<std::uint64_t, std::string>(
    const std::shared_ptr<app::AppState>&, const transcribe::SpeechLanguageChoice&,
    std::optional<std::size_t>)>;

// What the thread is started with. Start-up fills in the real sleep and
// passes; tests put their own in to count sleeps and cycles.
struct SpeechWorkerContext {
  std::weak_ptr<app::App> app;
  // Sleeps the channel; false ends the thread (only a test's sleep says so).
  std::function<bool(std::string_view channel, std::uint64_t seconds)> sleep;
  MeasuringPass levels;
  MeasuringPass traces;
  SpeechPass speech;
};

// The context with makine's sleep and the real passes.
SpeechWorkerContext speech_worker_context(std::weak_ptr<app::App> app);

// The thread body: 30 s, then a cycle every 20 s (at once after a wake-up).
// Returns only when the application is gone or the sleep says stop.
void speech_worker(SpeechWorkerContext context);

enum class SpeechCycle { Refused, TurnTaken, Ran };
// One cycle after a sleep: the gate, the turn, the passes and the clean-up.
SpeechCycle run_speech_worker_cycle(const SpeechWorkerContext& context);

// The clean-up statements of the silence gate over a locked catalogue; the
// first failing statement ends them. Answers the number of markers written.
std::uint64_t clean_up_speech_markers(db::Connection& db);

}  // namespace corvak::transcribe
