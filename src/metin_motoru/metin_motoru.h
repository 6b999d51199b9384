#pragma once
// The text engine: corvak-embedder in its E5 mode, one long-lived child that
// turns texts into 384-value unit vectors. One process-wide slot holds the
// idle engine; requests (the text index and the search's query encoding)
// take it one at a time through its busy flag, send one JSON line per text
// and read one answer line per text. Every wait is cut within 20 ms by the
// request's cancel test, the thread's stop test, a raised engine generation
// or its deadline. A failed request always closes its engine.
//
//   auto vectors = text_engine_request("passage", texts, [&] { return stop(); });
//   if (!vectors) log(vectors.error());   // "metin motoru: zaman aşımı", ...
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "makine/engine_environment.h"
#include "makine/engines.h"
#include "makine/heavy_slots.h"
#include "platform/child_process.h"
#include "platform/manual_clock.h"
#include "runtime/error.h"

namespace corvak::metin_motoru {

inline constexpr std::size_t kTextVectorLength = 384;
inline constexpr std::size_t kEngineLineLimit = 131072;
inline constexpr std::string_view kCancelled = "metin motoru: istek iptal edildi";

using CancelTest = std::function<bool()>;
using Vector = std::vector<float>;

// The child behind its own lock, shared so that the slot can kill the child
// of an engine a request is using.
struct EngineChild {
  explicit EngineChild(ChildProcess c) : child(std::move(c)) {}
  std::mutex mutex;
  ChildProcess child;
};
using SharedEngineChild = std::shared_ptr<EngineChild>;

// Under the child's lock: SIGKILL unless its exit status is known, then reaps.
void kill_engine_child(EngineChild& child);

// One running engine. Dropping a live one closes it.
class TextEngine {
 public:
  TextEngine(SharedEngineChild child, int stdin_fd, int stdout_fd,
             std::shared_ptr<std::atomic<bool>> stderr_stop, std::thread stderr_reader,
             makine::HeavyTicket ticket);
  TextEngine(TextEngine&& other) noexcept;
  // Closes this engine first, then takes the other's.
  TextEngine& operator=(TextEngine&& other) noexcept;
  TextEngine(const TextEngine&) = delete;
  ~TextEngine();

  pid_t pid() const;
  const SharedEngineChild& child() const { return child_; }

 private:
  friend void close_text_engine(TextEngine engine);
  friend runtime::Expected<nlohmann::json> read_engine_line(TextEngine& engine,
                                                            MonotonicClock::time_point deadline,
                                                            const CancelTest& cancel,
                                                            std::uint64_t generation);
  friend runtime::Expected<void> write_engine_line(TextEngine& engine, std::string_view line,
                                                   MonotonicClock::time_point deadline,
                                                   const CancelTest& cancel,
                                                   std::uint64_t generation);
  void close();

  SharedEngineChild child_;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string buffer_;  // read from stdout, not yet consumed (at most 8192 bytes)
  std::shared_ptr<std::atomic<bool>> stderr_stop_;
  std::thread stderr_reader_;
  makine::HeavyTicket ticket_;
};

// The one process-wide slot: empty, holding an idle engine, or busy (a
// request holds the engine or is starting one, and the slot is empty).
struct TextEngineSlot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<TextEngine> engine;
  bool busy = false;
  SharedEngineChild in_flight;
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> last_use{0};    // wall ms when an engine was put back
  std::atomic<std::uint64_t> last_query{0};  // wall ms of the last query encoding
};
TextEngineSlot& text_engine_slot();
// How the machine closes, stops and reads this slot; start-up's wiring hands
// it to makine::set_text_engine_control.
makine::TextEngineControl text_engine_control();

// One vector per text, in order; an empty list starts nothing.
std::expected<std::vector<Vector>, std::string> text_engine_request(
    std::string_view op, std::span<const std::string> texts, const CancelTest& cancel);

// The same with where it failed: `on_text` when the engine was ready and a
// text's exchange failed (the helper refused it, answered a bad vector, died
// or hung on it); otherwise the engine could not be had or the request was
// cancelled.
struct TextEngineFailure {
  std::string text;
  bool on_text = false;
  bool cancelled = false;
};
std::expected<std::vector<Vector>, TextEngineFailure> text_engine_request_traced(
    std::string_view op, std::span<const std::string> texts, const CancelTest& cancel);

// Cancelled (the cancel test, the thread's stop test, another generation),
// else timed out at the deadline, else nothing.
runtime::Expected<void> check_engine_request(MonotonicClock::time_point deadline,
                                             const CancelTest& cancel, std::uint64_t generation);

// One answer line (at most 131072 bytes with its newline) parsed as JSON.
runtime::Expected<nlohmann::json> read_engine_line(TextEngine& engine,
                                                   MonotonicClock::time_point deadline,
                                                   const CancelTest& cancel,
                                                   std::uint64_t generation);
// The whole line to the engine's stdin; an engine that went away gives
// "metin motoruna yazılamadı: …" (EPIPE), never a SIGPIPE.
runtime::Expected<void> write_engine_line(TextEngine& engine, std::string_view line,
                                          MonotonicClock::time_point deadline,
                                          const CancelTest& cancel, std::uint64_t generation);

// Spawns the command with three pipes and the stderr reader thread
// `metin-stderr`; the ticket is given back on every failure.
std::expected<TextEngine, std::string> start_text_engine(const Command& command,
                                                         makine::HeavyTicket ticket);
// The stderr reader's body: the first 8 non-empty chunks go to the log
// ("metin motoru: {}", at most 600 characters each), later ones are dropped.
void read_engine_stderr(std::shared_ptr<std::atomic<bool>> stop, int fd);

// Ends a request's hold: a kept engine of the current generation goes back
// into the slot, anything else is closed; the slot is left not busy.
void release_text_engine(std::optional<TextEngine> engine, bool keep, std::uint64_t generation);
// Kills and reaps the child, stops the stderr reader, closes the pipes and
// gives the heavy-slot ticket back.
void close_text_engine(TextEngine engine);

// For the analysis machine's closers: the idle engine when the slot lock is
// free at once, the slot is not busy and its last use is 0 or at least
// `limit_s` seconds old; the slot is then busy until `release_text_engine`.
struct IdleTake {
  TextEngine engine;
  std::uint64_t generation;
};
std::optional<IdleTake> take_idle_text_engine(std::uint64_t limit_s);
// Raises the engine generation and wakes every waiter.
void raise_text_engine_generation();
// SIGKILL to the child of the engine a request is using now, if any.
void kill_in_flight_text_engine();

// What an engine is started with; tests replace it.
using TextEngineEnvironment = makine::EngineEnvironment;
void set_text_engine_environment(TextEngineEnvironment environment);
// Tests only: the idle engine closed, stamps cleared, the default environment.
void reset_text_engine_for_tests();

}  // namespace corvak::metin_motoru
