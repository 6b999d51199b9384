/*
 * Runs one plugin program from its start to its output text. The calling thread supervises while
 * three workers feed standard input and read the two output streams; they share a StreamState,
 * whose flag lets a reader ask for a stop. The supervisor settles on a stop reason, ends the
 * process group, waits for the workers and only then turns reason, flag and results into text or
 * an error. A mutex-guarded registry lists the pids of the programs under way.
 */
#include "plugin/calistirma/runner.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "plugin/calistirma/fence.h"
#include "plugin/cancel_requests.h"
#include "plugin/streams.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak::plugin::calistirma {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Roughly how late a cancel, a timeout or a passed limit can be noticed, since the loop waits at
// most this long between checks.
constexpr auto kSuperviseStep = 40ms;
constexpr auto kCollectStep = 20ms;
constexpr auto kCollectLimit = 2s;

// Guards g_registry; runs on different threads may register at the same time.
std::mutex g_registry_mutex;
std::vector<pid_t> g_registry;

// One stream worker's end: its result, or none when it ended by an exception.
template <typename T>
struct WorkerEnd {
  // Set last with release and read with acquire, so whoever sees true also sees the finished
  // `result`. Before that, `result` must not be read.
  std::atomic<bool> finished{false};
  std::optional<std::expected<T, std::string>> result;
};

// Shared with the three workers, which may outlive the run when a
// descendant keeps a pipe open.
struct StreamState {
  // Zero means no limit was passed; any other value tells which stream passed it.
  OutputLimitFlag flag{0};
  WorkerEnd<void> input;
  WorkerEnd<std::string> output;
  WorkerEnd<std::string> errors;
};

template <typename T, typename Body>
std::thread start_worker(std::shared_ptr<StreamState> state, WorkerEnd<T> StreamState::*end,
                         Body body) {
  // The worker holds its own share of the state, which keeps it alive after the supervisor has
  // returned.
  return std::thread([state = std::move(state), end, body = std::move(body)]() mutable {
    WorkerEnd<T>& slot = (*state).*end;
    try {
      slot.result = body(*state);
    } catch (...) {
      // An exception leaving a thread function would end the whole process, so it is turned into
      // an empty result.
      slot.result.reset();
    }
    // Reached after an exception as well; otherwise the supervisor would wait out the full
    // kCollectLimit.
    slot.finished.store(true, std::memory_order_release);
  });
}

bool all_finished(const StreamState& s) {
  return s.input.finished.load(std::memory_order_acquire) &&
         s.output.finished.load(std::memory_order_acquire) &&
         s.errors.finished.load(std::memory_order_acquire);
}

enum class StopReason { Limit, ProcessLimit, Cancelled, TimedOut, Exited, WaitFailed };

// The code as the log shows it. bubblewrap passes a program ended by a
// signal on as 128 + the signal, as shells do, so that counts as no code.
std::string exit_code_text(const ExitStatus& status) {
  const auto code = status.code();
  // 137 is 128 + 9 and shows as "None", 2 shows as "Some(2)", and 193 lies past the signal range
  // and shows as "Some(193)".
  if (!code || (*code > 128 && *code <= 128 + 64)) return "None";
  return fill_in("Some({})", *code);
}

// Ties the registry entry to a scope, so every early return removes it. Not copyable, because the
// copy's destructor would remove the entry too early.
class Registered {
 public:
  explicit Registered(pid_t pid) : pid_(pid) { register_plugin_process(pid); }
  ~Registered() { unregister_plugin_process(pid_); }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

 private:
  pid_t pid_;
};

}  // namespace

void register_plugin_process(pid_t pid) {
  std::lock_guard l(g_registry_mutex);
  // Registering a pid twice keeps one entry, so one unregister is enough.
  if (std::ranges::find(g_registry, pid) == g_registry.end()) g_registry.push_back(pid);
}

void unregister_plugin_process(pid_t pid) {
  std::lock_guard l(g_registry_mutex);
  std::erase(g_registry, pid);
}

// Returns a copy made under the lock, so callers can walk it without holding the mutex; it may be
// out of date by then.
std::vector<pid_t> plugin_process_registry() {
  std::lock_guard l(g_registry_mutex);
  return g_registry;
}

runtime::Expected<std::string> run_plugin_process(std::string_view plugin_id,
                                                  const Command& command, std::string request,
                                                  std::uint64_t timeout_s,
                                                  const PluginProgressContext& context,
                                                  const PluginProgressSink& sink) {
  auto fence = PluginFence::make(timeout_s);
  if (!fence) return std::unexpected(fence.error());
  SpawnOptions options{Stdio::Pipe, Stdio::Pipe, Stdio::Pipe, true};
  // The fence has to fill in the options before the spawn that uses them.
  fence->apply(options);
  auto spawned = ChildProcess::spawn(command, options);
  if (!spawned) return std::unexpected("Eklenti başlatılamadı: " + spawned.error());
  ChildProcess child = std::move(*spawned);
  Registered registered(child.pid());

  // The descriptors no longer belong to `child`. They go to the workers, or to close_taken when
  // one is missing and no worker is started.
  const int in_fd = child.release_stdin();
  const int out_fd = child.release_stdout();
  const int err_fd = child.release_stderr();
  auto close_taken = [&] {
    for (int fd : {in_fd, out_fd, err_fd})
      if (fd >= 0) ::close(fd);
  };
  std::optional<std::string> missing;
  if (in_fd < 0)
    missing = "Eklenti stdin açılamadı.";
  else if (out_fd < 0)
    missing = "Eklenti stdout açılamadı.";
  else if (err_fd < 0)
    missing = "Eklenti stderr açılamadı.";
  if (missing) {
    close_taken();
    child.kill_group();
    child.kill();
    (void)child.wait();
    return std::unexpected(*missing);
  }

  const auto started = Clock::now();
  auto [progress_tx, progress_rx] = ProgressChannel::make(kPluginProgressQueue);
  auto state = std::make_shared<StreamState>();
  std::vector<std::thread> workers;
  // Each stream has its own thread because pipes hold little: a plugin blocked on a full output
  // pipe would stop reading its input, and a single thread still writing it would wait forever.
  workers.push_back(start_worker(state, &StreamState::input,
                                 [in_fd, request = std::move(request)](StreamState&) mutable {
                                   return write_plugin_stdin(in_fd, std::move(request));
                                 }));
  workers.push_back(start_worker(state, &StreamState::output, [out_fd](StreamState& s) {
    return collect_plugin_stdout(out_fd, s.flag);
  }));
  workers.push_back(start_worker(state, &StreamState::errors,
                                 [err_fd, tx = std::move(progress_tx)](StreamState& s) mutable {
                                   return read_plugin_stderr(err_fd, s.flag, std::move(tx));
                                 }));

  auto pass_progress = [&] {
    // Takes what is queued without waiting, so supervision is not held up.
    while (auto report = progress_rx.try_recv()) {
      // Capped at the total: with 8 of 10 done before and a report of 5, it shows 10 and not 13.
      makine::ProgressRecord record{
          .current = context.job_key,
          .kind = "plugin",
          .done = std::min(context.total, context.done_before + report->done),
          .total = context.total,
      };
      if (sink)
        sink(std::move(record));
      else
        makine::report_progress(std::move(record));
    }
  };

  StopReason reason = StopReason::Exited;
  std::string wait_error;
  // The order of the checks decides which reason wins when several hold at once: process limit,
  // output limit, cancel, then timeout.
  for (;;) {
    pass_progress();
    // A fork refused at the limit is a bomb or a runaway pool: whatever the
    // main process does next, the run ends now.
    if (fence->process_limit_reached()) {
      reason = StopReason::ProcessLimit;
      break;
    }
    if (state->flag.load() != 0) {
      reason = StopReason::Limit;
      break;
    }
    if (plugin_cancel_requested(plugin_id)) {
      reason = StopReason::Cancelled;
      break;
    }
    // Cut down to whole seconds, so with a timeout of 30 the run goes on at 29.9 s. The steady
    // clock ignores changes of the system time.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
    if (static_cast<std::uint64_t>(elapsed.count()) >= timeout_s) {
      reason = StopReason::TimedOut;
      break;
    }
    // Waits at most one step, and returns as soon as the child ends.
    auto ended = child.has_ended_within(kSuperviseStep);
    if (!ended) {
      reason = StopReason::WaitFailed;
      wait_error = errno_text(ended.error());
      break;
    }
    if (*ended) break;
  }
  // A main process that exits at once after its bomb still hit the limit.
  if (reason == StopReason::Exited && fence->process_limit_reached())
    reason = StopReason::ProcessLimit;

  // The sandbox ends with its leader: bubblewrap's pid namespace takes every
  // descendant down with it. At the process limit every process of the
  // group goes first, so none forks on while the leader is ended.
  if (reason == StopReason::ProcessLimit) fence->end_all_processes();
  // Done after a normal exit too, since a descendant left behind could hold the pipes open and
  // keep the readers waiting.
  child.kill_group();
  // Signals the leader directly unless it is known to have ended; a failed query counts as still
  // running.
  if (auto ended = child.has_ended(); !ended || !*ended) child.kill();
  // Kept for later: the exit status only matters once limits, stop reasons and worker failures are
  // ruled out.
  auto status = child.wait();

  const auto collect_until = Clock::now() + kCollectLimit;
  while (!all_finished(*state) && Clock::now() < collect_until)
    std::this_thread::sleep_for(kCollectStep);
  if (!all_finished(*state)) {
    write_log_line(
        kLogWarning,
        fill_in("eklenti '{}' kapandı ama bir alt süreci çıktıyı açık tutuyor; bırakıldı",
                plugin_id));
    // Joining could block for as long as the descendant lives, and destroying a joinable thread
    // would end the process. The shared state keeps detached workers valid.
    for (auto& w : workers) w.detach();
    return std::unexpected(std::string("Eklentinin bir alt süreci kapanmadı."));
  }
  for (auto& w : workers) w.join();
  // Passes on reports that arrived after the loop's last look at the queue.
  pass_progress();

  if (reason == StopReason::ProcessLimit) {
    write_log_line(kLogWarning, fill_in("eklenti '{}' süreç sınırına ({}) ulaştı", plugin_id,
                                        kPluginProcessLimit));
    return std::unexpected(fill_in("Eklenti süreç sınırına ({}) ulaştı.", kPluginProcessLimit));
  }
  // Read again rather than relying on `reason`, because a reader may pass the limit while draining
  // what an already ended program left in the pipe.
  if (const auto flag = state->flag.load(); flag != 0) {
    return std::unexpected(std::string(flag == kStderrLimitPassed
                                           ? "Eklenti hata çıktısı 512 KB sınırını aştı."
                                           : "Eklenti çıktısı 4 MB sınırını aştı."));
  }
  switch (reason) {
    case StopReason::Cancelled:
      write_log_line(kLogInfo, fill_in("eklenti '{}' kullanıcı isteğiyle durduruldu", plugin_id));
      // A cancel has its own kind of error, so callers can tell it from a failure.
      return std::unexpected(runtime::Error::cancelled(std::string(kPluginCancelled)));
    case StopReason::TimedOut:
      write_log_line(kLogWarning,
                     fill_in("eklenti '{}' {} sn içinde yanıt vermedi", plugin_id, timeout_s));
      return std::unexpected(std::string("Eklenti yanıt vermedi."));
    case StopReason::WaitFailed:
      return std::unexpected(wait_error);
    // The two limits have already returned above, so only a program that ended by itself goes on
    // from here.
    case StopReason::ProcessLimit:
    case StopReason::Limit:
    case StopReason::Exited:
      break;
  }

  // Two layers: an empty optional means the worker ended by an exception, an error inside it means
  // the stream operation failed.
  if (!state->input.result)
    return std::unexpected(std::string("Eklenti girdi işçisi beklenmedik biçimde durdu."));
  if (!state->output.result)
    return std::unexpected(std::string("Eklenti çıktı işçisi beklenmedik biçimde durdu."));
  if (!*state->output.result)
    return std::unexpected("Eklenti çıktısı okunamadı: " + state->output.result->error());
  if (!state->errors.result)
    return std::unexpected(std::string("Eklenti hata işçisi beklenmedik biçimde durdu."));
  if (!*state->errors.result)
    return std::unexpected("Eklenti hata çıktısı okunamadı: " + state->errors.result->error());

  if (!status) return std::unexpected(std::string("Eklenti durumu alınamadı."));
  // The optional and the expected inside it were both checked above, which makes the double
  // dereference valid.
  const std::string& diagnostics = **state->errors.result;
  // Judged before the input error below: a program that fails early also breaks the write to its
  // input, and its own error text explains more.
  if (!status->success()) {
    write_log_line(kLogWarning,
                   fill_in("eklenti '{}' hata verdi (çıkış kodu {}, hata metni {} bayt)", plugin_id,
                           exit_code_text(*status), diagnostics.size()));
    std::string text(trim_white(diagnostics));
    if (text.empty()) return std::unexpected(std::string("Eklenti hata verdi."));
    return std::unexpected(std::move(text));
  }
  // Reached only after a successful exit; a program that did not take its whole request still
  // counts as failed.
  if (!*state->input.result)
    return std::unexpected("Eklenti girdiyi okuyamadan kapandı: " + state->input.result->error());
  // Error output from a successful run is no failure; only its size is logged, not its text.
  if (const std::string text(trim_white(diagnostics)); !text.empty())
    write_log_line(kLogInfo,
                   fill_in("eklenti '{}' tanılama metni yazdı ({} bayt)", plugin_id, text.size()));
  // Output that is not valid UTF-8 is converted, not refused; reading it as an answer is left to
  // the caller.
  return utf8_lossy(**state->output.result);
}

}  // namespace corvak::plugin::calistirma
