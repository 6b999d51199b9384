/*
 * Gets text vectors from a child process, sending one JSON line per text and reading one back over
 * non-blocking pipes. A process-wide slot holds at most one idle engine: a request marks the slot
 * busy, takes the engine or starts one, and hands it back through release_text_engine, which keeps
 * or closes it. The slot's generation number ties these together: raising it cancels requests that
 * began earlier and stops their engine from being kept. Waits on pipes and on the slot go in short
 * steps, with check_engine_request between them.
 */
#include "metin_motoru/metin_motoru.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "makine/engines.h"
#include "makine/machine_clock.h"
#include "makine/models.h"
#include "makine/thread_stop.h"
#include "makine/vectors.h"
#include "platform/pipe_write.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/try.h"
#include "surec/programs.h"

namespace corvak::metin_motoru {
namespace {

using namespace std::chrono_literals;
using Clock = MonotonicClock::time_point;

// The request limit covers waiting for the slot, starting the engine and its ready line. Each text
// then gets its own limit, so ten texts of 20 s each may pass although they add up to 200 s.
constexpr auto kRequestLimit = 120s;
constexpr auto kTextLimit = 30s;
constexpr int kPollStepMs = 20;
constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kStderrChunk = 4096;
constexpr std::size_t kStderrChars = 600;
constexpr int kStderrLines = 8;
constexpr double kLeastNorm = 1.1920928955078125e-7;  // 2^-23

makine::EngineEnvironmentSlot g_env;

TextEngineEnvironment environment() { return g_env.current(); }

// Setting the descriptor to -1 makes a second call do nothing, which matters because a number
// closed twice may by then belong to another file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::expected<void, std::string> set_nonblocking(int fd) {
  // The present flags are read first so that setting O_NONBLOCK does not wipe the others.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    return std::unexpected(errno_text(errno));
  return {};
}

// Waits up to one poll step for the descriptor; the caller re-checks the
// request afterwards, so a deadline or a cancel is seen within 20 ms.
void wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  (void)::poll(&p, 1, kPollStepMs);
}

// Only a JSON true counts; a missing key, 1 or "true" gives false. The type is tested first
// because get<bool> throws on another type.
bool is_true(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Returns an empty string for a good vector, otherwise the reason it is refused.
std::string check_text(const Vector& v) {
  // The checks of a stored text vector, in their order.
  if (v.empty()) return "boş vektör";
  for (float x : v) {
    if (!std::isfinite(x)) return "sonlu olmayan eleman";
  }
  if (v.size() != kTextVectorLength)
    return corvak::fill_in("boyut {}, beklenen {}", v.size(), kTextVectorLength);
  // Summed in double because a float square can overflow: 1e20 squared is 1e40, beyond the float
  // range.
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  const double norm = std::sqrt(sum);
  if (!std::isfinite(norm) || !(norm > kLeastNorm)) return "sıfır norm";
  return {};
}

// One text's exchange: the request line out, the answer in, the vector
// checked and made a unit vector.
runtime::Expected<Vector> exchange_text(TextEngine& engine, std::string_view op,
                                        const std::string& text, const CancelTest& cancel,
                                        std::uint64_t generation) {
  const Clock deadline = makine::mono_now() + kTextLimit;
  CORVAK_TRY(check_engine_request(deadline, cancel, generation));
  nlohmann::ordered_json request;
  request["op"] = op;
  request["text"] = text;
  // The replace handler swaps invalid UTF-8 for a replacement character where dump would otherwise
  // throw. Line breaks inside the text are escaped, so the request stays on one line and the
  // newline added below is its only end mark.
  std::string line = request.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  line += '\n';
  CORVAK_TRY(write_engine_line(engine, line, deadline, cancel, generation));
  auto answer = read_engine_line(engine, deadline, cancel, generation);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->is_object() || !is_true(*answer, "ok"))
    return std::unexpected("metin motoru: çıkarım başarısız");
  auto vec = answer->find("vec");
  if (vec == answer->end() || !vec->is_array())
    return std::unexpected("metin motoru: vektör eksik");
  auto parsed = makine::parse_vector(*vec, kTextVectorLength);
  if (!parsed) return std::unexpected("metin motoru: " + parsed.error());
  Vector v = std::move(*parsed);
  float sum = 0;
  for (float x : v) sum += x * x;
  const float norm = std::sqrt(sum);
  // Scales to length one: 3 and 4 have norm 5 and become 0.6 and 0.8. A vector of zeros skips the
  // division and is then refused by check_text, which runs on the scaled values.
  if (norm > static_cast<float>(kLeastNorm)) {
    for (float& x : v) x /= norm;
  }
  if (auto bad = check_text(v); !bad.empty()) return std::unexpected("metin motoru: " + bad);
  return v;
}

// Starts an engine for a request that found the slot empty.
runtime::Expected<TextEngine> start_for_request(Clock deadline, const CancelTest& cancel,
                                                std::uint64_t generation) {
  if (!makine::text_model_files_present())
    return std::unexpected("metin motoru: model dosyaları eksik");
  const TextEngineEnvironment env = environment();
  const auto program = env.program();
  if (!program) return std::unexpected("metin motoru: corvak-embedder bulunamadı");
  // The test passed in is true once the request should give up, so a wait for the heavy slot ends
  // with a cancel or the deadline.
  auto ticket = makine::acquire_heavy_slot(makine::HeavyKind::Metin, [&] {
    return !check_engine_request(deadline, cancel, generation).has_value();
  });
  if (!ticket) return std::unexpected(runtime::Error::cancelled(std::string(kCancelled)));
  makine::HeavyTicket held(*ticket);
  Command command = low_priority_command(*program, env.power_pressure());
  command.arg("--e5").arg(makine::text_model_dir().string());
  // The wait for the slot may have been long, so the request is checked once more before a process
  // is started for it.
  CORVAK_TRY(check_engine_request(deadline, cancel, generation));
  return start_text_engine(command, std::move(held));
}

}  // namespace

// ---- the child and the engine ---------------------------------------------

void kill_engine_child(EngineChild& c) {
  // The reaped test, the kill and the wait stay under one lock. Otherwise another thread could
  // reap the child in between, and the signal could hit a process that got the same pid. A later
  // call finds the child reaped and sends nothing.
  std::lock_guard l(c.mutex);
  if (!c.child.reaped()) c.child.kill();
  (void)c.child.wait();
}

TextEngine::TextEngine(SharedEngineChild child, int stdin_fd, int stdout_fd,
                       std::shared_ptr<std::atomic<bool>> stderr_stop, std::thread stderr_reader,
                       makine::HeavyTicket ticket)
    : child_(std::move(child)),
      stdin_fd_(stdin_fd),
      stdout_fd_(stdout_fd),
      stderr_stop_(std::move(stderr_stop)),
      stderr_reader_(std::move(stderr_reader)),
      ticket_(std::move(ticket)) {}

// The source is left with -1 descriptors, no child and no joinable thread, so its destructor has
// nothing to close.
TextEngine::TextEngine(TextEngine&& o) noexcept
    : child_(std::move(o.child_)),
      stdin_fd_(std::exchange(o.stdin_fd_, -1)),
      stdout_fd_(std::exchange(o.stdout_fd_, -1)),
      buffer_(std::move(o.buffer_)),
      stderr_stop_(std::move(o.stderr_stop_)),
      stderr_reader_(std::move(o.stderr_reader_)),
      ticket_(std::move(o.ticket_)) {}

TextEngine& TextEngine::operator=(TextEngine&& o) noexcept {
  if (this != &o) {
    // The engine held so far must end first: assigning over a thread that is still joinable
    // terminates the program, and its descriptors would leak.
    close();
    child_ = std::move(o.child_);
    stdin_fd_ = std::exchange(o.stdin_fd_, -1);
    stdout_fd_ = std::exchange(o.stdout_fd_, -1);
    buffer_ = std::move(o.buffer_);
    stderr_stop_ = std::move(o.stderr_stop_);
    stderr_reader_ = std::move(o.stderr_reader_);
    ticket_ = std::move(o.ticket_);
  }
  return *this;
}

TextEngine::~TextEngine() { close(); }

pid_t TextEngine::pid() const { return child_ ? child_->child.pid() : -1; }

void TextEngine::close() {
  // The kill comes before the join so that the stderr reader meets the end of its pipe; the stop
  // flag covers the case where the pipe stays open, within one poll step. The heavy ticket is
  // given up last, after the child has been waited for, so the slot is not free while the process
  // still exists. Calling close again is harmless because each member is left empty.
  if (child_) kill_engine_child(*child_);
  if (stderr_stop_) stderr_stop_->store(true);
  if (stderr_reader_.joinable()) stderr_reader_.join();
  if (child_) kill_engine_child(*child_);
  child_.reset();
  close_fd(stdin_fd_);
  buffer_.clear();
  close_fd(stdout_fd_);
  ticket_.reset();
}

void close_text_engine(TextEngine engine) { engine.close(); }

makine::TextEngineControl text_engine_control() {
  makine::TextEngineControl control;
  control.close_idle = [](std::uint64_t limit_s) {
    auto taken = take_idle_text_engine(limit_s);
    if (!taken) return false;
    // The take left the slot marked busy, and this call clears the mark and wakes waiting requests
    // once the engine is closed.
    release_text_engine(std::move(taken->engine), false, taken->generation);
    return true;
  };
  control.stop = [](bool kill_in_flight) {
    // The generation goes up before the kill, so a request whose pipe then breaks finds the number
    // changed and reports a cancel, not an engine failure.
    raise_text_engine_generation();
    if (kill_in_flight) kill_in_flight_text_engine();
  };
  control.last_use = [] { return text_engine_slot().last_use.load(); };
  control.last_query = [] { return text_engine_slot().last_query.load(); };
  return control;
}

TextEngineSlot& text_engine_slot() {
  static TextEngineSlot slot;
  return slot;
}

// ---- the request ------------------------------------------------------------

runtime::Expected<void> check_engine_request(Clock deadline, const CancelTest& cancel,
                                             std::uint64_t generation) {
  // Cancel reasons come before the deadline, so a request that is both cancelled and late counts
  // as cancelled.
  if ((cancel && cancel()) || makine::thread_stop_check() ||
      text_engine_slot().generation.load() != generation)
    return std::unexpected(runtime::Error::cancelled(std::string(kCancelled)));
  if (makine::mono_now() >= deadline) return std::unexpected("metin motoru: zaman aşımı");
  return {};
}

runtime::Expected<nlohmann::json> read_engine_line(TextEngine& engine, Clock deadline,
                                                   const CancelTest& cancel,
                                                   std::uint64_t generation) {
  std::string line;
  for (;;) {
    CORVAK_TRY(check_engine_request(deadline, cancel, generation));
    // Bytes after a newline stay in the engine's buffer for the next call. If one read brings a
    // whole line and the start of another, this call returns the first and the next call starts
    // from the rest without reading.
    if (engine.buffer_.empty()) {
      char chunk[kReadChunk];
      const ssize_t n = ::read(engine.stdout_fd_, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          wait_for(engine.stdout_fd_, POLLIN);
          continue;
        }
        if (errno == EINTR) continue;
        return std::unexpected("metin motoru okunamadı: " + errno_text(errno));
      }
      // The end of the stream is an error even when part of a line has arrived, since an answer
      // counts only with its newline.
      if (n == 0) return std::unexpected("metin motoru: stdout kapandı");
      engine.buffer_.assign(chunk, static_cast<std::size_t>(n));
      CORVAK_TRY(check_engine_request(deadline, cancel, generation));
    }
    const std::size_t newline = engine.buffer_.find('\n');
    const std::size_t piece = newline == std::string::npos ? engine.buffer_.size() : newline + 1;
    // Tested before appending, newline included, so a child that never ends its line cannot grow
    // the string past the limit.
    if (line.size() + piece > kEngineLineLimit)
      return std::unexpected("metin motoru: yanıt satırı sınırı aşıldı");
    line.append(engine.buffer_, 0, piece);
    engine.buffer_.erase(0, piece);
    if (newline == std::string::npos) continue;
    try {
      // The line still carries its newline, which JSON treats as white space.
      return nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(std::string("metin motoru: geçersiz JSON: ") + e.what());
    }
  }
}

runtime::Expected<void> write_engine_line(TextEngine& engine, std::string_view line, Clock deadline,
                                          const CancelTest& cancel, std::uint64_t generation) {
  while (!line.empty()) {
    CORVAK_TRY(check_engine_request(deadline, cancel, generation));
    auto written = write_some_to_pipe(engine.stdin_fd_, line);
    if (!written) {
      if (written.error() == EAGAIN || written.error() == EWOULDBLOCK) {
        wait_for(engine.stdin_fd_, POLLOUT);
        continue;
      }
      if (written.error() == EINTR) continue;
      return std::unexpected("metin motoruna yazılamadı: " + errno_text(written.error()));
    }
    if (*written == 0) return std::unexpected("metin motoru: stdin kapandı");
    // A pipe may take only part of the line: when 4096 of 10000 bytes go out, the next turn offers
    // the remaining 5904.
    line.remove_prefix(*written);
  }
  return {};
}

std::expected<std::vector<Vector>, TextEngineFailure> text_engine_request_traced(
    std::string_view op, std::span<const std::string> texts, const CancelTest& cancel) {
  // No texts means an empty result, without waiting for the slot or starting a child.
  if (texts.empty()) return std::vector<Vector>{};
  TextEngineSlot& slot = text_engine_slot();
  // Read once at the start and compared from then on, so a stop raised at any later moment ends
  // this request.
  const std::uint64_t generation = slot.generation.load();
  const Clock deadline = makine::mono_now() + kRequestLimit;
  auto failure = [](runtime::Error error, bool on_text, bool stopped = false) {
    // A cancel is never blamed on a text: on_text stays true only when the error arose during an
    // exchange and was not a cancel.
    const bool cancelled = stopped || error.is(runtime::ErrorKind::Cancelled);
    return std::unexpected(TextEngineFailure{error.message(), on_text && !cancelled, cancelled});
  };

  std::optional<TextEngine> engine;
  for (;;) {
    if (auto ok = check_engine_request(deadline, cancel, generation); !ok)
      return failure(ok.error(), false);
    std::unique_lock l(slot.mutex);
    if (slot.busy) {
      // The wait is bounded so that a cancel or the deadline is noticed without a notification.
      // The lock is dropped on each turn, so the caller's cancel test runs without the slot's
      // mutex held.
      slot.cv.wait_for(l, std::chrono::milliseconds(kPollStepMs));
      continue;
    }
    // The busy mark, not the mutex, gives this request sole use of the engine, as the mutex is
    // released on leaving the loop.
    slot.busy = true;
    engine = std::move(slot.engine);
    // Moving from an optional leaves it engaged, so it has to be reset for the slot to read as
    // empty.
    slot.engine.reset();
    break;
  }

  // From here every way out goes through release_text_engine.
  auto fail = [&](runtime::Error error, bool on_text, bool stopped = false) {
    // After a failure the engine is closed, not kept: an answer still on its way would be read as
    // the vector of the next text. With no engine started yet, the call still clears the busy
    // mark.
    release_text_engine(std::move(engine), false, generation);
    return failure(std::move(error), on_text, stopped);
  };
  if (engine) {
    std::lock_guard l(slot.mutex);
    slot.in_flight = engine->child();
  } else {
    auto started = start_for_request(deadline, cancel, generation);
    if (!started) return fail(started.error(), false);
    engine.emplace(std::move(*started));
    {
      std::lock_guard l(slot.mutex);
      // Makes the child reachable for kill_in_flight_text_engine. A stop that came just before
      // found nothing to kill, but the generation check in read_engine_line ends the request.
      slot.in_flight = engine->child();
    }
    // A newly started child speaks first, with a line where both ok and ready are true. An engine
    // taken from the slot has already sent its line, so it is not awaited again.
    auto ready = read_engine_line(*engine, deadline, cancel, generation);
    if (!ready) return fail(ready.error(), false);
    if (!ready->is_object() || !is_true(*ready, "ok") || !is_true(*ready, "ready"))
      return fail("metin motoru hazır değil", false);
  }

  std::vector<Vector> vectors;
  vectors.reserve(texts.size());
  for (const std::string& text : texts) {
    auto v = exchange_text(*engine, op, text, cancel, generation);
    // The test below uses the latest possible time as deadline, so only a cancel can fail it; a
    // text that ran into its own limit stays a failure on that text. Vectors already gathered are
    // dropped.
    if (!v) {
      // A child killed by the exit's stop fails on its pipe: still a cancel.
      const bool stopped = !check_engine_request(Clock::max(), cancel, generation);
      return fail(v.error(), true, stopped);
    }
    vectors.push_back(std::move(*v));
  }
  release_text_engine(std::move(engine), true, generation);
  return vectors;
}

std::expected<std::vector<Vector>, std::string> text_engine_request(
    std::string_view op, std::span<const std::string> texts, const CancelTest& cancel) {
  auto done = text_engine_request_traced(op, texts, cancel);
  if (!done) return std::unexpected(std::move(done.error().text));
  return std::move(*done);
}

// ---- starting and ending ----------------------------------------------------

std::expected<TextEngine, std::string> start_text_engine(const Command& command,
                                                         makine::HeavyTicket ticket) {
  auto spawned = ChildProcess::spawn(command, SpawnOptions{Stdio::Pipe, Stdio::Pipe, Stdio::Pipe});
  if (!spawned) return std::unexpected("metin motoru başlatılamadı: " + spawned.error());
  auto child = std::make_shared<EngineChild>(std::move(*spawned));
  // The descriptors are taken out of the child object, so from here they must be closed by give_up
  // or by the engine.
  int in = child->child.release_stdin();
  int out = child->child.release_stdout();
  int err = child->child.release_stderr();
  auto give_up = [&](std::string text) {
    close_fd(in);
    close_fd(out);
    close_fd(err);
    // The child is killed and waited for before the ticket is returned, the same order as in
    // close.
    kill_engine_child(*child);
    ticket.reset();
    return std::unexpected(std::move(text));
  };
  if (in < 0) return give_up("metin stdin eksik");
  if (out < 0) return give_up("metin stdout eksik");
  if (err < 0) return give_up("metin stderr eksik");
  for (int fd : {in, out, err}) {
    if (auto ok = set_nonblocking(fd); !ok) return give_up(ok.error());
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread reader;
  try {
    // The thread shares ownership of the stop flag and has its own copy of the descriptor, so it
    // does not depend on this function's locals.
    reader = std::thread([stop, fd = err] {
      pthread_setname_np(pthread_self(), "metin-stderr");
      read_engine_stderr(stop, fd);
    });
  } catch (const std::system_error& e) {
    // Creating a thread can throw while the child is already running, so the child has to be ended
    // here.
    return give_up(e.what());
  }
  err = -1;  // the reader closes it
  return TextEngine(std::move(child), in, out, std::move(stop), std::move(reader),
                    std::move(ticket));
}

void read_engine_stderr(std::shared_ptr<std::atomic<bool>> stop, int fd) {
  int logged = 0;
  char chunk[kStderrChunk];
  while (!stop->load()) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_for(fd, POLLIN);
        continue;
      }
      if (errno == EINTR) continue;
      write_log_line(kLogError, "metin stderr okunamadı: " + errno_text(errno));
      break;
    }
    if (n == 0) break;
    // Past the line limit the output is still read but dropped; if reading stopped, a full pipe
    // could block the child in the middle of a request.
    if (logged >= kStderrLines) continue;
    // A chunk may begin or end inside a multi-byte character, so the bytes are decoded leniently
    // before being cut by characters. Blank chunks do not count towards the limit.
    const std::string text = utf8_lossy(std::string_view(chunk, static_cast<std::size_t>(n)));
    const std::string message = first_characters(trim_white(text), kStderrChars);
    if (message.empty()) continue;
    write_log_line(kLogError, "metin motoru: " + message);
    ++logged;
  }
  ::close(fd);
}

void release_text_engine(std::optional<TextEngine> engine, bool keep, std::uint64_t generation) {
  TextEngineSlot& slot = text_engine_slot();
  std::unique_lock l(slot.mutex);
  // Kept only if the caller wants it and no stop was raised since the request began. The
  // generation is compared under the mutex that also guards the store.
  if (keep && engine && slot.generation.load() == generation) {
    std::optional<TextEngine> previous = std::move(slot.engine);
    slot.engine = std::move(engine);
    slot.last_use = makine::wall_ms();
    slot.in_flight.reset();
    slot.busy = false;
    slot.cv.notify_all();
    l.unlock();
    // Only a broken bookkeeping could leave one here; it is closed, not kept.
    if (previous) close_text_engine(std::move(*previous));
    return;
  }
  // Closing waits for the child and joins a thread, so it happens without the mutex. The busy mark
  // stays set meanwhile, which keeps another request from starting a second engine beside the
  // dying one.
  l.unlock();
  if (engine) close_text_engine(std::move(*engine));
  l.lock();
  slot.in_flight.reset();
  slot.busy = false;
  if (!slot.engine) {
    slot.last_use = 0;
    slot.last_query = 0;
  }
  slot.cv.notify_all();
}

// ---- for the analysis machine -------------------------------------------------

std::optional<IdleTake> take_idle_text_engine(std::uint64_t limit_s) {
  TextEngineSlot& slot = text_engine_slot();
  // If the mutex is taken, the idle check gives up at once and does not wait; a later check can
  // try again.
  std::unique_lock l(slot.mutex, std::try_to_lock);
  if (!l.owns_lock() || slot.busy || !slot.engine) return std::nullopt;
  const std::uint64_t last = slot.last_use.load();
  const std::uint64_t now = makine::wall_ms();
  // A last use of 0 skips the age test. With a limit of 300, an engine last used 299999 ms ago
  // counts as 299 s and stays; at 300000 ms it is taken. A clock set back gives an age of 0.
  if (last != 0 && (now > last ? (now - last) / 1000 : 0) < limit_s) return std::nullopt;
  // The mark stays set when this returns, so the taker must pass the engine and its generation to
  // release_text_engine, or later requests wait until their deadline.
  slot.busy = true;
  IdleTake taken{std::move(*slot.engine), slot.generation.load()};
  slot.engine.reset();
  return taken;
}

void raise_text_engine_generation() {
  TextEngineSlot& slot = text_engine_slot();
  {
    // The counter is atomic, yet it is raised under the mutex so that it cannot change between the
    // comparison in release_text_engine and the storing of the engine.
    std::lock_guard l(slot.mutex);
    slot.generation.fetch_add(1);
  }
  slot.cv.notify_all();
}

void kill_in_flight_text_engine() {
  SharedEngineChild child;
  {
    TextEngineSlot& slot = text_engine_slot();
    std::lock_guard l(slot.mutex);
    // The shared pointer is copied under the lock and used outside it: the kill waits for the
    // process to end, and the copy keeps the child object alive if the request lets go of it
    // meanwhile.
    child = slot.in_flight;
  }
  if (child) kill_engine_child(*child);
}

void set_text_engine_environment(TextEngineEnvironment env) { g_env.set(std::move(env)); }

void reset_text_engine_for_tests() {
  TextEngineSlot& slot = text_engine_slot();
  std::optional<TextEngine> engine;
  {
    std::lock_guard l(slot.mutex);
    engine = std::move(slot.engine);
    slot.engine.reset();
    // The mark is cleared without waiting, so no request may be running when this is called. The
    // generation number is left as it is.
    slot.busy = false;
    slot.in_flight.reset();
    slot.last_use = 0;
    slot.last_query = 0;
  }
  if (engine) close_text_engine(std::move(*engine));
  set_text_engine_environment({});
}

}  // namespace corvak::metin_motoru
