#include "defo/analiz/decode.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <optional>
#include <thread>

#include "defo/gate.h"
#include "makine/machine_clock.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace corvak::defo::analiz {
namespace {

using namespace std::chrono_literals;
constexpr std::int64_t kShortestBudgetMs = 120'000;
constexpr auto kWaitingSlice = 250ms;

DefectOutcome failed(std::string text) {
  return {DefectOutcome::Kind::Failed, {}, std::move(text)};
}

// A decode ended by a request to stop says nothing about the clip: the
// application's exit ends its children before it stops the passes, and a
// failure counted then would keep a sound clip out of later rounds. A crash
// (SIGSEGV, SIGABRT) or the kernel's SIGKILL still counts against the clip.
bool asked_to_stop(const std::optional<ExitStatus>& status) {
  if (!status) return false;
  const auto signal = status->signal();
  return signal && (*signal == SIGTERM || *signal == SIGINT || *signal == SIGHUP);
}

}  // namespace

Command defect_decode_command(const std::string& path) {
  Command c = ffmpeg_command();
  // Linux's ffmpeg offers no VideoToolbox, so the decode stays in software.
  for (const char* a : {"-v", "error", "-nostdin", "-i"}) c.arg(a);
  c.arg(path);
  for (const char* a : {"-map", "0:v:0", "-an", "-sn", "-dn", "-vf"}) c.arg(a);
  c.arg(fill_in("fps={},scale={}:{}:flags=area,format=gray", 15, kFrameSide, kFrameSide));
  for (const char* a : {"-f", "rawvideo", "pipe:1"}) c.arg(a);
  return c;
}

std::int64_t defect_time_budget_ms(std::int64_t duration_ms) {
  const std::int64_t d = std::max<std::int64_t>(duration_ms, 0);
  const std::int64_t budget = d > std::numeric_limits<std::int64_t>::max() / 4
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : 4 * d;
  return budget <= kShortestBudgetMs ? kShortestBudgetMs : budget;
}

bool enough_frames(std::size_t frames, bool clean_exit, std::int64_t duration_ms) {
  if (frames == 0) return false;
  if (clean_exit) return true;
  // floor(duration / (1000 / 15)) in integers: the division in floating
  // point lands just below whole numbers (149.999… for 10 s).
  const std::int64_t d =
      std::clamp<std::int64_t>(duration_ms, 0, std::numeric_limits<std::int64_t>::max() / 15);
  const std::uint64_t promised = std::uint64_t(d * 15 / 1000);
  return !(10 * std::uint64_t(frames) < 9 * promised);
}

DefectOutcome measure_clip_defects(const std::string& path, std::int64_t duration_ms,
                                   app::AppState& state) {
  SpawnOptions options;
  options.out = Stdio::Pipe;
  // Its own group, so the wrapper and ffmpeg go down together and nothing
  // keeps the pipe open after a kill.
  options.own_process_group = true;
  auto child = ChildProcess::spawn(defect_decode_command(path), options);
  if (!child) return failed("ffmpeg başlatılamadı");
  const int fd = child->release_stdout();
  if (fd < 0) {
    child->kill_group();
    (void)child->wait();
    return failed("ffmpeg çıktısı alınamadı");
  }
  std::packaged_task<std::vector<FrameMeasure>()> task([fd] {
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    return measure_frames(fd);
  });
  auto measured = task.get_future();
  std::thread measuring(std::move(task));

  const auto budget = std::chrono::milliseconds(defect_time_budget_ms(duration_ms));
  const auto started = makine::mono_now();
  bool stopped = false, spent = false, left = false;
  while (measured.wait_for(kWaitingSlice) == std::future_status::timeout) {
    if (defect_stop_reason(state)) {
      stopped = true;
      break;
    }
    if (makine::mono_now() - started > budget) {
      spent = true;
      break;
    }
    // The clip's volume stopped answering: the clip is not at fault.
    if (runs_should_end()) {
      left = true;
      break;
    }
  }
  std::optional<ExitStatus> status;
  if (stopped || spent || left) {
    child->kill_group();
    // One the kernel keeps after its kill (its last close on a card that
    // stopped answering) goes to the watchdog; so does the measuring of its
    // output, which owns what it reads.
    status = kill_and_reap(*child);
    if (!status) {
      measuring.detach();
      return stopped ? DefectOutcome{DefectOutcome::Kind::Stopped, {}, {}}
                     : failed("ffmpeg yanıt vermedi");
    }
  } else if (auto ended = child->wait()) {
    status = *ended;
  }
  const bool clean_exit = status && status->success();
  measuring.join();
  std::vector<FrameMeasure> measures;
  try {
    measures = measured.get();
  } catch (...) {
    return failed("ölçüm düştü");
  }
  if (stopped) return {DefectOutcome::Kind::Stopped, {}, {}};
  if (left) return failed("klibin birimi yanıt vermiyor");
  if (spent) {
    write_log_line(kLogWarning, fill_in("defo: süre bütçesi doldu, ffmpeg durduruldu ({})",
                                        short_display_path(path)));
    return failed("süre doldu");
  }
  if (asked_to_stop(status)) return {DefectOutcome::Kind::Stopped, {}, {}};
  if (!enough_frames(measures.size(), clean_exit, duration_ms)) return failed("kareler çözülemedi");
  return {DefectOutcome::Kind::Ranges, build_defect_ranges(measures, duration_ms), {}};
}

}  // namespace corvak::defo::analiz
