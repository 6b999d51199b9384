#include "makine/progress.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "makine/channel_state.h"
#include "makine/job_table.h"
#include "makine/machine_clock.h"
#include "makine/snapshot.h"

namespace corvak::makine {
namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(250);

// A report that came within the interval is held, not dropped: the newest one
// goes once the interval has passed, so the page never keeps a stale count
// when the sender goes quiet (one file done, then a long next file).
struct HeldProgress {
  std::weak_ptr<app::App> app;
  nlohmann::json payload;
  std::uint64_t seq = 0;
};

struct ProgressThrottle {
  std::string kind;
  std::uint64_t total = 0;
  std::optional<MonotonicClock::time_point> last;
  std::optional<HeldProgress> held;
};

// Never destroyed: the trailing thread may still wait on it while the process exits.
struct ThrottleHome {
  std::mutex mutex;
  std::condition_variable wake;
  ProgressThrottle state;
  bool thread_started = false;
  std::uint64_t next_seq = 0;
  // Sends go in the order the reports were taken: a held report the thread
  // took never goes after a newer one sent directly.
  std::mutex send_mutex;
  std::uint64_t sent_seq = 0;
};
ThrottleHome& throttle_home() {
  static auto* home = new ThrottleHome;
  return *home;
}

nlohmann::json progress_payload(const ProgressRecord& record) {
  nlohmann::json payload;
  payload["done"] = record.done;
  payload["total"] = record.total;
  payload["current"] = record.current;
  payload["phase"] = record.kind;
  return payload;
}

// Takes the held report when its interval has passed on the machine clock.
std::optional<HeldProgress> take_due(ProgressThrottle& th) {
  if (!th.held || (th.last && mono_now() - *th.last < kProgressInterval)) return std::nullopt;
  auto held = std::move(th.held);
  th.held.reset();
  th.last = mono_now();
  return held;
}

// The caller holds `send_mutex`.
void send_locked(const app::App& app, const nlohmann::json& payload, std::uint64_t seq) {
  auto& home = throttle_home();
  if (seq <= home.sent_seq) return;
  home.sent_seq = seq;
  app.emit("progress", payload);
}

void send_in_order(const app::App& app, const nlohmann::json& payload, std::uint64_t seq) {
  std::lock_guard lock(throttle_home().send_mutex);
  send_locked(app, payload, seq);
}

void send_held_locked(const std::optional<HeldProgress>& held) {
  if (!held) return;
  if (auto app = held->app.lock()) send_locked(*app, held->payload, held->seq);
}

// Sleeps (real time) until the held report is due, then sends it. Under a
// hand-moved clock nothing may be due yet; the report then waits for the next
// report or an explicit flush.
[[noreturn]] void run_trailing_sender() {
  auto& home = throttle_home();
  std::unique_lock lock(home.mutex);
  for (;;) {
    home.wake.wait(lock, [&] { return home.state.held.has_value(); });
    if (auto due = take_due(home.state)) {
      // The send lock is taken before the state is let go, so a flush that
      // finds nothing held waits for this send to be done.
      std::unique_lock send(home.send_mutex);
      lock.unlock();
      send_held_locked(due);
      send.unlock();
      lock.lock();
      continue;
    }
    const auto left = *home.state.last + kProgressInterval - mono_now();
    const auto wait =
        std::clamp(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(1),
                   std::chrono::milliseconds(kProgressInterval));
    if (home.wake.wait_for(lock, wait) == std::cv_status::timeout && home.state.held &&
        home.state.last && mono_now() - *home.state.last < kProgressInterval) {
      // A whole interval passed in real time but not on the machine clock (a
      // test clock): wait for the next report, a flush or a reset.
      home.wake.wait(lock);
    }
  }
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) {
  return s.find(p) != std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A download's identity among concurrent ones: its kind without the part
// suffix, and what it names as current.
std::string download_source(std::string_view kind, std::string_view current) {
  const auto colon = kind.find(':');
  std::string key(kind.substr(0, colon));
  key += '\n';
  key += current;
  return key;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> download_part(std::string_view kind) {
  const auto colon = kind.find(':');
  if (colon == std::string_view::npos) return {0, 0};
  const std::string_view rest = kind.substr(colon + 1);
  const auto slash = rest.rfind('/');
  if (slash == std::string_view::npos) return {0, 0};
  const auto index = parse_u32(rest.substr(0, slash));
  const auto count = parse_u32(rest.substr(slash + 1));
  if (!index || !count || *index < 1 || *index > *count) return {0, 0};
  return {*index, *count};
}

Guarded<std::map<std::string, ChannelReport, std::less<>>>& channel_reports() {
  static Guarded<std::map<std::string, ChannelReport, std::less<>>> reports;
  return reports;
}

void report_progress(ProgressRecord record) { report_progress(nullptr, std::move(record)); }

void report_progress(app::App* app, ProgressRecord record) {
  const std::string_view kind = record.kind;
  const bool is_download = contains(kind, "download");
  {
    const std::string_view name = is_download ? "indirme" : kind;
    if (auto state = machine_state().lock(); state && name != "offload") {
      for (const auto& row : (*state)->jobs) {
        if (row.streaming && row.has_step(name)) return;
      }
    }
  }
  advance_job_step(kind, record.done, record.total,
                   is_download ? download_source(kind, record.current) : "");

  std::shared_ptr<app::App> stored;
  if (!app) {
    stored = machine_app();
    app = stored.get();
  }
  if (!app) return;
  if (auto st = app->try_state(); st && st->stop_passes.load()) return;

  const bool running = record.done < record.total;
  if (auto c = channel_counters().lock()) {
    auto& counters = **c;
    bool touched = true;
    if (starts_with(kind, "visual") && !is_download) {
      counters.gorsel = CountBlock{record.done, record.total, running};
    } else if (starts_with(kind, "speech") && !is_download && !starts_with(kind, "speech_gate")) {
      counters.konusma = CountBlock{record.done, record.total, running};
    } else if (starts_with(kind, "ocr")) {
      counters.ocr = CountBlock{record.done, record.total, running};
    } else if (is_download) {
      if (kind == "sense_download") {
        touched = false;
      } else {
        std::string label = "model";
        if (starts_with(kind, "sense"))
          label = "sense";
        else if (starts_with(kind, "visual"))
          label = "visual";
        else if (starts_with(kind, "speech"))
          label = "speech";
        else if (starts_with(kind, "model_download") && starts_with(record.current, "plugin:"))
          label = record.current;
        const auto [index, count] = download_part(kind);
        counters.indirme = DownloadBlock{label, record.done, record.total, index, count, running};
      }
    } else if (kind == "thumbs") {
      counters.atlas = AtlasBlock{record.current, record.done, record.total, 0, running};
    } else {
      touched = false;
    }
    if (touched) counters.last_report = mono_now();
  }

  if (!is_download) {
    const char* channel = starts_with(kind, "visual")   ? "gorsel"
                          : starts_with(kind, "speech") ? "konusma"
                          : starts_with(kind, "ocr")    ? "ocr"
                                                        : nullptr;
    if (channel) {
      if (auto r = channel_reports().lock()) {
        (**r)[channel] = ChannelReport{record.current, record.kind, record.done, record.total};
      }
    }
  }

  const bool finished = record.total > 0 && record.done >= record.total;
  auto payload = progress_payload(record);
  // Only the stored application is held for later: a bare handle may be gone
  // by the time the interval has passed.
  std::weak_ptr<app::App> keep;
  if (stored) {
    keep = stored;
  } else if (auto machine = machine_app(); machine && machine.get() == app) {
    keep = machine;
  }
  std::uint64_t seq = 0;
  {
    auto& home = throttle_home();
    std::lock_guard lock(home.mutex);
    auto& th = home.state;
    const auto now = mono_now();
    const bool emit = !th.last || finished || th.kind != kind || th.total != record.total ||
                      now - *th.last >= kProgressInterval;
    if (!emit) {
      if (keep.expired()) return;
      th.held = HeldProgress{std::move(keep), std::move(payload), ++home.next_seq};
      if (!home.thread_started) {
        std::thread(run_trailing_sender).detach();
        home.thread_started = true;
      }
      home.wake.notify_all();
      return;
    }
    th.kind = record.kind;
    th.total = record.total;
    th.last = now;
    th.held.reset();
    seq = ++home.next_seq;
  }
  send_in_order(*app, payload, seq);
}

void flush_held_progress() {
  auto& home = throttle_home();
  std::optional<HeldProgress> due;
  {
    std::lock_guard lock(home.mutex);
    due = take_due(home.state);
  }
  std::lock_guard send(home.send_mutex);
  send_held_locked(due);
}

void reset_progress_routing() {
  {
    auto& home = throttle_home();
    std::lock_guard lock(home.mutex);
    home.state = ProgressThrottle{};
    home.wake.notify_all();
  }
  if (auto r = channel_reports().lock()) (*r)->clear();
  if (auto c = channel_counters().lock()) **c = ChannelCounters{};
}

}  // namespace corvak::makine
