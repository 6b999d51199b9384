#pragma once
// What the ring of native players needs of the things around it: one
// player's playback (libmpv in the product, a scripted one in tests), the
// host view its pictures are drawn in, and the environment (events, the main
// thread, the web view's parent). Everything here belongs to the main thread
// unless it says otherwise.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvak::yerel_oynatici {

using Clock = std::chrono::steady_clock;

// A rectangle: page pixels (origin top left of the page) or the host view's
// frame in its parent's coordinates.
struct Cerceve {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Cerceve&) const = default;
};

enum class ItemStatus { Unknown, ReadyToPlay, Failed };

struct ItemError {
  int code = 0;         // the library's error number
  std::string message;  // its text for the page
};

// How one player's picture is drawn this moment; set by the transition step,
// read by the host view when it composites.
struct KatmanGorunumu {
  bool hidden = true;
  double opacity = 1.0;
  double z = 0.0;
  // Incoming picture: opacity 0.6 to 1 and scale 0.94 to 1 from this moment.
  std::optional<Clock::time_point> fade_in_from;
  // Outgoing picture: opacity 1 to 0 and 40 px of movement from this moment.
  std::optional<Clock::time_point> slide_out_from;
  std::int32_t slide_direction = 0;
};

inline constexpr double kGecisSaniye = 0.15;
// Progress 0..1 of a transition `elapsed` seconds after its start, on the
// ease-out curve (cubic Bezier 0, 0, 0.58, 1).
double gecis_ilerlemesi(double elapsed);

// Calls of a player back into the ring, always on the main thread.
struct KatmanBildirimleri {
  std::function<void()> status_changed;
  std::function<void()> reached_end;
};

class OynaticiKatmani {
 public:
  virtual ~OynaticiKatmani() = default;
  virtual void play() = 0;
  virtual void pause() = 0;
  // Exact, zero tolerance both ways.
  virtual void seek_exact(double seconds) = 0;
  virtual void set_speed(float speed) = 0;
  virtual void step_frame(int direction) = 0;
  virtual void set_volume(float volume) = 0;  // 0..1
  virtual void set_fill(bool fill) = 0;
  // The prepared cube file as the player's colour filter, or none to remove it.
  virtual std::expected<void, std::string> set_lut(
      const std::optional<std::filesystem::path>& cube) = 0;

  virtual bool has_item() const = 0;
  virtual ItemStatus status() const = 0;
  virtual std::optional<ItemError> error() const = 0;
  virtual double position() const = 0;  // seconds; may be NaN
  virtual double duration() const = 0;
  virtual bool playing() const = 0;
  // A picture of the current item is in this player's texture.
  virtual bool ready_for_display() const = 0;
  virtual std::optional<std::int64_t> dropped_frames() const = 0;

  KatmanGorunumu gorunum;
};

// The host view under the web view that holds every player's picture.
class Yuzey {
 public:
  virtual ~Yuzey() = default;
  virtual void set_frame(const Cerceve& view_frame) = 0;
  virtual Cerceve frame() const = 0;
  virtual void set_hidden(bool hidden) = 0;
  virtual bool hidden() const = 0;
  // A new player of the path, paused and hidden, drawing into this view.
  virtual std::unique_ptr<OynaticiKatmani> create_layer(const std::string& path,
                                                        KatmanBildirimleri notify) = 0;
  // The layers' looks changed: draw again.
  virtual void redraw() = 0;
};

// The web view's parent as the surface needs it.
struct UstGorunum {
  double top = 0;               // the parent's height: the page's top edge
  std::optional<double> scale;  // the window's scale factor, none without one
};

struct YerelOrtam {
  // Sends an event to the page; false when it could not be sent.
  std::function<bool(std::string_view name, const nlohmann::json& payload)> emit;
  // From any thread; queues the task (never runs it inline); false when it
  // could not be handed over.
  std::function<bool(std::function<void()>)> post_to_main;
  // None without a window.
  std::function<std::optional<UstGorunum>()> superview;
  std::function<std::unique_ptr<Yuzey>(const Cerceve& view_frame)> create_host_view;
  // Calls `tick` every 0.25 s until the returned stopper runs.
  std::function<std::function<void()>(std::function<void()> tick)> every_quarter_second;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(const std::string&)> log_info;
  // Where prepared cubes are written: {data}/lut/yerel.
  std::filesystem::path native_lut_folder;
};

// Installs the environment on the calling thread, which becomes the only one
// the ring runs on; a later call replaces it there.
void install_environment(YerelOrtam ortam);
// The environment of this thread, nullptr elsewhere.
YerelOrtam* environment();

// The error line of the native player: "[yerel oynatıcı] {text}".
void report_to_stderr(std::string_view text);

}  // namespace corvak::yerel_oynatici
