/*
 * Keeps one child process behind the engine handle and exchanges JSON lines with it over pipes. A
 * request first secures either a running engine or a slot ticket, then works under the handle's
 * lock: it restarts the engine if the brake asks for it, writes its line and reads the answer,
 * with one retry on a fresh process. The ticket travels into the process record and comes back
 * when that process ends, so a restart keeps its slot. Stopping goes through the lock when it can
 * be had, and otherwise through a quit mark and the published pid.
 */
#include "makine/image_engine.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/threads.h"
#include "makine/engine_environment.h"
#include "makine/machine_clock.h"
#include "makine/models.h"
#include "makine/thread_stop.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "surec/programs.h"

namespace corvak::makine {
namespace {

using namespace std::chrono_literals;

// The long limit covers the start and the first successful request of each sort, the short one the
// requests after that.
constexpr std::uint64_t kColdLimitS = 120;
constexpr std::uint64_t kWarmLimitS = 30;
constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kStderrLineChars = 600;

std::atomic<bool> g_repair_started{false};

struct SpawnGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool start_in_progress = false;
};
SpawnGate& spawn_gate() {
  static SpawnGate g;
  return g;
}

// The last pressure reading and the moment it was first seen, shared by all callers of
// engine_brake_state.
struct BrakeRecord {
  std::mutex mutex;
  std::optional<bool> pressure;
  MonotonicClock::time_point since{};
};
BrakeRecord& brake_record() {
  static BrakeRecord r;
  return r;
}

EngineEnvironmentSlot g_env;

ImageEngineEnvironment environment() { return g_env.current(); }

}  // namespace

std::optional<std::string> image_engine_program() { return environment().program(); }

namespace {

// When the child's state cannot be read it counts as still running and is killed.
void kill_unless_ended(ChildProcess& child) {
  auto ended = child.has_ended();
  if (!ended || !*ended) child.kill();
}

// Kills and reaps; the record (pipes, buffer) goes with it, the ticket is
// handed back to the caller.
HeavyTicket end_engine(EngineProcess engine, bool quit_line) {
  // The quit line is a courtesy whose failure is ignored, since the kill follows directly and the
  // wait then reaps the child.
  if (quit_line && engine.child.stdin_fd() >= 0)
    (void)write_all_to_pipe(engine.child.stdin_fd(), "{\"op\":\"quit\"}\n");
  kill_unless_ended(engine.child);
  (void)engine.child.wait();
  // Zero tells stop_image_engine that there is no process to signal.
  image_engine_handle().pid.store(0);
  return std::move(engine.ticket);
}

std::string trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Everything the engine says on its error stream goes to the log.
void start_stderr_logger(int fd) {
  if (fd < 0) return;
  // The thread owns the descriptor and ends when the stream does. It has to keep reading for as
  // long as the engine lives, because a full pipe would block the engine in its own error output.
  std::thread([fd] {
    std::string pending;
    char buf[kReadChunk];
    auto flush_line = [](std::string_view line) {
      const std::string text = trim(line);
      if (!text.empty())
        write_log_line(kLogError,
                       "çıkarım: " + first_characters(utf8_lossy(text), kStderrLineChars));
    };
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        flush_line(std::string_view(pending).substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
    // The stream may end without a newline, and the rest is then logged as a line of its own.
    flush_line(pending);
    ::close(fd);
  }).detach();
}

// Only a boolean true counts: {"ok":1}, a missing key and a discarded parse are all refused.
bool is_ok_object(const nlohmann::json& j) {
  if (!j.is_object()) return false;
  auto it = j.find("ok");
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Starts the engine with the request's ticket; none when it cannot be had
// (the ticket is then given back by dropping it).
std::optional<EngineProcess> start_image_engine(HeavyTicket ticket) {
  const ImageEngineEnvironment env = environment();
  const auto program = env.program();
  if (!program) return std::nullopt;
  if (!visual_model_ready()) return std::nullopt;
  const bool braked = env.power_pressure();
  Command command = low_priority_command(*program, braked);
  command.arg(visual_model_dir().string());
  auto child = ChildProcess::spawn(command, SpawnOptions{Stdio::Pipe, Stdio::Pipe, Stdio::Pipe});
  if (!child) return std::nullopt;
  // Published before the wait for the ready line, so that an exit can also cut a slow start short.
  image_engine_handle().pid.store(static_cast<std::uint32_t>(child->pid()));
  start_stderr_logger(child->release_stderr());
  EngineProcess engine{
      .child = std::move(*child), .ticket = std::move(ticket), .pending_output = {}};
  engine.braked = braked;

  // The engine must announce itself with one line before it gets requests. On failure the ticket
  // returned by end_engine is dropped at once, which frees the slot.
  auto ready = read_line_within_limit(engine, kColdLimitS);
  if (!ready) {
    (void)end_engine(std::move(engine), false);
    return std::nullopt;
  }
  const auto parsed = nlohmann::json::parse(trim(*ready), nullptr, false);
  if (!is_ok_object(parsed)) {
    write_log_line(kLogError, "çıkarım süreci hazır değil — model yüklenemedi");
    (void)end_engine(std::move(engine), false);
    // A model that does not load may be damaged: check it through once per
    // run, so a model that is merely unsupported is not hashed again and again.
    if (!g_repair_started.exchange(true)) {
      auto started =
          app::spawn_detached("model-onarim", [] { verify_visual_model(ModelCheck::Deep); });
      if (!started)
        write_log_line(kLogWarning, fill_in("model-onarim başlatılamadı: {}", started.error()));
    }
    return std::nullopt;
  }
  return engine;
}

// One thread's turn at starting the engine. The destructor passes the turn on, so every early
// return of a request lets the next starter in.
class GateTurn {
 public:
  ~GateTurn() { clear(); }
  bool held() const { return held_; }
  // True when this thread became the starter; false after a wait step.
  bool take() {
    auto& g = spawn_gate();
    std::unique_lock l(g.mutex);
    if (g.start_in_progress) {
      // Waits once and reports false instead of looping, so the caller can ask its stop test and
      // look for a finished engine between steps.
      g.cv.wait_for(l, 200ms);
      return false;
    }
    g.start_in_progress = true;
    held_ = true;
    return true;
  }
  void clear() {
    if (!held_) return;
    held_ = false;
    auto& g = spawn_gate();
    {
      std::lock_guard l(g.mutex);
      g.start_in_progress = false;
    }
    g.cv.notify_all();
  }

 private:
  bool held_ = false;
};

}  // namespace

std::optional<std::string> read_line_within_limit(EngineProcess& engine, std::uint64_t seconds) {
  const auto deadline = mono_now() + std::chrono::seconds(seconds);
  const int fd = engine.child.stdout_fd();
  std::string& pending = engine.pending_output;
  for (;;) {
    // Buffered output is looked at before the deadline and the descriptor, so a line that has
    // already arrived is returned even when time is up. Bytes after the newline stay in the record
    // for the next call.
    if (const auto nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      return line;
    }
    const auto now = mono_now();
    if (fd < 0) return std::nullopt;
    if (now >= deadline) break;
    // Short steps, so that the deadline follows the machine's clock.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // Between 1 and 50 ms: with 20 ms left the poll waits 20, with 30 s left it waits 50 and looks
    // at the clock again.
    const int step = static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, 50));
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, step);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::nullopt;
    if (ready == 0) continue;
    char buf[kReadChunk];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The end of the output: a last unterminated line still counts.
      if (pending.empty()) return std::nullopt;
      // This line comes back without its newline, so callers trim before parsing and must not
      // count on one.
      return std::exchange(pending, {});
    }
    pending.append(buf, static_cast<std::size_t>(n));
  }
  write_log_line(kLogError,
                 fill_in("çıkarım süreci {} saniyede cevap vermedi — kapatılıyor", seconds));
  // Only kills; the record still belongs to the caller, which reaps the child through end_engine.
  kill_unless_ended(engine.child);
  return std::nullopt;
}

// The time is counted from the first call that sees the new reading. For an engine started
// unbraked, pressure first seen at second 0 gives false at second 29 and true at second 30; a flip
// in between starts the count again.
bool engine_brake_state(bool braked) {
  const bool pressure = environment().power_pressure();
  std::uint64_t held = 0;
  {
    auto& r = brake_record();
    std::lock_guard l(r.mutex);
    const auto now = mono_now();
    if (!r.pressure || *r.pressure != pressure) {
      r.pressure = pressure;
      r.since = now;
    } else if (now > r.since) {
      held = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(now - r.since).count());
    }
  }
  return pressure != braked && held >= (pressure ? 30u : 3u);
}

std::optional<nlohmann::json> image_engine_request(nlohmann::json request) {
  EngineHandle& h = image_engine_handle();
  h.last_use = wall_ms();
  // Declared before the ticket and the lock and therefore destroyed after them: a starter passes
  // the gate on only once its engine is in the handle or its attempt is over.
  GateTurn gate;
  std::optional<HeavyTicket> ticket;
  std::unique_lock<std::mutex> lock;

  // Getting the engine: a waiter on another thread's start uses no attempt.
  for (int attempts = 0;;) {
    bool take_lock = false;
    {
      std::unique_lock probe(h.mutex, std::try_to_lock);
      // A busy handle means that another thread is at work on it, so this request simply waits for
      // the lock and needs no slot of its own.
      take_lock = !probe.owns_lock() || (!h.poisoned && h.process);
    }
    if (!take_lock) {
      if (thread_stop_check()) return std::nullopt;
      if (!gate.take()) continue;
      // Looked at again after winning the gate, since the previous starter may have put an engine
      // in place meanwhile. In that case the turn is given back and no slot is asked for.
      std::unique_lock probe(h.mutex, std::try_to_lock);
      if (!probe.owns_lock() || (!h.poisoned && h.process)) {
        probe = {};
        gate.clear();
      } else {
        probe.unlock();
        // The slot is taken before the engine lock, never while holding it.
        auto granted = acquire_heavy_slot(HeavyKind::Gorsel, [] { return thread_stop_check(); });
        if (!granted) return std::nullopt;
        ticket.emplace(*granted);
      }
    }
    lock = std::unique_lock(h.mutex);
    if (h.poisoned) return std::nullopt;
    // The engine seen by the probe was gone by the time the lock was had, and starting one needs a
    // ticket. The round is repeated, and the fourth such miss gives up.
    if (!h.process && !ticket) {
      lock.unlock();
      if (++attempts >= 4) return std::nullopt;
      continue;
    }
    break;
  }

  if (h.process && engine_brake_state(h.process->braked)) {
    write_log_line(kLogInfo, fill_in("çıkarım motoru yeniden doğuyor: {}",
                                     h.process->braked ? "Corvak öne geldi — frenden çıkıyor"
                                                       : "Corvak arkada — frene giriyor"));
    EngineProcess old = std::move(*h.process);
    h.process.reset();
    // The old engine's slot is carried over to its successor, so the restart does not queue for a
    // slot while holding the handle's lock.
    ticket = end_engine(std::move(old), true);
  }

  const bool image = request.is_object() && request.value("op", nlohmann::json()) == "image";
  // Line breaks inside strings are escaped by the dump, so the added newline is the only one and
  // marks the end of the message. Invalid UTF-8 is replaced instead of throwing.
  const std::string line =
      request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::optional<nlohmann::json> result;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A quit mark set during the first attempt forbids a second start.
    if (attempt == 1 && image_engine_handle().quit_requested.load()) break;
    if (!h.process) {
      if (!ticket) break;
      auto started = start_image_engine(std::move(*ticket));
      ticket.reset();
      if (!started) break;
      h.process = std::move(*started);
    }
    EngineProcess& engine = *h.process;
    // Images and other requests warm up separately, so the first text after many images still gets
    // the long limit.
    const bool warm = image ? engine.warm_image : engine.warm_other;
    std::optional<nlohmann::json> reply;
    if (write_all_to_pipe(engine.child.stdin_fd(), line)) {
      if (auto text = read_line_within_limit(engine, warm ? kWarmLimitS : kColdLimitS)) {
        auto parsed = nlohmann::json::parse(trim(*text), nullptr, false);
        // Any valid JSON is a reply, {"ok":false} included: it goes to the caller without a
        // restart and only leaves the engine cold.
        if (!parsed.is_discarded()) reply = std::move(parsed);
      }
    }
    if (reply) {
      if (is_ok_object(*reply)) (image ? engine.warm_image : engine.warm_other) = true;
      result = std::move(reply);
      break;
    }
    // An engine that did not answer is not kept, because its late line would be read as the answer
    // to the next request.
    EngineProcess failed = std::move(*h.process);
    h.process.reset();
    ticket = end_engine(std::move(failed), false);
  }

  // Gives back a ticket that no engine took over, as after two failed attempts or when an engine
  // had appeared in the meantime.
  ticket.reset();
  // The exchange clears the mark even when no process is left to quit.
  if (image_engine_handle().quit_requested.exchange(false) && h.process) {
    std::optional<EngineProcess> quitting = std::move(h.process);
    h.process.reset();
    quit_engine_process(std::move(quitting));
  }
  h.last_use = wall_ms();
  lock.unlock();
  return result;
}

bool image_engine_running() {
  EngineHandle& h = image_engine_handle();
  std::lock_guard l(h.mutex);
  return !h.poisoned && h.process.has_value();
}

void stop_image_engine(bool kill) {
  EngineHandle& h = image_engine_handle();
  h.last_use = 0;
  // Eleven tries with ten sleeps of 5 ms between them, so about 50 ms before the engine counts as
  // busy.
  for (int tries = 0; tries < 11; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(5ms);
    std::unique_lock l(h.mutex, std::try_to_lock);
    if (!l.owns_lock()) continue;
    if (h.poisoned) return;
    h.quit_requested.store(false, std::memory_order_release);
    std::optional<EngineProcess> process = std::move(h.process);
    // A moved-from optional still counts as filled, and without the reset the handle would seem to
    // hold an engine.
    h.process.reset();
    quit_engine_process(std::move(process));
    return;
  }
  // A request holds the engine (up to two minutes): it quits the engine when
  // it ends and starts no new one. Only the exit cuts its wait short.
  h.quit_requested.store(true, std::memory_order_release);
  // The mark is set before the kill, so the request whose read breaks off finds it and starts no
  // new engine. Pid 0 is left out because kill would then signal the whole process group.
  if (const std::uint32_t pid = h.pid.load(std::memory_order_acquire); kill && pid >= 1)
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void request_image_engine_quit() { image_engine_handle().quit_requested.store(true); }
bool image_engine_quit_requested() { return image_engine_handle().quit_requested.load(); }

void set_image_engine_environment(ImageEngineEnvironment env) { g_env.set(std::move(env)); }

void reset_image_engine_for_tests() {
  EngineHandle& h = image_engine_handle();
  {
    std::lock_guard l(h.mutex);
    if (h.process) {
      std::optional<EngineProcess> p = std::move(h.process);
      h.process.reset();
      quit_engine_process(std::move(p));
    }
    h.last_use = 0;
    h.last_search_use = 0;
  }
  set_image_engine_environment({});
  {
    auto& r = brake_record();
    std::lock_guard l(r.mutex);
    // Clearing the reading is enough: the next call treats an empty one as a change and sets the
    // time anew.
    r.pressure.reset();
  }
  image_engine_handle().quit_requested = false;
  g_repair_started = false;
}

}  // namespace corvak::makine
