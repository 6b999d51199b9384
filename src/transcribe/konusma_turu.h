#pragma once
// One speech cycle over the catalogue: the clips that still need speech
// analysis pass the voice-activity gate on a preparation thread and are
// transcribed in batches on the calling thread.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "transcribe/languages.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::transcribe {

inline constexpr std::int64_t kSpeechFilterVersion = 1;

// The clips that got a non-empty transcript, or an error text.
std::expected<std::uint64_t, std::string> speech_round(const std::shared_ptr<app::AppState>& state,
                                                       const SpeechLanguageChoice& languages,
                                                       const std::string& progress_label,
                                                       std::optional<std::size_t> warmup_limit);

namespace speech_round_detail {
// Lets the next round check the filter version again (tests only).
void reset_refilter_flag();
}  // namespace speech_round_detail

}  // namespace corvak::transcribe
