/*
 * Closes the image engine, the text reader and the text engine when they sit idle or are told to
 * stop, and wakes sleeping analysis workers. The first two live in process-wide handles and share
 * `close_handle`, which takes the process out under the handle's mutex. The text engine is reached
 * through registered callbacks; while none are set, its operations do nothing. Worker wake-ups run
 * apart from the engines, on a counter that each thread compares with the value it last saw.
 */
#include "makine/engines.h"

#include <csignal>
#include <string>
#include <thread>
#include <utility>

#include "makine/gate_readings.h"
#include "makine/machine_clock.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::makine {
namespace {

// Whole seconds since the stamp; 0 when the stamp is in the future.
std::uint64_t idle_seconds(std::uint64_t last_use) {
  const std::uint64_t now = wall_ms();
  return now > last_use ? (now - last_use) / 1000 : 0;
}

// A stamp of 0 means no recorded use and never counts as young; with a limit of 0 no engine is
// young.
bool too_young(const EngineHandle& h, std::uint64_t limit_s) {
  const std::uint64_t last = h.last_use.load();
  return last != 0 && idle_seconds(last) < limit_s;
}

bool close_handle(EngineHandle& h, std::uint64_t limit_s, bool quit_line,
                  std::string_view log_line) {
  if (too_young(h, limit_s)) return false;
  // Only tries the lock, so an engine in use is left running instead of being waited for.
  std::unique_lock l(h.mutex, std::try_to_lock);
  if (!l.owns_lock() || h.poisoned || !h.process) return false;
  std::optional<EngineProcess> process = std::move(h.process);
  // A moved-from optional still holds a value; the reset is what makes the handle read as not
  // running.
  h.process.reset();
  if (quit_line)
    quit_engine_process(std::move(process));
  else
    kill_engine_process(std::move(process));
  write_log_line(kLogInfo, log_line);
  return true;
}

struct TextControlSlot {
  std::mutex mutex;
  TextEngineControl control;
};
// Function-local: the engine may give its control from any static start.
TextControlSlot& text_control_slot() {
  static TextControlSlot s;
  return s;
}

// Returns a copy, so the callbacks run without the slot's mutex held and may themselves replace
// the control.
TextEngineControl text_control() {
  auto& s = text_control_slot();
  std::lock_guard lock(s.mutex);
  return s.control;
}

std::uint64_t text_engine_last_use() {
  const auto c = text_control();
  return c.last_use ? c.last_use() : 0;
}

std::uint64_t text_engine_last_query() {
  const auto c = text_control();
  return c.last_query ? c.last_query() : 0;
}

struct WorkerWake {
  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t generation = 0;
};
WorkerWake& worker_wake() {
  static WorkerWake w;
  return w;
}

}  // namespace

void set_text_engine_control(TextEngineControl control) {
  auto& s = text_control_slot();
  std::lock_guard lock(s.mutex);
  s.control = std::move(control);
}

EngineHandle& image_engine_handle() {
  static EngineHandle h;
  return h;
}
EngineHandle& text_reader_handle() {
  static EngineHandle h;
  return h;
}

void quit_engine_process(std::optional<EngineProcess> process) {
  if (process) {
    if (process->child.stdin_fd() >= 0)
      (void)write_all_to_pipe(process->child.stdin_fd(), "{\"op\":\"quit\"}\n");
    auto ended = process->child.has_ended();
    // A state that can't be read counts as still running: the child is killed first, so the wait
    // doesn't hang on a live process.
    if (!ended || !*ended) process->child.kill();
    (void)process->child.wait();
    process.reset();
  }
  image_engine_handle().pid.store(0);
}

void kill_engine_process(std::optional<EngineProcess> process) {
  if (process) {
    auto ended = process->child.has_ended();
    if (!ended || !*ended) process->child.kill();
    (void)process->child.wait();
    process.reset();
  }
  // Cleared even when no process was passed, and always on the text reader's handle, so only that
  // engine's process belongs here.
  text_reader_handle().pid.store(0);
}

bool close_idle_image_engine(std::uint64_t limit_s) {
  return close_handle(image_engine_handle(), limit_s, true,
                      "görüntü motoru boştaydı, ağır yuvaya yer açmak için kapatıldı");
}

bool close_idle_text_reader(std::uint64_t limit_s) {
  return close_handle(text_reader_handle(), limit_s, false,
                      "yazı okuyucu boştaydı, ağır yuvaya yer açmak için kapatıldı");
}

bool close_idle_text_engine(std::uint64_t limit_s) {
  const auto c = text_control();
  return c.close_idle && c.close_idle(limit_s);
}

void stop_analysis_engines(bool kill_in_flight) {
  if (const auto c = text_control(); c.stop) c.stop(kill_in_flight);
  (void)close_idle_text_engine(0);
}

// Kinds without an engine to close give false, the same answer as an engine that could not be
// closed.
bool close_idle_engine_of_kind(HeavyKind kind, std::uint64_t limit_s) {
  switch (kind) {
    case HeavyKind::Gorsel:
      return close_idle_image_engine(limit_s);
    case HeavyKind::Metin:
      return close_idle_text_engine(limit_s);
    case HeavyKind::Yazi:
      return close_idle_text_reader(limit_s);
    default:
      return false;
  }
}

void close_idle_engines() {
  std::vector<std::string_view> closed;
  // A search keeps the image engine for 60 s: one stamped at 100,000 ms holds it until the clock
  // reads 160,000 ms.
  auto searched_recently = [](const EngineHandle& h) {
    const std::uint64_t last = h.last_search_use.load();
    return last != 0 && wall_ms() < last + 60'000;
  };
  EngineHandle& image = image_engine_handle();
  // A non-zero `round_users` keeps the engine open even while its mutex happens to be free.
  if (!searched_recently(image) && image.round_users.load() == 0 && close_idle_image_engine(0)) {
    // With the stamp at 0, `reap_idle_engines` passes the engine over until a new use is stamped.
    image.last_use = 0;
    image.last_search_use = 0;
    closed.push_back("görüntü motoru");
  }
  if (close_idle_text_reader(0)) {
    text_reader_handle().last_use = 0;
    closed.push_back("yazı okuyucu");
  }
  // Closing the text engine clears both its stamps.
  const std::uint64_t last_query = text_engine_last_query();
  const bool queried_recently = last_query != 0 && wall_ms() < last_query + 60'000;
  if (!queried_recently && close_idle_text_engine(0)) closed.push_back("metin motoru");
  for (auto name : closed)
    write_log_line(kLogInfo, corvak::fill_in("{}: kuyruk bitti, hemen kapatıldı", name));
}

std::vector<std::string_view> reap_idle_engines() {
  std::vector<std::string_view> closed;
  auto idle_for = [](const EngineHandle& h, std::uint64_t limit_s) {
    const std::uint64_t last = h.last_use.load();
    return last != 0 && idle_seconds(last) >= limit_s;
  };
  // A search stamp stretches the allowed idle time until it is cleared: after 30 idle seconds an
  // engine without one is due, an engine with one stays.
  auto limit_of = [](const EngineHandle& h) -> std::uint64_t {
    return h.last_search_use.load() != 0 ? 60 : 20;
  };
  EngineHandle& image = image_engine_handle();
  // The idle time is already checked here, so the closer gets a limit of 0.
  if (idle_for(image, limit_of(image)) && image.round_users.load() == 0 &&
      close_idle_image_engine(0)) {
    image.last_use = 0;
    image.last_search_use = 0;
    closed.push_back("görüntü motoru");
  }
  EngineHandle& reader = text_reader_handle();
  if (idle_for(reader, 20) && close_idle_text_reader(0)) {
    reader.last_use = 0;
    closed.push_back("yazı okuyucu");
  }
  const std::uint64_t text_limit = text_engine_last_query() != 0 ? 60 : 20;
  // The limit goes to the text engine's own callback, which decides whether it has been idle long
  // enough.
  if (text_engine_last_use() != 0 && close_idle_text_engine(text_limit))
    closed.push_back("metin motoru");
  for (auto name : closed)
    write_log_line(kLogInfo, corvak::fill_in("{} boşta kaldı, kapatıldı", name));
  return closed;
}

// Never returns, so it needs a thread of its own. Looking every 15 s, it may find an engine with a
// 20 s limit only after some 35 idle seconds.
void run_idle_engine_reaper() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(15));
    (void)reap_idle_engines();
  }
}

void shut_text_reader(bool kill_if_busy) {
  EngineHandle& h = text_reader_handle();
  h.last_use = 0;
  // Eleven tries with ten pauses of 5 ms give the current holder about 50 ms to let go.
  for (int tries = 0; tries < 11; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::unique_lock l(h.mutex, std::try_to_lock);
    if (!l.owns_lock()) continue;
    if (h.poisoned) return;
    h.quit_requested = false;
    std::optional<EngineProcess> process = std::move(h.process);
    h.process.reset();
    kill_engine_process(std::move(process));
    return;
  }
  // The lock never came free, so the process object can't be taken; the flag leaves the request
  // with the handle, and the pid is read without the lock. A pid of 0 must not be signalled, since
  // kill(0) would reach the caller's whole process group.
  h.quit_requested = true;
  if (const std::uint32_t pid = h.pid.load(); kill_if_busy && pid >= 1)
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void wake_analysis_workers() {
  auto& w = worker_wake();
  {
    // Raised under the mutex, so a worker between its check and its wait can't miss the
    // notification.
    std::lock_guard l(w.mutex);
    ++w.generation;
  }
  w.cv.notify_all();
}

namespace {
// The wake-up generation this thread last saw: a wake-up that came while the
// thread was busy ends its next sleep at once.
thread_local std::uint64_t t_seen_generation = 0;
}  // namespace

// Only looks: the wake-up stays pending, and this thread's next `sleep_unless_woken` still returns
// at once.
bool worker_woken_since_last_look() {
  auto& w = worker_wake();
  std::lock_guard l(w.mutex);
  return w.generation != t_seen_generation;
}

bool sleep_unless_woken(std::chrono::milliseconds duration) {
  auto& w = worker_wake();
  std::unique_lock l(w.mutex);
  // Several missed wake-ups count as one: with 3 seen and the counter at 5, this call returns true
  // at once, stores 5, and the next call sleeps. A new thread starts from 0, so any earlier
  // wake-up ends its first sleep.
  if (w.generation != t_seen_generation) {
    t_seen_generation = w.generation;
    return true;
  }
  // The condition sends a spurious wake-up back to sleep; false means the full duration passed.
  const bool woken = w.cv.wait_for(l, duration, [&] { return w.generation != t_seen_generation; });
  t_seen_generation = w.generation;
  return woken;
}

}  // namespace corvak::makine
