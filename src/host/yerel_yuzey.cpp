#include "host/yerel_yuzey.h"

#include <epoxy/gl.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <epoxy/glx.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <epoxy/egl.h>
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <mpv/render_gl.h>

#include "runtime/log.h"
#include "yerel_oynatici/halka.h"
#include "yerel_oynatici/mpv_oynatici.h"

namespace corvak::host {
namespace {
namespace yo = corvak::yerel_oynatici;

void* gl_address(void*, const char* name) {
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()))
    return reinterpret_cast<void*>(eglGetProcAddress(name));
#endif
#ifdef GDK_WINDOWING_X11
  return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
#else
  return nullptr;
#endif
}

class GlYuzey;
gboolean first_picture(gpointer p);

// The one area and the surface drawing in it (none while no player is open).
struct Area {
  GtkWidget* widget = nullptr;
  GlYuzey* surface = nullptr;
  GLuint program = 0, vao = 0, vbo = 0;
  GLint alpha_at = -1;
  guint tick = 0;
};
Area g_area;

bool make_current() {
  if (!g_area.widget || !gtk_widget_get_realized(g_area.widget)) return false;
  gtk_gl_area_make_current(GTK_GL_AREA(g_area.widget));
  return gtk_gl_area_get_error(GTK_GL_AREA(g_area.widget)) == nullptr;
}

void queue_render() {
  if (g_area.widget) gtk_gl_area_queue_render(GTK_GL_AREA(g_area.widget));
}

// One player with the texture it renders into.
class GlKatman final : public yo::MpvOynatici {
 public:
  using MpvOynatici::MpvOynatici;
  ~GlKatman() override;

  // The texture at this size, made again when the size changed; true when it
  // is new (and so holds no picture yet).
  bool ensure_target(int w, int h) {
    if (fbo_ && w == w_ && h == h_) return false;
    free_target();
    w_ = w;
    h_ = h;
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
  }
  // Renders the player's current picture when it has a new one (or `force`);
  // true only when a frame of the clip was drawn, not the empty picture a
  // forced render gives before the first frame is decoded.
  bool render_if_new(bool force) {
    mpv_render_context* rc = render_context();
    if (!rc || !fbo_) return false;
    const bool fresh = (mpv().render_context_update(rc) & MPV_RENDER_UPDATE_FRAME) != 0;
    if (!take_restart() && !fresh && !force) return false;
    had_frame_ = had_frame_ || fresh;
    mpv_opengl_fbo target{static_cast<int>(fbo_), w_, h_, 0};
    int flip = 0;
    // Never wait for the frame's display time here: that would hold the
    // main thread (events, the page's commands) for most of each frame.
    int block = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &target},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    return mpv().render_context_render(rc, params) >= 0 && has_item() && had_frame_;
  }
  GLuint texture() const { return texture_; }

 private:
  void free_target() {
    if (!fbo_ && !texture_) return;
    if (make_current()) {
      glDeleteFramebuffers(1, &fbo_);
      glDeleteTextures(1, &texture_);
    }
    fbo_ = texture_ = 0;
  }
  GLuint fbo_ = 0, texture_ = 0;
  int w_ = 0, h_ = 0;
  bool had_frame_ = false;
};

class GlYuzey final : public yo::Yuzey {
 public:
  GlYuzey(const yo::Cerceve& frame, std::function<void(bool)> shown)
      : frame_(frame), shown_(std::move(shown)) {
    g_area.surface = this;
    if (shown_) shown_(true);
    if (g_area.widget) gtk_widget_queue_resize(g_area.widget);
  }
  ~GlYuzey() override {
    if (g_area.surface == this) g_area.surface = nullptr;
    if (shown_) shown_(false);
    if (g_area.widget) gtk_widget_queue_resize(g_area.widget);
    queue_render();
  }
  void set_frame(const yo::Cerceve& f) override {
    frame_ = f;
    if (g_area.widget) gtk_widget_queue_resize(g_area.widget);
  }
  yo::Cerceve frame() const override { return frame_; }
  void set_hidden(bool h) override {
    if (h != hidden_ && shown_) shown_(!h);
    hidden_ = h;
    if (g_area.widget) gtk_widget_queue_resize(g_area.widget);
  }
  bool hidden() const override { return hidden_; }
  void redraw() override { queue_render(); }

  std::unique_ptr<yo::OynaticiKatmani> create_layer(const std::string& path,
                                                    yo::KatmanBildirimleri notify) override {
    yo::RenderBaglantisi render;
    render.create = [](mpv_handle* handle) -> mpv_render_context* {
      auto api = yo::mpv_kitapligi();  // opened by the player that asks
      if (!api || !make_current()) return nullptr;
      mpv_opengl_init_params gl{gl_address, nullptr};
      mpv_render_param params[] = {
          {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
          {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
          {MPV_RENDER_PARAM_INVALID, nullptr}};
      mpv_render_context* rc = nullptr;
      if (int e = (*api)->render_context_create(&rc, handle, params); e < 0) {
        write_log_line(kLogWarning, std::string("yerel oynatıcı: çizim bağlamı kurulamadı: ") +
                                        (*api)->error_string(e));
        return nullptr;
      }
      return rc;
    };
    render.release = [](mpv_render_context* rc) {
      // Freed with the area's context current, as libmpv requires.
      (void)make_current();
      (*yo::mpv_kitapligi())->render_context_free(rc);
    };
    render.frame_pending = [] { queue_render(); };
    // Taken here, on the main thread: libmpv calls it from its own threads.
    yo::YerelOrtam* env = yo::environment();
    std::function<bool(std::function<void()>)> post =
        env && env->post_to_main ? env->post_to_main : [](std::function<void()>) { return false; };
    auto layer = std::make_unique<GlKatman>(path, std::move(notify), std::move(render), post);
    layers_.push_back(layer.get());
    return layer;
  }
  void forget(GlKatman* layer) { std::erase(layers_, layer); }

  // Renders new pictures into the players' textures and composites the
  // visible ones; true while an animation still runs.
  bool draw(int area_w, int area_h, int scale, GLint screen);

 private:
  yo::Cerceve frame_;
  bool hidden_ = false;
  std::function<void(bool)> shown_;
  std::vector<GlKatman*> layers_;
  friend gboolean first_picture(gpointer);
};

// Players leave the surface's list as they go (the ring owns them).
GlKatman::~GlKatman() {
  if (g_area.surface) g_area.surface->forget(this);
  free_target();
}

const char* kVertex =
    "in vec2 pos;\nin vec2 uv;\nout vec2 v_uv;\n"
    "void main() { v_uv = uv; gl_Position = vec4(pos, 0.0, 1.0); }\n";
const char* kFragment =
    "in vec2 v_uv;\nout vec4 colour;\nuniform sampler2D picture;\nuniform float alpha;\n"
    "void main() { colour = vec4(texture(picture, v_uv).rgb, alpha); }\n";

GLuint compile(GLenum kind, const std::string& source) {
  GLuint shader = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512] = {};
    glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
    write_log_line(kLogWarning, std::string("yerel oynatıcı: gölgelendirici derlenemedi: ") + log);
  }
  return shader;
}

bool ensure_program(GdkGLContext* context) {
  if (g_area.program) return true;
  const std::string head = gdk_gl_context_get_use_es(context)
                               ? "#version 300 es\nprecision mediump float;\n"
                               : "#version 150\n";
  GLuint vs = compile(GL_VERTEX_SHADER, head + kVertex);
  GLuint fs = compile(GL_FRAGMENT_SHADER, head + kFragment);
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glBindAttribLocation(program, 0, "pos");
  glBindAttribLocation(program, 1, "uv");
  glLinkProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    glDeleteProgram(program);
    return false;
  }
  g_area.program = program;
  g_area.alpha_at = glGetUniformLocation(program, "alpha");
  glGenVertexArrays(1, &g_area.vao);
  glGenBuffers(1, &g_area.vbo);
  glBindVertexArray(g_area.vao);
  glBindBuffer(GL_ARRAY_BUFFER, g_area.vbo);
  glBufferData(GL_ARRAY_BUFFER, 16 * sizeof(float), nullptr, GL_DYNAMIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                        reinterpret_cast<void*>(2 * sizeof(float)));
  return true;
}

// A layer that drew its first picture, if it is still there.
gboolean first_picture(gpointer p) {
  auto* wanted = static_cast<GlKatman*>(p);
  if (g_area.surface &&
      std::ranges::find(g_area.surface->layers_, wanted) != g_area.surface->layers_.end())
    wanted->frame_drawn();
  return G_SOURCE_REMOVE;
}

bool GlYuzey::draw(int area_w, int area_h, int scale, GLint screen) {
  // The area is placed over the page's rectangle: its whole size is the picture's.
  const int w = area_w, h = area_h;
  if (hidden_ || frame_.w <= 0 || frame_.h <= 0 || w <= 1 || h <= 1) return false;
  std::vector<GlKatman*> drawn;
  for (GlKatman* layer : layers_) {
    const bool fresh = layer->ensure_target(w, h);
    if (layer->render_if_new(fresh)) drawn.push_back(layer);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(screen));
  glViewport(0, 0, area_w, area_h);
  const double left = 0, top = 0;
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(g_area.program);
  glBindVertexArray(g_area.vao);
  glBindBuffer(GL_ARRAY_BUFFER, g_area.vbo);
  glActiveTexture(GL_TEXTURE0);

  const auto now = yo::Clock::now();
  bool animating = false;
  std::vector<GlKatman*> order(layers_);
  std::stable_sort(order.begin(), order.end(),
                   [](auto* a, auto* b) { return a->gorunum.z < b->gorunum.z; });
  for (GlKatman* layer : order) {
    const yo::KatmanGorunumu& look = layer->gorunum;
    if (look.hidden || !layer->texture()) continue;
    double opacity = look.opacity, size = 1.0, dx = 0, dy = 0;
    auto progress = [&](const std::optional<yo::Clock::time_point>& from) {
      const double t = std::chrono::duration<double>(now - *from).count();
      if (t < yo::kGecisSaniye) animating = true;
      return yo::gecis_ilerlemesi(t);
    };
    if (look.fade_in_from) {
      const double p = progress(look.fade_in_from);
      opacity = 0.6 + 0.4 * p;
      size = 0.94 + 0.06 * p;
    } else if (look.slide_out_from) {
      const double p = progress(look.slide_out_from);
      opacity = 1.0 - p;
      const double by = 40.0 * scale * p;
      if (look.slide_direction == 2) dy = by;  // down the window
      if (look.slide_direction == 1) dx = by;
      if (look.slide_direction == -1) dx = -by;
    }
    const double cx = left + w / 2.0 + dx, cy = top + h / 2.0 + dy;
    const double hw = w * size / 2.0, hh = h * size / 2.0;
    auto nx = [&](double x) { return static_cast<float>(2.0 * x / area_w - 1.0); };
    auto ny = [&](double y) { return static_cast<float>(1.0 - 2.0 * y / area_h); };
    // The texture's first row is the picture's top.
    const float quad[16] = {nx(cx - hw), ny(cy - hh), 0, 0, nx(cx + hw), ny(cy - hh), 1, 0,
                            nx(cx - hw), ny(cy + hh), 0, 1, nx(cx + hw), ny(cy + hh), 1, 1};
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof quad, quad);
    glBindTexture(GL_TEXTURE_2D, layer->texture());
    glUniform1f(g_area.alpha_at, static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  glDisable(GL_BLEND);
  glBindVertexArray(0);
  // The first picture changes what the page is told: after this frame, not
  // inside it.
  for (GlKatman* layer : drawn) {
    if (layer->ready_for_display()) continue;
    const auto* key = layer;
    g_idle_add_full(G_PRIORITY_DEFAULT, first_picture, const_cast<GlKatman*>(key), nullptr);
  }
  return animating;
}

gboolean on_render(GtkGLArea* area, GdkGLContext* context, gpointer) {
  GLint screen = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &screen);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  if (!g_area.surface || !ensure_program(context)) return TRUE;
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(area));
  const int w = gtk_widget_get_allocated_width(GTK_WIDGET(area)) * scale;
  const int h = gtk_widget_get_allocated_height(GTK_WIDGET(area)) * scale;
  const bool animating = g_area.surface->draw(w, h, scale, screen);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(screen));
  if (animating && !g_area.tick) {
    g_area.tick = gtk_widget_add_tick_callback(
        GTK_WIDGET(area),
        [](GtkWidget* widget, GdkFrameClock*, gpointer) -> gboolean {
          gtk_gl_area_queue_render(GTK_GL_AREA(widget));
          g_area.tick = 0;
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  }
  return TRUE;
}

void on_unrealize(GtkWidget* widget, gpointer) {
  gtk_gl_area_make_current(GTK_GL_AREA(widget));
  if (gtk_gl_area_get_error(GTK_GL_AREA(widget))) return;
  if (g_area.program) glDeleteProgram(g_area.program);
  if (g_area.vbo) glDeleteBuffers(1, &g_area.vbo);
  if (g_area.vao) glDeleteVertexArrays(1, &g_area.vao);
  g_area.program = g_area.vbo = g_area.vao = 0;
}

GtkWidget* create_player_area() {
  GtkWidget* area = gtk_gl_area_new();
  // Held while it waits outside the overlay for the first player.
  g_object_ref_sink(area);
  gtk_gl_area_set_has_alpha(GTK_GL_AREA(area), TRUE);
  gtk_gl_area_set_auto_render(GTK_GL_AREA(area), FALSE);
  g_signal_connect(area, "render", G_CALLBACK(on_render), nullptr);
  g_signal_connect(area, "unrealize", G_CALLBACK(on_unrealize), nullptr);
  g_area.widget = area;
  return area;
}

// The area covers exactly the page's rectangle while a visible surface
// exists, else one pixel in the corner (kept realized for the players' GL once placed).
gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* at, gpointer) {
  if (child != g_area.widget) return FALSE;
  *at = GdkRectangle{0, 0, 1, 1};
  if (g_area.surface && !g_area.surface->hidden()) {
    const yo::Cerceve f = g_area.surface->frame();
    if (f.w >= 1 && f.h >= 1)
      *at = GdkRectangle{static_cast<int>(std::lround(f.x)), static_cast<int>(std::lround(f.y)),
                         static_cast<int>(std::lround(f.w)), static_cast<int>(std::lround(f.h))};
  }
  return TRUE;
}

// Puts the area under the web view and realizes it, the first time a player
// needs it; true once it is realized.
bool place_player_area(GtkWidget* overlay, GtkWidget* area) {
  if (!gtk_widget_get_parent(area)) {
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), area);
    gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay), area, 0);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), area, TRUE);
    gtk_widget_show(area);
  }
  if (!gtk_widget_get_realized(area) && gtk_widget_get_realized(overlay)) gtk_widget_realize(area);
  return gtk_widget_get_realized(area);
}

}  // namespace

GtkWidget* create_player_overlay(GtkWidget* web_view, GtkWidget** area_out) {
  GtkWidget* overlay = gtk_overlay_new();
  // The main child only gives the overlay its size; the window's colour shows.
  GtkWidget* base = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(base, TRUE);
  gtk_widget_set_vexpand(base, TRUE);
  gtk_container_add(GTK_CONTAINER(overlay), base);
  // The GL area joins the overlay with the first player (`place_player_area`):
  // once a window holds a GL area, every frame of the window is drawn through
  // OpenGL, which made each of the start's frames late and the first rows
  // with them.
  GtkWidget* area = create_player_area();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), web_view);
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position), nullptr);
  *area_out = area;
  return overlay;
}

komut::YerelPencere native_player_window(GtkWidget* overlay, GtkWidget* area,
                                         std::function<void(bool)> picture_shown) {
  komut::YerelPencere window;
  window.superview = [overlay]() -> std::optional<yo::UstGorunum> {
    if (!overlay || !gtk_widget_get_realized(overlay)) return std::nullopt;
    yo::UstGorunum parent;
    parent.top = gtk_widget_get_allocated_height(overlay);
    if (GtkWidget* top = gtk_widget_get_toplevel(overlay); top && gtk_widget_is_toplevel(top))
      parent.scale = static_cast<double>(gtk_widget_get_scale_factor(top));
    return parent;
  };
  window.create_host_view =
      [overlay, area, picture_shown](const yo::Cerceve& frame) -> std::unique_ptr<yo::Yuzey> {
    if (!overlay || !area || !place_player_area(overlay, area)) return nullptr;
    if (const GError* error = gtk_gl_area_get_error(GTK_GL_AREA(area))) {
      // No OpenGL for the window: the page keeps its own player.
      write_log_line(kLogWarning, std::string("yerel oynatıcı: OpenGL yok: ") + error->message);
      return nullptr;
    }
    return std::make_unique<GlYuzey>(frame, picture_shown);
  };
  return window;
}

}  // namespace corvak::host
