#include "surec/limited_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/volume_answers.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/usage_counts.h"
#include "runtime/volume_call_guard.h"
#include "surec/programs.h"

namespace corvak {
inline namespace surec {
namespace {

using Clock = std::chrono::steady_clock;

// A stream reader of one run. It reads until the end of the stream, until the
// limit is passed (then it raises the overrun flag, drops what it read and
// stops reading, so the child blocks and is stopped), or until it is told the
// child and its group are gone, when it takes what is still buffered and ends:
// a process that escaped the group cannot keep the run waiting.
class StreamReader {
 public:
  StreamReader(int fd, int stop_fd, std::atomic<bool>& overrun)
      : fd_(fd), stop_fd_(stop_fd), overrun_(overrun) {}

  void run() {
    char buf[65536];
    bool stopping = false;
    for (;;) {
      if (!stopping) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        // Past the limit only the stop matters.
        const int r = ::poll(capped_ ? fds + 1 : fds, capped_ ? 1 : 2, -1);
        if (r < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (fds[1].revents != 0) {
          if (capped_) return;
          stopping = true;
          ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
          continue;
        }
      }
      const size_t want = std::min(sizeof buf, kRunOutputLimit + 1 - bytes_.size());
      const ssize_t n = ::read(fd_, buf, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) bytes_.clear();  // a reader that failed yields nothing
        return;
      }
      if (n == 0) return;
      bytes_.append(buf, static_cast<size_t>(n));
      if (bytes_.size() > kRunOutputLimit) {
        overrun_.store(true);
        bytes_.clear();
        bytes_.shrink_to_fit();
        capped_ = true;
        if (stopping) return;
      }
    }
  }

  std::string take() { return std::move(bytes_); }

 private:
  int fd_;
  int stop_fd_;
  std::atomic<bool>& overrun_;
  std::string bytes_;
  bool capped_ = false;
};

thread_local std::function<bool()> t_runs_end;

bool runs_end_now() { return t_runs_end && t_runs_end(); }

std::string report_id_of(const Command& command) {
  std::string id = helper_report_id(command.program);
  for (auto it = command.args.begin(); id == "diger" && it != command.args.end(); ++it) {
    id = helper_report_id(*it);
  }
  return id;
}

}  // namespace

bool runs_should_end() { return runs_end_now(); }

EndRunsWhen::EndRunsWhen(std::function<bool()> ended)
    : before_(std::exchange(t_runs_end, std::move(ended))) {}
EndRunsWhen::~EndRunsWhen() { t_runs_end = std::move(before_); }

struct EndRunsIfVolumeStops::Watch {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> released{false};
  std::atomic<bool> silent{false};
};

EndRunsIfVolumeStops::EndRunsIfVolumeStops(const std::filesystem::path& path,
                                           const std::source_location& caller)
    : watch_(std::make_shared<Watch>()), before_(t_runs_end) {
  // The runs it watches wait on the volume on this thread.
  check_volume_call(caller);
  // A volume already known not to answer ends the runs at once.
  if (on_stuck_volume(path)) watch_->silent.store(true);
  try {
    watcher_ = std::thread([watch = watch_, path] {
      const bool answered = ask_volume_while_it_answers(
          path,
          [watch] {
            std::unique_lock lock(watch->mutex);
            watch->changed.wait(lock, [&] { return watch->released.load(); });
          },
          [watch] { return watch->released.load(); });
      if (!answered && !watch->released.load()) watch->silent.store(true);
    });
  } catch (const std::system_error&) {
    // Without a watcher the runs keep their own time limits.
  }
  t_runs_end = [watch = watch_, before = before_] {
    return watch->silent.load() || (before && before());
  };
}

EndRunsIfVolumeStops::~EndRunsIfVolumeStops() {
  t_runs_end = std::move(before_);
  {
    std::lock_guard lock(watch_->mutex);
    watch_->released.store(true);
  }
  watch_->changed.notify_all();
  // A look still waiting on a volume that hangs is left within the stop's grace.
  if (watcher_.joinable()) watcher_.join();
}

bool ask_volume_ending_runs(const std::filesystem::path& on, std::function<void()> call,
                            const std::function<bool()>& stop, const std::source_location& caller) {
  auto left = std::make_shared<std::atomic<bool>>(false);
  const bool answered = ask_volume_while_it_answers(
      on,
      [left, call = std::move(call)] {
        const EndRunsWhen ending([left] { return left->load(); });
        call();
      },
      stop, caller);
  if (!answered) left->store(true);
  return answered;
}

std::expected<RunOutput, RunFailure> run_limited_command(std::string_view label,
                                                         const Command& command,
                                                         std::uint64_t limit_seconds) {
  std::atomic<bool> overrun{false};
  const std::string report_id = report_id_of(command);

  SpawnOptions options;
  options.in = Stdio::Null;
  options.out = Stdio::Pipe;
  options.err = Stdio::Pipe;
  options.own_process_group = true;
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) return std::unexpected(RunFailure::NotStarted);
  auto spawned = ChildProcess::spawn(command, options);
  if (!spawned) {
    ::close(stop_fd);
    return std::unexpected(RunFailure::NotStarted);
  }
  ChildProcess& child = *spawned;

  StreamReader out_reader(child.stdout_fd(), stop_fd, overrun);
  StreamReader err_reader(child.stderr_fd(), stop_fd, overrun);
  std::thread out_thread, err_thread;
  auto stop_readers = [&] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(stop_fd, &one, sizeof one);
    if (out_thread.joinable()) out_thread.join();
    if (err_thread.joinable()) err_thread.join();
    ::close(stop_fd);
  };
  try {
    out_thread = std::thread([&] { out_reader.run(); });
    err_thread = std::thread([&] { err_reader.run(); });
  } catch (const std::system_error&) {
    // Without both readers the run cannot be watched: nothing is left running.
    child.kill_group();
    (void)child.wait();
    child.reap_group_leftovers();
    stop_readers();
    return std::unexpected(RunFailure::NotStarted);
  }

  const auto start = Clock::now();
  bool stopped = false;
  bool left = false;  // ended by the thread's owner, not by a limit
  if (overrun.load() || (left = runs_end_now())) {
    stopped = true;
  } else {
    for (;;) {
      auto ended = child.has_ended();
      if (!ended) {
        stopped = true;
        break;
      }
      if (*ended) break;
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
      if (static_cast<std::uint64_t>(elapsed.count()) >= limit_seconds) {
        stopped = true;
        break;
      }
      // Woken at once when the child ends; the nap bounds how late an
      // overrun or the time limit is seen.
      (void)child.has_ended_within(std::chrono::milliseconds(50));
      if (overrun.load() || (left = runs_end_now())) {
        stopped = true;
        break;
      }
    }
  }

  // Whatever the child started goes with it, in both outcomes; the leader is
  // still unreaped here, so its group id cannot have been reused.
  child.kill_group();
  if (stopped) child.kill();
  // The readers end before the child may go to a watchdog with its pipes.
  stop_readers();
  std::optional<ExitStatus> status;
  if (stopped) {
    status = kill_and_reap(child);
  } else if (auto ended = child.wait()) {
    status = *ended;
  }
  if (child.reaped()) child.reap_group_leftovers();
  if (left && !overrun.load()) {
    write_log_line(kLogWarning,
                   std::string(label) + " okuduğu birim yanıt vermediği için durduruldu");
  } else if (stopped) {
    add_usage_count("surec.sinir_asti", 1);
    write_log_line(kLogWarning, std::string(label) + " süre ya da çıktı sınırını aştı, durduruldu");
  } else if (status) {
    const std::string id = helper_report_id(report_id);
    add_usage_count("yanprog.calisti." + id, 1);
    if (auto sig = status->signal()) {
      add_usage_count("yanprog.cokme." + id, 1);
      add_usage_count("yanprog.kod." + id + ".s" + std::to_string(*sig), 1);
    }
  }
  child.close_pipes();

  if (overrun.load()) return std::unexpected(RunFailure::OutputTooLarge);
  if (stopped || !status) return std::unexpected(RunFailure::TimedOut);
  return RunOutput{out_reader.take(), err_reader.take(), status->success()};
}

std::expected<ToolOutput, RunFailure> run_tool_capture(std::string_view label,
                                                       const Command& command,
                                                       std::uint64_t limit_seconds) {
  auto run = run_limited_command(label, command, limit_seconds);
  if (!run) return std::unexpected(run.error());
  return ToolOutput{utf8_lossy(run->out), utf8_lossy(run->err), run->success};
}

bool wait_child_with_deadline(ChildProcess& child, std::chrono::nanoseconds limit) {
  const auto start = Clock::now();
  for (;;) {
    auto status = child.try_wait();
    if (!status) return false;
    if (*status) return (*status)->success();
    if (runs_end_now()) {
      (void)kill_and_reap(child);
      return false;
    }
    if (Clock::now() - start >= limit) {
      // A child the kernel keeps after its kill (its last close on a volume
      // that stopped answering) goes to the watchdog instead of holding us.
      (void)kill_and_reap(child);
      write_log_line(
          kLogWarning,
          "konuşma çözümlemesi " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
              " saniyeyi aştı, süreç sonlandırıldı");
      return false;
    }
    (void)child.has_ended_within(std::chrono::milliseconds(200));
  }
}

}  // namespace surec
}  // namespace corvak
