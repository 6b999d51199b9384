#pragma once
// A host view without a window for the libmpv tests: each player gets a
// render context of libmpv's software renderer and draws into memory, so
// readiness, pictures and colours can be read back exactly.
#include <glib.h>

#include <map>
#include <vector>

#include "yerel_oynatici/halka.h"
#include "yerel_oynatici/mpv_oynatici.h"

namespace corvak::yerel_oynatici::testing {

class SwYuzey : public Yuzey {
 public:
  SwYuzey(const Cerceve& frame, std::function<bool(std::function<void()>)> post)
      : frame_(frame), post_(std::move(post)) {}
  void set_frame(const Cerceve& f) override { frame_ = f; }
  Cerceve frame() const override { return frame_; }
  void set_hidden(bool h) override { hidden_ = h; }
  bool hidden() const override { return hidden_; }
  std::unique_ptr<OynaticiKatmani> create_layer(const std::string& path,
                                                KatmanBildirimleri notify) override;
  void redraw() override {}

  // The last picture of the player at `path` as RGB0 bytes, row by row.
  const std::vector<unsigned char>* pixels(const std::string& path) const;
  int width() const { return frame_.w > 0 ? int(frame_.w) : 1; }
  int height() const { return frame_.h > 0 ? int(frame_.h) : 1; }

 private:
  void render(MpvOynatici& layer, const std::string& path);
  Cerceve frame_;
  bool hidden_ = false;
  std::function<bool(std::function<void()>)> post_;
  std::map<std::string, std::vector<unsigned char>> pixels_;
};

// The environment on the calling thread, over `context`: posting invokes on
// it, timers run on it, events are collected.
struct MainLoopEnvironment {
  explicit MainLoopEnvironment(std::filesystem::path lut_folder);
  ~MainLoopEnvironment();
  // Iterates the context until `done` holds or the limit passes.
  bool run_until(const std::function<bool()>& done, double seconds = 20);
  std::vector<std::pair<std::string, nlohmann::json>> events;
  SwYuzey* view = nullptr;
  GMainContext* context = nullptr;
};

}  // namespace corvak::yerel_oynatici::testing
