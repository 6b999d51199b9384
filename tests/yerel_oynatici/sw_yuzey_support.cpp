/*
 * Draws libmpv frames into memory and runs the ring on a GLib context of its own. A pending frame
 * calls render, which stores the pixels and then tells the layer that it has drawn. Posted tasks
 * and timers wait on the context until run_until iterates it, so a test that does not call it sees
 * no progress from them.
 */
#include "sw_yuzey_support.h"

#include <chrono>
#include <memory>

#include "app/main_thread.h"

namespace corvak::yerel_oynatici::testing {

std::unique_ptr<OynaticiKatmani> SwYuzey::create_layer(const std::string& path,
                                                       KatmanBildirimleri notify) {
  // The callback must exist before the layer it draws. This shared cell is null until the
  // constructor returns, and frames announced before then are skipped.
  auto self = std::make_shared<MpvOynatici*>(nullptr);
  RenderBaglantisi render;
  render.create = [](mpv_handle* h) -> mpv_render_context* {
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context* rc = nullptr;
    auto api = mpv_kitapligi();
    // A library that did not load and a negative code both end as a null context.
    return !api || (*api)->render_context_create(&rc, h, params) < 0 ? nullptr : rc;
  };
  render.frame_pending = [this, self, path] {
    if (*self) this->render(**self, path);
  };
  auto layer = std::make_unique<MpvOynatici>(path, std::move(notify), std::move(render), post_);
  *self = layer.get();
  return layer;
}

void SwYuzey::render(MpvOynatici& layer, const std::string& path) {
  mpv_render_context* rc = layer.render_context();
  // Not every wake-up brings a new frame; without the flag the last picture is kept.
  if (!rc || !(layer.mpv().render_context_update(rc) & MPV_RENDER_UPDATE_FRAME)) return;
  // At least 1 by 1, even for an empty surface. A 64 by 36 frame gives rows of 256 bytes and a
  // buffer of 9216.
  int size[2] = {width(), height()};
  std::size_t stride = std::size_t(size[0]) * 4;
  std::vector<unsigned char> buffer(stride * size[1]);
  mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                               {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("rgb0")},
                               {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                               {MPV_RENDER_PARAM_SW_POINTER, buffer.data()},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
  if (layer.mpv().render_context_render(rc, params) < 0) return;
  // Stored before frame_drawn, so whoever reacts to that call already finds the new picture.
  pixels_[path] = std::move(buffer);
  layer.frame_drawn();
}

const std::vector<unsigned char>* SwYuzey::pixels(const std::string& path) const {
  auto it = pixels_.find(path);
  return it == pixels_.end() ? nullptr : &it->second;
}

MainLoopEnvironment::MainLoopEnvironment(std::filesystem::path lut_folder) {
  context = g_main_context_new();
  g_main_context_push_thread_default(context);
  YerelOrtam o;
  GMainContext* ctx = context;
  auto post = [ctx](std::function<void()> task) {
    app::post_to_context(ctx, std::move(task));
    return true;
  };
  o.emit = [this](std::string_view name, const nlohmann::json& payload) {
    events.emplace_back(std::string(name), payload);
    return true;
  };
  o.post_to_main = post;
  o.superview = [] { return UstGorunum{360, 1.0}; };
  o.create_host_view = [this, post](const Cerceve& f) {
    auto v = std::make_unique<SwYuzey>(f, post);
    // The caller owns the view, so this pointer is good only while the ring keeps it.
    view = v.get();
    return v;
  };
  o.every_quarter_second = [ctx](std::function<void()> tick) {
    return app::repeat_on_context(ctx, 250, std::move(tick));
  };
  o.log_info = [](const std::string&) {};
  o.native_lut_folder = std::move(lut_folder);
  install_environment(std::move(o));
}

MainLoopEnvironment::~MainLoopEnvironment() {
  // Closing comes first, while the context can still take tasks. The loop then runs what is
  // queued, before the context is released.
  close_native_player();
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

bool MainLoopEnvironment::run_until(const std::function<bool()>& done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    // Does not block, so the time limit is noticed even when no event comes.
    g_main_context_iteration(context, FALSE);
    g_usleep(2000);
  }
  return true;
}

}  // namespace corvak::yerel_oynatici::testing
