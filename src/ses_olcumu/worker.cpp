#include "ses_olcumu/worker.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "makine/pause_bits.h"
#include "makine/progress.h"
#include "makine/stage_counters.h"
#include "platform/volume_answers.h"
#include "runtime/fill.h"
#include "ses_olcumu/clip_trace.h"
#include "surec/limited_run.h"

namespace corvak::ses_olcumu {
namespace {

constexpr auto kForegroundNap = std::chrono::milliseconds(60);
constexpr std::uint64_t kProgressEvery = 16;

bool must_stop(const app::AppState& state) {
  return state.stop_passes.load(std::memory_order_acquire) ||
         (makine::pause_bits() & makine::kPauseKonusma) != 0;
}

}  // namespace

SoundTraceJob::SoundTraceJob(std::shared_ptr<app::App> application,
                             std::vector<SoundTraceCandidate> list,
                             SoundTraceChannel::Sender to_pass)
    : app(std::move(application)),
      candidates(std::move(list)),
      sender(std::move(to_pass)),
      measure([](const std::optional<std::filesystem::path>& listening, const std::string& clip,
                 ProbeTurn& turn) {
        return classify_sound_environment_probed(default_sound_trace_tools(), listening, clip,
                                                 turn.probed());
      }),
      probe(&scan::probe_audio_streams_and_length),
      probes(candidates.size()) {}

ProbeTurn::~ProbeTurn() {
  if (ahead_.joinable()) ahead_.join();
}

void ProbeTurn::start_next_probe() {
  if (ahead_.joinable()) return;  // one look-ahead per turn
  const std::size_t n = std::min(job_.candidates.size(), job_.probes.size());
  std::size_t j = job_.next.load(std::memory_order_acquire);
  {
    std::lock_guard lock(job_.probe_mutex);
    while (j < n && job_.probes[j].state != SoundTraceJob::ProbeState::NotMade) ++j;
    if (j >= n) return;
    job_.probes[j].state = SoundTraceJob::ProbeState::UnderWay;
  }
  SoundTraceJob& job = job_;
  const auto probe_ahead = [&job, j] {
    auto answer = job.probe(job.candidates[j].path);
    {
      std::lock_guard lock(job.probe_mutex);
      job.probes[j].answer = std::move(answer);
      job.probes[j].state = SoundTraceJob::ProbeState::Made;
    }
    job.probe_made.notify_all();
  };
  try {
    ahead_ = std::thread(probe_ahead);
  } catch (const std::system_error&) {
    // No thread to spare: the clip's own turn probes it.
    std::lock_guard lock(job_.probe_mutex);
    job_.probes[j].state = SoundTraceJob::ProbeState::NotMade;
  }
}

scan::AudioStreamsAndLength ProbeTurn::probed() {
  if (answer_) return *answer_;
  const std::string& clip = job_.candidates[index_].path;
  if (index_ >= job_.probes.size()) return *(answer_ = job_.probe(clip));
  start_next_probe();
  std::unique_lock lock(job_.probe_mutex);
  auto& slot = job_.probes[index_];
  if (slot.state == SoundTraceJob::ProbeState::NotMade) {
    slot.state =
        SoundTraceJob::ProbeState::UnderWay;  // nobody else waits for it: only this turn asks
    lock.unlock();
    return *(answer_ = job_.probe(clip));
  }
  job_.probe_made.wait(lock, [&] { return slot.state == SoundTraceJob::ProbeState::Made; });
  return *(answer_ = std::move(slot.answer));
}

void sound_trace_worker(std::shared_ptr<SoundTraceJob> job) {
  const std::size_t n = job->candidates.size();
  for (;;) {
    const std::size_t i = job->next.fetch_add(1, std::memory_order_acq_rel);
    if (i >= n) break;
    auto state = job->app ? job->app->try_state() : nullptr;
    if (!state || must_stop(*state)) break;
    while (state->foreground_requests.load(std::memory_order_acquire) != 0 &&
           !state->stop_passes.load(std::memory_order_acquire))
      std::this_thread::sleep_for(kForegroundNap);

    const auto& clip = job->candidates[i];
    // A clip on a card or share that stopped answering waits for a later
    // trace: its reader would only wait in the kernel.
    if (!on_stuck_volume(clip.path)) {
      std::optional<std::filesystem::path> listening;
      if (job->listening_copies)
        listening = job->listening_folder / fill_in("{}.m4a", clip.file_id);

      const auto started = std::chrono::steady_clock::now();
      const EndRunsIfVolumeStops watch(clip.path);
      ProbeTurn turn(*job, i);
      auto trace = job->measure(listening, clip.path, turn);
      makine::count_stage_run(makine::performance_stage("audio"), started);

      if (trace) job->sender.send({clip.file_id, std::move(*trace)});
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
