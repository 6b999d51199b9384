#include "ses_olcumu/worker.h"

#include <chrono>
#include <thread>

#include "lib/app.h"
#include "makine/pause_bits.h"
#include "makine/progress.h"
#include "olcum/stage_counters.h"
#include "ses_olcumu/clip_trace.h"
#include "runtime/fill.h"

namespace corvak::ses_olcumu {
namespace {

constexpr auto kForegroundNap = std::chrono::milliseconds(60);
constexpr std::uint64_t kProgressEvery = 16;

bool must_stop(const lib::AppState& state) {
  return state.stop_passes.load(std::memory_order_acquire) ||
         (makine::pause_bits() & makine::kPauseKonusma) != 0;
}

}  // namespace

SoundTraceJob::SoundTraceJob(std::shared_ptr<lib::App> application,
                             std::vector<SoundTraceCandidate> list, SoundTraceChannel::Sender to_pass)
    : app(std::move(application)),
      candidates(std::move(list)),
      sender(std::move(to_pass)),
      measure(&classify_sound_environment) {}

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
    std::optional<std::filesystem::path> listening;
    if (job->listening_copies) listening = job->listening_folder / fill_in("{}.m4a", clip.file_id);

    const auto started = std::chrono::steady_clock::now();
    auto trace = job->measure(listening, clip.path);
    count_stage_run(performance_stage("audio"), started);

    if (trace) job->sender.send({clip.file_id, std::move(*trace)});

    std::lock_guard counted(job->progress_mutex);
    const std::uint64_t done = ++job->finished;
    if (done % kProgressEvery == 0 || done == n)
      makine::report_progress(job->app.get(),
                              makine::ProgressRecord{.current = "", .kind = "audio", .done = done,
                                                     .total = n});
  }
  // The job holds the sending end: the last worker to let go closes the channel.
  job.reset();
}

}  // namespace corvak::ses_olcumu
