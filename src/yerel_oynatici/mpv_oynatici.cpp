/*
 * Plays one local file through its own mpv handle and turns libmpv's events into the two calls the
 * ring listens for. The constructor sets options, starts the handle, attaches the render context
 * and both callbacks, and loads the file last. The callbacks go through a shared Link, which posts
 * tasks to the main thread; there the events are drained and the loaded, drawn and error state
 * changes. Commands and most property writes are queued without waiting, while positions and flags
 * are read from libmpv at the moment of the call. With no handle, commands do nothing and the
 * status is Failed.
 */
#include "yerel_oynatici/mpv_oynatici.h"

#include <cmath>
#include <cstdio>

#include "kare/tone_mapping.h"

namespace corvak::yerel_oynatici {

// Lives on after the player for as long as a posted task holds it. A task that arrives after the
// destructor finds no self and does nothing.
struct MpvOynatici::Link : std::enable_shared_from_this<Link> {
  MpvOynatici* self = nullptr;  // main thread only; none once torn down
  std::function<bool(std::function<void()>)> post;

  // Runs inside libmpv's wakeup callback, where calling libmpv is not allowed, hence the detour
  // through the queue.
  void post_events() {
    auto keep = shared_from_this();
    if (!post([keep] {
          if (keep->self) keep->self->drain_events();
        }))
      report_to_stderr("hazır gözlemcisi ana kuyruğa taşınamadı: ana iş parçacığı yok");
  }
  void post_frame() {
    auto keep = shared_from_this();
    (void)post([keep] {
      if (keep->self && keep->self->render_.frame_pending) keep->self->render_.frame_pending();
    });
  }
};

MpvOynatici::MpvOynatici(const std::string& path, KatmanBildirimleri notify,
                         RenderBaglantisi render,
                         std::function<bool(std::function<void()>)> post_to_main)
    : notify_(std::move(notify)), render_(std::move(render)), link_(std::make_shared<Link>()) {
  link_->self = this;
  link_->post = std::move(post_to_main);
  auto library = mpv_kitapligi();
  if (!library) {
    // Without libmpv the item fails with the reason; the rest of the
    // application does not need it.
    error_ = ItemError{MPV_ERROR_UNINITIALIZED, library.error()};
    report_to_stderr(library.error());
    return;
  }
  mpv_ = *library;
  handle_ = mpv_->create();
  if (!handle_) {
    error_ = ItemError{MPV_ERROR_NOMEM, mpv_->error_string(MPV_ERROR_NOMEM)};
    return;
  }
  // Set before initialize, since some of them, such as config and load-scripts, have no effect
  // later. keep-open holds the file at its last picture instead of unloading it, and vo=libmpv
  // hands the pictures to the render context.
  for (auto [name, value] : {std::pair{"config", "no"},
                             {"load-scripts", "no"},
                             {"ytdl", "no"},
                             {"osc", "no"},
                             {"input-default-bindings", "no"},
                             {"keep-open", "yes"},
                             {"pause", "yes"},
                             {"vo", "libmpv"},
                             {"hr-seek", "yes"},
                             {"terminal", "no"},
                             {"idle", "yes"}})
    mpv_->set_option_string(handle_, name, value);
  if (int e = mpv_->initialize(handle_); e < 0) {
    error_ = ItemError{e, mpv_->error_string(e)};
    return;
  }
  // Comes before loadfile: the libmpv video output needs its render context when video starts.
  if (render_.create) render_context_ = render_.create(handle_);
  if (render_context_) {
    mpv_->render_context_set_update_callback(
        render_context_, [](void* ctx) { static_cast<Link*>(ctx)->post_frame(); }, link_.get());
  }
  // With keep-open the end of the clip brings no END_FILE event, so the end is learned from this
  // property.
  mpv_->observe_property(handle_, 1, "eof-reached", MPV_FORMAT_FLAG);
  // libmpv's own warnings (a filter it could not build, a stream it could
  // not read) go to the standard error stream with ours.
  mpv_->request_log_messages(handle_, "warn");
  // The context is a bare pointer; it stays valid because link_ holds the Link until the
  // destructor has removed both callbacks.
  mpv_->set_wakeup_callback(
      handle_, [](void* ctx) { static_cast<Link*>(ctx)->post_events(); }, link_.get());
  // The command hands only canonical absolute paths: no protocol prefix applies.
  const char* load[] = {"loadfile", path.c_str(), "replace", nullptr};
  // Success here only means the command was accepted. A file that cannot be opened shows up later,
  // as END_FILE with an error in drain_events.
  if (int e = mpv_->command(handle_, load); e < 0) error_ = ItemError{e, mpv_->error_string(e)};
}

MpvOynatici::~MpvOynatici() {
  // Cleared first, so that tasks still in the queue find no player. The order after it is libmpv's
  // rule: the render context has to be freed before the handle it was made from.
  link_->self = nullptr;
  if (render_context_) {
    mpv_->render_context_set_update_callback(render_context_, nullptr, nullptr);
    if (render_.release)
      render_.release(render_context_);
    else
      mpv_->render_context_free(render_context_);
  }
  if (handle_) {
    mpv_->set_wakeup_callback(handle_, nullptr, nullptr);
    mpv_->terminate_destroy(handle_);
  }
}

void MpvOynatici::drain_events() {
  if (!handle_) return;
  bool status_changed = false;
  bool reached_end = false;
  for (;;) {
    // Zero timeout: it returns at once, with NONE when the queue is empty. One wakeup may stand
    // for several events, so the loop goes on until then. An event and its data are valid only
    // until the next wait_event.
    mpv_event* event = mpv_->wait_event(handle_, 0);
    if (event->event_id == MPV_EVENT_NONE) break;
    switch (event->event_id) {
      case MPV_EVENT_FILE_LOADED:
        loaded_ = true;
        status_changed = true;
        break;
      case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<mpv_event_end_file*>(event->data);
        // Other reasons, such as a stop, leave the state as it is. error_ is not cleared again, so
        // the status stays Failed from here on.
        if (end && end->reason == MPV_END_FILE_REASON_ERROR) {
          error_ = ItemError{end->error, mpv_->error_string(end->error)};
          loaded_ = false;
          status_changed = true;
        }
        break;
      }
      case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* prop = static_cast<mpv_event_property*>(event->data);
        if (prop && prop->format == MPV_FORMAT_FLAG &&
            std::string_view(prop->name) == "eof-reached" && *static_cast<int*>(prop->data))
          reached_end = true;
        status_changed = true;
        break;
      }
      case MPV_EVENT_LOG_MESSAGE: {
        const auto* message = static_cast<mpv_event_log_message*>(event->data);
        std::string text = message && message->text ? message->text : "";
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // A file of broken pictures gives a warning per packet: the first
        // few say what is wrong, the rest would only flood the main thread.
        if (message && !text.empty() && ++warnings_ <= kWarningsShown)
          report_to_stderr(std::string("mpv ") + message->prefix + ": " + text);
        // The 21st warning with text is replaced by this notice, and libmpv's messages are turned
        // off.
        if (warnings_ == kWarningsShown + 1) {
          report_to_stderr("mpv: bu dosyanın sonraki uyarıları gösterilmiyor");
          mpv_->request_log_messages(handle_, "no");
        }
        break;
      }
      case MPV_EVENT_VIDEO_RECONFIG:
        status_changed = true;
        break;
      case MPV_EVENT_PLAYBACK_RESTART:
        status_changed = true;
        restarted_ = true;
        if (render_.frame_pending) render_.frame_pending();
        break;
      default:
        break;
    }
  }
  // Either call may tear this player down: nothing of it is touched after.
  auto notify = notify_;
  if (reached_end && notify.reached_end) notify.reached_end();
  if (status_changed && link_->self && notify.status_changed) notify.status_changed();
}

// libmpv expects a null-ended list, hence the extra entry. The call does not wait for a result;
// the reply event lands in the default case of drain_events.
void MpvOynatici::command(std::initializer_list<const char*> words) {
  if (!handle_) return;
  std::vector<const char*> args(words);
  args.push_back(nullptr);
  mpv_->command_async(handle_, 0, args.data());
}

void MpvOynatici::play() {
  if (!handle_) return;
  int no = 0;
  mpv_->set_property_async(handle_, 0, "pause", MPV_FORMAT_FLAG, &no);
}

void MpvOynatici::pause() {
  if (!handle_) return;
  int yes = 1;
  mpv_->set_property_async(handle_, 0, "pause", MPV_FORMAT_FLAG, &yes);
}

void MpvOynatici::seek_exact(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  command({"seek", text, "absolute+exact"});
}

void MpvOynatici::set_speed(float speed) {
  if (!handle_) return;
  double value = speed;
  mpv_->set_property_async(handle_, 0, "speed", MPV_FORMAT_DOUBLE, &value);
}

void MpvOynatici::step_frame(int direction) {
  command({direction < 0 ? "frame-back-step" : "frame-step"});
}

void MpvOynatici::set_volume(float volume) {
  if (!handle_) return;
  double value = static_cast<double>(volume) * 100.0;
  mpv_->set_property_async(handle_, 0, "volume", MPV_FORMAT_DOUBLE, &value);
}

void MpvOynatici::set_fill(bool fill) {
  if (!handle_) return;
  // A panscan of 1 enlarges the picture until it covers the surface and crops the overhang; 0
  // shows it whole, with bars where the shapes differ.
  double value = fill ? 1.0 : 0.0;
  mpv_->set_property_async(handle_, 0, "panscan", MPV_FORMAT_DOUBLE, &value);
}

// Builds the value of the vf property as nested nodes: a list with one map, whose name is lavfi
// and whose params map carries the graph text. Without a cube the list stays empty, which removes
// the filter.
std::expected<void, std::string> MpvOynatici::set_lut(
    const std::optional<std::filesystem::path>& cube) {
  if (!handle_) return {};
  // A node list, so the path never passes through mpv's own option quoting.
  mpv_node_list list{};
  mpv_node filter{};
  mpv_node_list filter_map{};
  mpv_node params{};
  mpv_node_list params_map{};
  std::string graph;
  char* filter_keys[2] = {const_cast<char*>("name"), const_cast<char*>("params")};
  mpv_node filter_values[2]{};
  char* params_keys[1] = {const_cast<char*>("graph")};
  mpv_node params_values[1]{};
  mpv_node root{};
  root.format = MPV_FORMAT_NODE_ARRAY;
  root.u.list = &list;
  if (cube) {
    graph = "lut3d=" + kare::lut3d_file_argument(*cube) + ":interp=tetrahedral";
    params_values[0].format = MPV_FORMAT_STRING;
    params_values[0].u.string = graph.data();
    params_map.num = 1;
    params_map.keys = params_keys;
    params_map.values = params_values;
    params.format = MPV_FORMAT_NODE_MAP;
    params.u.list = &params_map;
    filter_values[0].format = MPV_FORMAT_STRING;
    filter_values[0].u.string = const_cast<char*>("lavfi");
    filter_values[1] = params;
    filter_map.num = 2;
    filter_map.keys = filter_keys;
    filter_map.values = filter_values;
    filter.format = MPV_FORMAT_NODE_MAP;
    filter.u.list = &filter_map;
    list.num = 1;
    list.values = &filter;
  }
  // Waits for the result, unlike the other setters, because a refusal is returned to the caller.
  // The nodes are locals and live until the call returns.
  if (int e = mpv_->set_property(handle_, "vf", MPV_FORMAT_NODE, &root); e < 0)
    return std::unexpected(std::string("yerel LUT: ") + mpv_->error_string(e));
  // A paused picture keeps its old colours until a frame is decoded again:
  // ask for its frame once more.
  if (const double at = double_property("time-pos");
      loaded_ && flag_property("pause") && std::isfinite(at))
    seek_exact(at);
  return {};
}

bool MpvOynatici::has_item() const { return handle_ && loaded_; }

ItemStatus MpvOynatici::status() const {
  if (error_) return ItemStatus::Failed;
  return loaded_ ? ItemStatus::ReadyToPlay : ItemStatus::Unknown;
}

std::optional<ItemError> MpvOynatici::error() const { return error_; }

double MpvOynatici::double_property(const char* name) const {
  double value = NAN;
  if (handle_ && mpv_->get_property(handle_, name, MPV_FORMAT_DOUBLE, &value) < 0) return NAN;
  return value;
}

bool MpvOynatici::flag_property(const char* name) const {
  int value = 0;
  if (handle_ && mpv_->get_property(handle_, name, MPV_FORMAT_FLAG, &value) < 0) return false;
  return value != 0;
}

double MpvOynatici::position() const { return loaded_ ? double_property("time-pos") : NAN; }
double MpvOynatici::duration() const { return loaded_ ? double_property("duration") : NAN; }

bool MpvOynatici::playing() const {
  return loaded_ && !flag_property("pause") && !flag_property("eof-reached");
}

bool MpvOynatici::ready_for_display() const { return loaded_ && drawn_; }

// Tells the ring once, at the first picture after loading; later frames return early. drawn_ is
// set before the call because the listener may ask ready_for_display at once.
void MpvOynatici::frame_drawn() {
  if (!loaded_ || drawn_) return;
  drawn_ = true;
  // The first picture changes what the page is told (goruntu_hazir).
  auto notify = notify_;
  if (notify.status_changed) notify.status_changed();
}

// None means the count is not known; 0 means that nothing was dropped.
std::optional<std::int64_t> MpvOynatici::dropped_frames() const {
  std::int64_t value = 0;
  if (!handle_ || !loaded_ ||
      mpv_->get_property(handle_, "frame-drop-count", MPV_FORMAT_INT64, &value) < 0)
    return std::nullopt;
  return value;
}

}  // namespace corvak::yerel_oynatici
