/*
 * Starts one whisper process at a time per call and lets other threads stop it through a shared,
 * mutex-guarded list of process ids and two counters. A run remembers both counters before it
 * waits for its slot and compares them later: a moved stop counter cancels the start, a moved kill
 * counter marks a failed run as stopped on request. The stopping functions raise their counter
 * before they signal, so a run ended by the signal finds it already changed.
 */
#include "transcribe/speech_children.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "makine/heavy_slots.h"
#include "runtime/log.h"
#include "surec/limited_run.h"

namespace corvak::transcribe {

namespace {

std::atomic<std::uint64_t> g_stop_generation{0};
// Counts kill_transcription_child calls; a run that sees it move was stopped on purpose.
std::atomic<std::uint64_t> g_kill_generation{0};
std::mutex g_children_mutex;
std::vector<pid_t> g_children;

void add_child(pid_t pid) {
  std::lock_guard lock(g_children_mutex);
  g_children.push_back(pid);
}

void remove_child(pid_t pid) {
  std::lock_guard lock(g_children_mutex);
  std::erase(g_children, pid);
}

// The number of children signalled.
std::size_t signal_children(int sig) {
  std::lock_guard lock(g_children_mutex);
  // A pid is listed only while its child is unreaped, so it cannot be reused.
  for (pid_t pid : g_children) ::kill(pid, sig);
  return g_children.size();
}

}  // namespace

std::uint64_t speech_stop_generation() { return g_stop_generation.load(); }
std::uint64_t transcription_kill_count() { return g_kill_generation.load(); }

std::vector<pid_t> speech_children() {
  std::lock_guard lock(g_children_mutex);
  return g_children;
}

HelperRunOutcome start_whisper_with_heavy_slot(const Command& command,
                                               std::chrono::nanoseconds deadline) {
  HelperRunOutcome outcome;
  // Both counters are read before the wait for a slot, so a stop or kill during that wait is
  // noticed as well.
  const std::uint64_t generation = g_stop_generation.load();
  const std::uint64_t kills = g_kill_generation.load();
  auto ticket = makine::acquire_heavy_slot(makine::HeavyKind::Konusma, [] { return false; });
  makine::HeavyTicket held(ticket.value_or(0));
  if (g_stop_generation.load() != generation) {
    write_log_line(kLogInfo, "konuşma: yer beklenirken iş durduruldu, whisper başlatılmadı");
    // `success` is still empty here, which tells the caller that nothing was started.
    return outcome;
  }
  auto child = ChildProcess::spawn(
      command, SpawnOptions{.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Pipe});
  if (!child) return outcome;
  add_child(child->pid());
  // The pipe is drained while the child runs, so a chatty run never blocks on it.
  std::string err;
  std::thread reader([fd = child->release_stderr(), &err] {
    err = read_to_end(fd, kRunOutputLimit).value_or(std::string());
    ::close(fd);
  });
  const bool ok = wait_child_with_deadline(*child, deadline);
  if (!child->reaped()) (void)child->wait();
  remove_child(child->pid());
  // The reader writes into `err` by reference, so it has to finish before the text is moved out
  // below.
  reader.join();
  outcome.success = ok;
  // A run that succeeded is not marked, even if a kill was requested meanwhile. A run ended by
  // stop_speech_analyses alone is not marked either, since that raises only the stop counter.
  outcome.stopped_on_request = !ok && g_kill_generation.load() != kills;
  outcome.err = std::move(err);
  return outcome;
}

void stop_speech_analyses() {
  // Raised before the waiters are woken, so a start that wakes up sees the new number and gives
  // up.
  g_stop_generation.fetch_add(1);
  makine::wake_heavy_slot_waiters();
  if (signal_children(SIGTERM) > 0)
    write_log_line(kLogInfo, "çalışan konuşma çözümlemesi sonlandırıldı");
}

bool wait_speech_children_gone(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      // The list is checked before the time, so a limit of zero still answers true when it is
      // empty. The lock is dropped before the sleep so that remove_child can take it.
      std::lock_guard lock(g_children_mutex);
      if (g_children.empty()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void stop_transcription_for_eject() {
  if (speech_children().empty()) return;
  // False leaves the stop counter alone, so runs still waiting for a slot are not cancelled by an
  // eject.
  kill_transcription_child(false);
  if (!wait_speech_children_gone(std::chrono::seconds(5)))
    write_log_line(kLogWarning, "konuşma çözümlemesi disk çıkarılmadan önce bitmedi");
  else
    write_log_line(kLogInfo, "disk çıkarılmadan önce konuşma çözümlemesi durduruldu");
}

void kill_transcription_child(bool at_exit) {
  // The run is ended either way; only the exit also turns away waiting starts.
  g_kill_generation.fetch_add(1);
  if (at_exit) g_stop_generation.fetch_add(1);
  (void)signal_children(SIGKILL);
}

}  // namespace corvak::transcribe
