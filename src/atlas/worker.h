#pragma once
// The corvak-atlas workers of one frame-sheet pass: a few processes in job
// mode, kept for the whole pass, each fed one JSON line per clip and read one
// JSON line back. A worker that breaks is restarted and its job sent once
// more; one that stays silent past the deadline is killed and replaced.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/channel.h"
#include "platform/child_process.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::atlas {

// One clip to draw; never changed once built.
struct AtlasJob {
  std::string src;
  std::string out;  // its extension (jpg or heic) picks the image format
  std::optional<std::string> alt;
  std::optional<std::string> kapak;
  std::int64_t id = 0;
  std::optional<std::string> model;
};

// The six members in ascending byte order of their names, absent ones as
// null, compact, then a line feed.
std::string atlas_request_line(const AtlasJob& job);

// The reply about one job, as read from the worker.
struct Sonuc {
  std::int64_t id = 0;
  bool ok = false;
  std::int64_t ms = 0;
  std::optional<std::string> hata;
  std::optional<double> sure;
  std::optional<std::vector<double>> hucreler;  // each cell's `gercek`
  std::optional<std::int64_t> hucre_w;
  std::optional<std::int64_t> hucre_h;
  std::optional<std::int64_t> sutun;
  std::optional<bool> kapak;
  std::optional<double> kapak_sn;
};

// An object, or the eleven values as an array in the order id, ok, ms, hata,
// sure, hucreler, hucreW, hucreH, sutun, kapak, kapakSn; surrounding white
// space is allowed. Nothing for any other shape or a wrong type.
std::optional<Sonuc> read_sonuc(std::string_view line);

// min(jobs, clamp(processors, 2, 8)); min(jobs, 4) when the count is unknown (0).
std::size_t atlas_worker_count(std::size_t jobs, unsigned processors);
// The same with the system's count of online processors.
std::size_t atlas_worker_count(std::size_t jobs);

// One running corvak-atlas in job mode. Dropping it kills and reaps the
// process; its reader thread then ends at the end of the stream.
class AtlasWorker {
 public:
  AtlasWorker(ChildProcess child, app::Channel<std::string>::Receiver lines);
  AtlasWorker(AtlasWorker&&) noexcept = default;
  AtlasWorker& operator=(AtlasWorker&&) noexcept;
  AtlasWorker(const AtlasWorker&) = delete;
  AtlasWorker& operator=(const AtlasWorker&) = delete;
  ~AtlasWorker();

  pid_t pid() const { return child_.pid(); }

  enum class Outcome { Reply, Broken, TimedOut };
  struct Answer {
    Outcome outcome = Outcome::Broken;
    std::optional<Sonuc> reply;
  };
  // Writes the job's line and waits for the next line at most `deadline`;
  // past it the process is killed.
  Answer request(const AtlasJob& job, std::chrono::milliseconds deadline);

 private:
  void dispose();
  ChildProcess child_;
  std::unique_ptr<app::Channel<std::string>::Receiver> lines_;
};

// Starts the program in job mode (no arguments) at background priority,
// with piped standard input and output and the application's standard error.
std::expected<AtlasWorker, std::string> spawn_atlas_worker(const std::string& program);

inline constexpr std::chrono::milliseconds kAtlasReplyDeadline{120'000};

// `request_atlas_job` with the product's 120 s deadline unless a test set another.
AtlasWorker::Answer request_atlas_job(AtlasWorker& worker, const AtlasJob& job,
                                      std::chrono::milliseconds deadline = kAtlasReplyDeadline);

// Whether a worker thread may take another job: false once the stop or the
// closing flag is up; waits in 60 ms steps while a foreground grab runs.
bool atlas_pass_should_continue(const app::AppState& state);

// The workers of one pass, each behind its own lock, in start order.
struct AtlasWorkerPool {
  std::string program;
  std::vector<std::unique_ptr<std::mutex>> locks;
  std::vector<AtlasWorker> workers;
};

struct AtlasRunOptions {
  // None: corvak-atlas as the helper lookup finds it.
  std::optional<std::string> program;
  std::chrono::milliseconds deadline = kAtlasReplyDeadline;
};

// Starts the pool and one thread per worker, hands every reply (or failure
// record) to `collect` on the calling thread until the threads have ended,
// then disposes of every worker. Called with at least one job. False when
// no worker could be started (nothing was sent).
using AtlasCollect = std::function<void(const Sonuc&)>;
bool run_atlas_jobs(const std::vector<AtlasJob>& jobs, std::size_t worker_count,
                    const app::AppState& state, const AtlasCollect& collect,
                    const AtlasRunOptions& options = {});

}  // namespace corvak::atlas
