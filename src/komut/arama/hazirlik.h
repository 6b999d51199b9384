#pragma once
// `prepare_search`: the visual, text-recognition and speech passes run at
// once in the foreground, one after another, instead of waiting for the
// background workers; answers a short summary of what was done or skipped.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_forward.h"
#include "transcribe/languages.h"

namespace corvak::komut::arama {

inline constexpr std::string_view kPreparationRunning = "Çözümleme zaten sürüyor.";

using PassRun = std::expected<std::uint64_t, std::string>;

// What the preparation calls; the real passes and readiness tests unless a
// test puts its own in.
struct PreparationPasses {
  std::function<PassRun(const std::string& label)> visual;
  std::function<PassRun(const std::string& label)> text;
  std::function<PassRun(const transcribe::SpeechLanguageChoice&, const std::string& label)> speech;
  std::function<void()> levels_and_traces;  // right after speech is resumed
  std::function<bool()> speech_installed;   // whisper-cli, its model and the voice-activity model
  std::function<bool(std::string_view channel)> channel_available;  // "gorsel", "ocr"
  std::function<bool()> embedder_present;
};

PreparationPasses real_preparation_passes(const std::shared_ptr<app::App>& app,
                                          const std::shared_ptr<app::AppState>& state);

// Null `kanallar` asks for all three channels.
std::expected<std::string, std::string> prepare_search(
    app::AppState& state, const std::optional<std::vector<std::string>>& kanallar,
    const PreparationPasses& passes);

// The step label of pass `position` (from 1) of `count`: ":2/3", or empty for one.
std::string preparation_step_label(std::size_t position, std::size_t count);

}  // namespace corvak::komut::arama
