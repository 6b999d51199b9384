#pragma once
// Video facts and frames at requested times, through libavformat/libavcodec/
// libswscale. Frames come out upright (the display matrix is applied) and
// scaled down to fit a largest size, never up.
#include <atomic>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace corvak::tools {

struct VideoFacts {
  int w = 0;  // display size: rotated by the display matrix
  int h = 0;
  double sure = 0;                   // seconds
  std::optional<std::string> kodek;  // four-character code of the track, when ASCII
  double fps = 0;
  std::optional<double> cekim;  // creation time, seconds since 1970 UTC
  int rotation = 0;             // clockwise degrees applied to stored frames: 0, 90, 180, 270
};

// Nothing when the file does not open, has no video track or no positive,
// finite duration.
std::optional<VideoFacts> read_video_facts(const std::string& path);

// The container alone: its duration (0 when unknown) and whether it holds a
// video track; nothing when the file does not open as media at all.
struct ContainerFacts {
  double duration = 0;
  bool has_video = false;
};
std::optional<ContainerFacts> read_container_facts(const std::string& path);

// How close to a requested time a delivered frame must be.
struct Tolerance {
  enum class Kind {
    nearest_key,  // the grabber's own default: the key frame at or before the time
    window,       // any frame within [t - before, t + after]; exact when both are 0
  };
  Kind kind = Kind::nearest_key;
  double before = 0;
  double after = 0;
  static Tolerance exact() { return {Kind::window, 0, 0}; }
  static Tolerance both(double seconds) { return {Kind::window, seconds, seconds}; }
};

struct GrabOptions {
  int max_w = 0;  // 0: no bound on that side
  int max_h = 0;
  Tolerance tolerance;
};

struct GrabAnswer {
  double requested = 0;  // the requested time exactly as it was given
  bool ok = false;
  cv::Mat picture;  // RGB, upright
  double actual = std::numeric_limits<double>::quiet_NaN();
};

using AnswerHandler = std::function<void(GrabAnswer&&)>;

// Asks for frames at all times and hands each answer to `on_answer` (on a
// worker thread, in decoding order, one call per time). Waits at most
// `limit_seconds`; on time-out the outstanding requests are cancelled, no
// further answers are delivered and the result is false.
bool grab_frames(const std::string& path, const GrabOptions& options,
                 const std::vector<double>& times, const AnswerHandler& on_answer,
                 double limit_seconds);

// One file kept open between frame requests, so that asking again for a
// nearby time costs a seek and a few decodes, not an open. Not thread-safe:
// one owner asks at a time.
class VideoSession {
 public:
  // The error text says why the file gave no video to decode.
  static std::expected<VideoSession, std::string> open(const std::string& path);
  VideoSession(VideoSession&&) noexcept;
  VideoSession& operator=(VideoSession&&) noexcept;
  ~VideoSession();

  // The frame for the time within the options' tolerance, upright and fitted.
  std::expected<cv::Mat, std::string> frame_at(double seconds, const GrabOptions& options);

 private:
  struct Impl;
  explicit VideoSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The fit of a (w, h) picture into a largest size, never scaling up.
cv::Size fit_size(int w, int h, int max_w, int max_h);

}  // namespace corvak::tools
