#include "ses_olcumu/worker.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "app/volume_silent.h"
#include "makine/pause_bits.h"
#include "makine/progress.h"
#include "makine/stage_counters.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::ses_olcumu {
namespace {

constexpr auto kForegroundNap = std::chrono::milliseconds(60);
constexpr std::uint64_t kProgressEvery = 16;

namespace fs = std::filesystem;

std::vector<std::string> clip_paths(const std::vector<SoundTraceCandidate>& candidates) {
  std::vector<std::string> paths;
  paths.reserve(candidates.size());
  for (const auto& c : candidates) paths.push_back(c.path);
  return paths;
}

bool must_stop(const app::AppState& state) {
  return state.stop_passes.load(std::memory_order_acquire) ||
         (makine::pause_bits() & makine::kPauseKonusma) != 0;
}

}  // namespace

ProbeBoard::ProbeBoard(std::vector<std::string> list)
    : clips(std::move(list)), probes(clips.size()) {}

SoundTraceJob::SoundTraceJob(std::shared_ptr<app::App> application,
                             std::vector<SoundTraceCandidate> list,
                             SoundTraceChannel::Sender to_pass)
    : app(std::move(application)),
      candidates(std::move(list)),
      board(std::make_shared<ProbeBoard>(clip_paths(candidates))),
      sender(std::move(to_pass)),
      measure([](const std::optional<std::filesystem::path>& listening, const std::string& clip,
                 ProbeTurn& turn) {
        return classify_sound_environment_probed(default_sound_trace_tools(), listening, clip,
                                                 turn.probed(), turn.handover());
      }),
      probe(&scan::probe_audio_streams_and_length) {}

ProbeTurn::~ProbeTurn() {
  if (ahead_.joinable()) ahead_.join();
}

void ProbeTurn::start_next_probe() {
  if (ahead_.joinable()) return;  // one look-ahead per turn
  ProbeBoard& board = *board_;
  const std::size_t n = board.probes.size();
  std::size_t j = board.next.load(std::memory_order_acquire);
  {
    std::lock_guard lock(board.probe_mutex);
    while (j < n && board.probes[j].state != ProbeBoard::ProbeState::NotMade) ++j;
    if (j >= n) return;
    board.probes[j].state = ProbeBoard::ProbeState::UnderWay;
  }
  // The next clip may lie on a card that stopped answering: its probe is a
  // watched call, and one left behind is made again by the clip's own turn.
  const auto probe_ahead = [board = board_, j, probe = probe_, stop = stop_] {
    const std::string clip = board->clips[j];
    auto looked = call_on_volume(
        fs::path(clip), [probe, clip] { return probe(clip); }, stop);
    {
      std::lock_guard lock(board->probe_mutex);
      auto& slot = board->probes[j];
      slot.answered = looked.answered();
      if (looked.answered()) slot.answer = std::move(*looked.value);
      slot.state = ProbeBoard::ProbeState::Made;
    }
    board->probe_made.notify_all();
  };
  try {
    ahead_ = std::thread(probe_ahead);
  } catch (const std::system_error&) {
    // No thread to spare: the clip's own turn probes it.
    std::lock_guard lock(board.probe_mutex);
    board.probes[j].state = ProbeBoard::ProbeState::NotMade;
  }
}

scan::AudioStreamsAndLength ProbeTurn::probed() {
  if (answer_) return *answer_;
  ProbeBoard& board = *board_;
  if (index_ >= board.probes.size()) return {};
  const std::string& clip = board.clips[index_];
  start_next_probe();
  std::unique_lock lock(board.probe_mutex);
  auto& slot = board.probes[index_];
  if (slot.state == ProbeBoard::ProbeState::NotMade) {
    slot.state = ProbeBoard::ProbeState::UnderWay;  // nobody else waits for it: only this turn asks
    lock.unlock();
    return *(answer_ = probe_(clip));
  }
  board.probe_made.wait(lock, [&] { return slot.state == ProbeBoard::ProbeState::Made; });
  if (!slot.answered) {
    lock.unlock();
    return *(answer_ = probe_(clip));
  }
  return *(answer_ = std::move(slot.answer));
}

namespace {

// The clip's measure as a watched call, waited for while its volume answers:
// none when it gave no trace, or when it was left behind (the card stopped
// answering, or writers were stopped); one left behind leaves no listening
// copy and its trace goes nowhere.
std::optional<SoundTrace> measured(SoundTraceJob& job, std::size_t i,
                                   const std::shared_ptr<app::AppState>& state) {
  const auto& clip = job.candidates[i];
  std::optional<fs::path> listening;
  if (job.listening_copies) listening = job.listening_folder / fill_in("{}.m4a", clip.file_id);

  const std::weak_ptr<app::AppState> held = state;
  const std::function<bool()> stop = [held] {
    const auto s = held.lock();
    return !s || s->stop_passes.load(std::memory_order_acquire);
  };
  auto handover = std::make_shared<ListeningCopyHandover>();
  const auto started = std::chrono::steady_clock::now();
  auto answer = call_on_volume_while_it_answers(
      fs::path(clip.path),
      [measure = job.measure, board = job.board, probe = job.probe, i, listening, path = clip.path,
       stop, handover] {
        ProbeTurn turn(board, i, probe, stop, handover.get());
        return measure(listening, path, turn);
      },
      stop);
  makine::count_stage_run(makine::performance_stage("audio"), started);
  if (answer.answered()) return std::move(*answer.value);

  if (handover->give_up() && listening) {
    std::error_code ec;
    fs::remove(*listening, ec);
  }
  if (answer.end == VolumeEnd::silent)
    write_log_line(kLogWarning, fill_in("klip {} ses izi çıkarılamadı: {}", clip.file_id,
                                        volume_not_answering_error(answer.volume)));
  return std::nullopt;
}

}  // namespace

void sound_trace_worker(std::shared_ptr<SoundTraceJob> job) {
  const std::size_t n = job->candidates.size();
  for (;;) {
    const std::size_t i = job->board->next.fetch_add(1, std::memory_order_acq_rel);
    if (i >= n) break;
    auto state = job->app ? job->app->try_state() : nullptr;
    if (!state || must_stop(*state)) break;
    while (state->foreground_requests.load(std::memory_order_acquire) != 0 &&
           !state->stop_passes.load(std::memory_order_acquire))
      std::this_thread::sleep_for(kForegroundNap);

    const auto& clip = job->candidates[i];
    // A clip on a card or share with a call still left waiting there waits
    // for a later trace: its reader would only wait in the kernel.
    if (!app::volume_left_waiting({fs::path(clip.path)})) {
      if (auto trace = measured(*job, i, state))
        job->sender.send({clip.file_id, std::move(*trace)});
    }

    std::lock_guard counted(job->progress_mutex);
    const std::uint64_t done = ++job->finished;
    if (done % kProgressEvery == 0 || done == n)
      makine::report_progress(
          job->app.get(),
          makine::ProgressRecord{.current = "", .kind = "audio", .done = done, .total = n});
  }
  // The job holds the sending end: the last worker to let go closes the channel.
  job.reset();
}

}  // namespace corvak::ses_olcumu
