#pragma once
// The background worker `cep-kopyasi`: one phone-size copy (HEVC in MP4,
// short side at most 720, 2200 kbit/s, AAC 64 kbit/s) for every clip of the
// companion scope, copies no clip needs swept away, progress reported.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cep_kopya/kapsam.h"

namespace corvak::app {
class App;
}

namespace corvak::cep_kopya {

// The transfers whose clips get a converted preview copy first.
bool needs_preview_first(const std::optional<std::string>& transfer);

// The software "-vf" text: scaled to the displayed orientation with the
// short side at most `bound`, never enlarged, tone-mapped for the transfer.
std::string fit_scale_filter(const std::filesystem::path& source, std::int64_t bound,
                             const std::optional<std::string>& transfer);
// The scale alone from a displayed size (a ≤ 0 or b ≤ 0: the aspect-keeping form).
std::string fit_scale_for(std::int64_t width, std::int64_t height, int rotation,
                          std::int64_t bound);

// The last line of an encoder's error output, its line end dropped.
std::string last_line(const std::string& text);

// Runs ffmpeg's base command with `args`, which write `output`; its size, or
// the last line of the error output (possibly empty) with `output` removed.
std::expected<std::uintmax_t, std::string> run_encoder_into(std::vector<std::string> args,
                                                            const std::filesystem::path& output);

// Whether a copy of `made_ms` is long enough for a clip of `duration_ms`.
bool copy_long_enough(std::optional<std::int64_t> duration_ms, std::int64_t made_ms);

// The start of every HEVC copy's arguments after ffmpeg's base command: the
// source through `filter`, its rotation cleared, into libx265 "veryfast".
std::vector<std::string> hevc_copy_head(const std::filesystem::path& source,
                                        const std::string& filter);
// The encoder's arguments after ffmpeg's base command.
std::vector<std::string> phone_copy_args(const std::filesystem::path& source,
                                         const std::string& filter,
                                         const std::filesystem::path& partial);
// One software attempt into copy + ".yarim", checked, then renamed.
std::expected<void, std::string> run_copy_ffmpeg(const std::filesystem::path& source,
                                                 const std::filesystem::path& copy,
                                                 const std::optional<std::string>& transfer,
                                                 std::optional<std::int64_t> duration_ms);

// Deletes the ".mp4" and ".yarim" files of the folder that are not wanted;
// gives how many went.
std::size_t sweep_phone_copies(const std::filesystem::path& folder,
                               const std::vector<std::filesystem::path>& wanted);

// One clip's copy, its source chosen as the worker does.
std::expected<void, std::string> make_phone_copy(const std::shared_ptr<app::App>& app,
                                                 const CompanionFileRow& row,
                                                 const std::filesystem::path& folder);

// What the worker asks of the companion that starts it: whether any phone is
// paired (none ends the worker) and where its progress goes after each step.
struct CompanionSide {
  std::function<bool()> has_phones;
  std::function<void()> report_progress;
};

void run_phone_copy_worker(const std::shared_ptr<app::App>& app, const CompanionSide& companion);

}  // namespace corvak::cep_kopya
