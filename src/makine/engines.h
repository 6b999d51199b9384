#pragma once
// The three engines (long-lived helper processes that hold a heavy slot while
// open): the image engine, the text engine and the text reader. Closing idle
// ones makes room for other heavy work; closing never interrupts a request,
// because a client holds its handle's lock for the whole request.
//
// Also the workers' wake-up signal: `wake_analysis_workers` moves a generation
// that `sleep_unless_woken` watches.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "makine/heavy_slots.h"
#include "platform/child_process.h"

namespace corvak::makine {

// One open engine: the child with its pipes and the heavy-slot ticket it took.
// Dropping it closes the pipes and gives the ticket back.
struct EngineProcess {
  ChildProcess child;
  HeavyTicket ticket;
  // Output read past the last line handed out.
  std::string pending_output;
  // The image engine's start conditions: started under power pressure, and
  // whether a request of each kind has been answered since the start.
  bool braked = false;
  bool warm_image = false;
  bool warm_other = false;
  // The text reader: whether a reply has been read since the start (the
  // first request of a fresh process gets the longer limit).
  bool has_answered = false;
};

struct EngineHandle {
  std::mutex mutex;  // held by the client for a whole request
  std::optional<EngineProcess> process;
  bool poisoned = false;
  std::atomic<std::uint64_t> last_use{0};         // wall ms
  std::atomic<std::uint64_t> last_search_use{0};  // wall ms
  // Asked of the request holding a busy handle: close the engine when done.
  std::atomic<bool> quit_requested{false};
  std::atomic<std::uint32_t> pid{0};  // image engine and text reader
  // Visual rounds working through their queue with the image engine: its
  // queue has not run empty, so the empty-queue and idle closers leave it be.
  std::atomic<int> round_users{0};
};

// Marks a running round as a user of the engine for its lifetime.
class EngineRoundHold {
 public:
  explicit EngineRoundHold(EngineHandle& h) : h_(h) { h_.round_users.fetch_add(1); }
  ~EngineRoundHold() { h_.round_users.fetch_sub(1); }
  EngineRoundHold(const EngineRoundHold&) = delete;
  EngineRoundHold& operator=(const EngineRoundHold&) = delete;

 private:
  EngineHandle& h_;
};

EngineHandle& image_engine_handle();
EngineHandle& text_reader_handle();

// The text engine (metin_motoru) is built on the machine's heavy slots and
// clock, so the machine reaches it through this control, which start-up's
// wiring installs before any engine or waiter can exist; until then the
// machine has no text engine to close.
struct TextEngineControl {
  // Closes the engine when it has been idle for `limit_s` seconds (and is not
  // busy); true when one was closed.
  std::function<bool(std::uint64_t limit_s)> close_idle;
  // Cuts every request's waits; with `kill_in_flight` the running one's child
  // is killed as well.
  std::function<void(bool kill_in_flight)> stop;
  std::function<std::uint64_t()> last_use;    // wall ms, 0 when unused
  std::function<std::uint64_t()> last_query;  // wall ms of a search's query
};
void set_text_engine_control(TextEngineControl control);

bool close_idle_image_engine(std::uint64_t limit_s);
bool close_idle_text_reader(std::uint64_t limit_s);
bool close_idle_text_engine(std::uint64_t limit_s);
// The closer the heavy-slot table calls for a holder's kind.
bool close_idle_engine_of_kind(HeavyKind kind, std::uint64_t limit_s);

// Writes {"op":"quit"} and a newline, then SIGKILL at once, waits, drops.
void quit_engine_process(std::optional<EngineProcess> process);
// SIGKILL, wait, drop.
void kill_engine_process(std::optional<EngineProcess> process);

// When a work queue ran empty: engines close at once unless a search used
// them within the last minute or a running round still uses them.
void close_idle_engines();

// One pass of the idle closer: the image engine and the text engine after
// 20 s without use (60 s once a search used them), the text reader after
// 20 s. Busy engines and those of a running round are left for the next
// pass. Answers the closed names.
std::vector<std::string_view> reap_idle_engines();
// The closer's thread body: a pass every 15 s, the first 15 s after start.
void run_idle_engine_reaper();

// Closes the text reader now; a reader busy for about 50 ms is asked to close
// after its request, and with `kill_if_busy` (the exit) killed as well.
void shut_text_reader(bool kill_if_busy);

// ---- waking the workers --------------------------------------------------
void wake_analysis_workers();
// Sleeps up to `duration`; true when woken early. A wake-up this thread has
// not seen yet (it came while the thread was busy) returns at once.
bool sleep_unless_woken(std::chrono::milliseconds duration);
// Whether a wake-up came since this thread's last sleep.
bool worker_woken_since_last_look();

}  // namespace corvak::makine
