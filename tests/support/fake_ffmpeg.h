#pragma once
// A recording stand-in for the ffmpeg runs of the picture builders: each run's
// arguments (after the fixed base of every ffmpeg command) are kept, and a
// scenario answers them, writing the files a real run would (header-only).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kare/ffmpeg_runner.h"

namespace corvak::testing {

using FfmpegArgs = std::vector<std::string>;

class FakeFfmpeg {
 public:
  using Respond = std::function<std::expected<RunOutput, RunFailure>(const FfmpegArgs&)>;

  explicit FakeFfmpeg(Respond respond = {})
      : respond_(std::move(respond)),
        scope_([this](std::string_view, const Command& command, std::uint64_t limit) {
          FfmpegArgs args = command.args;
          const auto base = std::find(args.begin(), args.end(), "-filter_threads");
          if (base != args.end()) args.erase(args.begin(), base + 2);
          Respond respond;
          {
            std::lock_guard lock(mutex_);
            calls_.push_back(args);
            limits_.push_back(limit);
            respond = respond_;
          }
          if (!respond) return std::expected<RunOutput, RunFailure>(RunOutput{});
          return respond(args);
        }) {}

  void respond(Respond r) {
    std::lock_guard lock(mutex_);
    respond_ = std::move(r);
  }
  std::vector<FfmpegArgs> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::uint64_t> limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<FfmpegArgs> calls_;
  std::vector<std::uint64_t> limits_;
  Respond respond_;
  kare::ScopedFfmpegRunner scope_;
};

// The argument right after `flag` (the first one), empty when absent.
inline std::string arg_after(const FfmpegArgs& args, std::string_view flag) {
  const auto it = std::find(args.begin(), args.end(), flag);
  return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
}

inline bool has_arg(const FfmpegArgs& args, std::string_view a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

// A 128 x 128 grey frame: uniform, or vertical stripes of 0 and `bright`.
inline std::string uniform_gray(std::uint8_t value) { return std::string(128 * 128, char(value)); }
inline std::string striped_gray(std::uint8_t bright = 200) {
  std::string px(128 * 128, '\0');
  for (std::size_t i = 0; i < px.size(); ++i)
    if (i % 2) px[i] = char(bright);
  return px;
}

inline void touch(const std::filesystem::path& file, const std::string& content = "jpeg") {
  std::ofstream(file, std::ios::binary) << content;
}

// Whether the run is the one grey read of a picture, which answers its
// 128 x 128 and its 9 x 8 grey pictures together.
inline bool is_grey_read(const FfmpegArgs& args) {
  return arg_after(args, "-filter_complex").ends_with("vstack");
}

// That read's answer: the 128 x 128 picture, then the 9 x 8 one with each of
// its rows padded to 128 bytes.
inline std::string grey_read_answer(const std::string& gray,
                                    const std::string& hash_9x8 = std::string(72, '\0')) {
  std::string out = gray;
  for (std::size_t row = 0; row < 8; ++row) {
    std::string line = hash_9x8.substr(row * 9, 9);
    line.resize(128, char(16));
    out += line;
  }
  return out;
}

// A successful run that wrote the file after "-y" and printed `gray`.
inline RunOutput wrote_candidate(const FfmpegArgs& args, std::string gray) {
  touch(arg_after(args, "-y"));
  return RunOutput{std::move(gray), "", true};
}

}  // namespace corvak::testing
