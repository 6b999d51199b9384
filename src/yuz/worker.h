#pragma once
// The face-count worker: one long-lived thread that hands each catalogued
// clip's frame sheet to corvak-atlas --yuz and keeps the number of faces and
// the size of the largest as one `yuz_olcumleri` row. It takes no analysis
// turn; it yields through its own gate to resets, pauses, a low battery and
// every user-started or heavier job.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "yuz/face_store.h"

namespace corvak::app {
class App;
struct AppState;
}  // namespace corvak::app

namespace corvak::yuz {

inline constexpr std::size_t kLargestAnswer = 4096;
inline constexpr std::chrono::seconds kAtlasTimeLimit{20};

// The thread body; never returns.
void face_count_worker(std::weak_ptr<app::App> app);

// One pass of at most four clips: how many were measured, or a failure text.
std::expected<std::uint64_t, std::string> run_face_count_round(app::App& app, app::AppState& state);

// The reason word that forbids work now, or none.
std::optional<std::string_view> face_gate_reason(app::AppState& state, std::uint64_t generation);
void record_face_state(app::AppState& state, std::uint64_t generation);
void publish_face_counts(std::uint64_t done, std::uint64_t total, bool running);

// `nice -n 10 corvak-atlas --yuz sheet w h columns cells`.
Command face_count_command(const FaceCandidate& candidate);

// Reads corvak-atlas's answer: one object of exactly the three members, or
// the array of the three values; white space around it only.
std::optional<Olcum> parse_olcum(std::string_view text);
// Whether the answer fits the sheet: `frames` examined the first five cells
// (or all of fewer), the ratio lies in [0, 1], and no faces means no ratio.
bool olcum_consistent(const Olcum& measure, std::int64_t cells);

// The outcome of one corvak-atlas run: its output, a failure text, or given
// up because the gate closed (nothing to count).
struct AtlasRun {
  enum class Kind { Output, Failure, GivenUp } kind = Kind::GivenUp;
  std::string text;
};
AtlasRun run_face_atlas(const Command& command, const std::function<bool()>& gate_closed);

}  // namespace corvak::yuz
