#pragma once
// One native player over libmpv: its own mpv handle (no configuration, no
// scripts, no URL helpers, paused, kept open at the end) and a render
// context that the host view gives it, so each player draws into its own
// texture. libmpv calls back on its own threads; those calls only post to
// the main thread, where the state is read and the ring is told.
#include <memory>
#include <string>
#include <utility>

#include "yerel_oynatici/katman.h"
#include "yerel_oynatici/mpv_kitaplik.h"

namespace corvak::yerel_oynatici {

// How a host view gives a player its render context (created and freed with
// the view's graphics context current) and hears of new frames.
struct RenderBaglantisi {
  std::function<mpv_render_context*(mpv_handle*)> create;
  std::function<void(mpv_render_context*)> release;
  // Main thread: a new frame may be drawn.
  std::function<void()> frame_pending;
};

class MpvOynatici : public OynaticiKatmani {
 public:
  // Loads `path` as a local file; failures are reported as the item's status.
  MpvOynatici(const std::string& path, KatmanBildirimleri notify, RenderBaglantisi render,
              std::function<bool(std::function<void()>)> post_to_main);
  ~MpvOynatici() override;
  MpvOynatici(const MpvOynatici&) = delete;
  MpvOynatici& operator=(const MpvOynatici&) = delete;

  void play() override;
  void pause() override;
  void seek_exact(double seconds) override;
  void set_speed(float speed) override;
  void step_frame(int direction) override;
  void set_volume(float volume) override;
  void set_fill(bool fill) override;
  std::expected<void, std::string> set_lut(
      const std::optional<std::filesystem::path>& cube) override;

  bool has_item() const override;
  ItemStatus status() const override;
  std::optional<ItemError> error() const override;
  double position() const override;
  double duration() const override;
  bool playing() const override;
  bool ready_for_display() const override;
  std::optional<std::int64_t> dropped_frames() const override;

  // The host view: the render context (nullptr without one) and that a frame
  // of the loaded item was drawn into this player's texture.
  mpv_render_context* render_context() const { return render_context_; }
  // The library's calls; only while the player has a handle.
  const MpvKitaplik& mpv() const { return *mpv_; }
  void frame_drawn();
  double double_property(const char* name) const;
  bool flag_property(const char* name) const;
  // Whether a seek or a start has finished since the last call: its picture
  // is drawn even when libmpv flags no new frame.
  bool take_restart() { return std::exchange(restarted_, false); }

 private:
  struct Link;
  void drain_events();
  void command(std::initializer_list<const char*> words);

  KatmanBildirimleri notify_;
  RenderBaglantisi render_;
  const MpvKitaplik* mpv_ = nullptr;
  mpv_handle* handle_ = nullptr;
  mpv_render_context* render_context_ = nullptr;
  std::shared_ptr<Link> link_;
  bool loaded_ = false;
  bool drawn_ = false;
  bool restarted_ = false;
  static constexpr int kWarningsShown = 20;
  int warnings_ = 0;
  std::optional<ItemError> error_;
};

}  // namespace corvak::yerel_oynatici
