/*
 * Runs the helper processes that draw frame sheets, sending each one JSON request line and reading
 * one reply line back. run_atlas_jobs starts a pool; one thread per worker claims jobs from a
 * shared counter, and the replies pass through a channel to the calling thread, which alone runs
 * the collector. A detached reader thread per process turns its output into lines, so a request
 * can wait with a deadline instead of blocking in a read. A worker that hangs or breaks is
 * replaced by a new process where one can be started, and a clip that gets no reply is not
 * collected at all.
 */
#include "atlas/worker.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/threads.h"
#include "guc/power_state.h"
#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "runtime/fill.h"
#include "runtime/json_fields.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "surec/programs.h"

namespace corvak::atlas {
namespace {

using json = nlohmann::json;
using LineChannel = app::Channel<std::string>;

constexpr std::string_view kMissing = "atlas yardımcısı yok — eski küçük resim yoluna düşülüyor";
constexpr std::string_view kBroken = "atlas işçisi yanıt vermedi, yeniden başlatılıyor";

// A member read as absent when missing or null; false for a wrong type.
template <typename T, typename Check>
bool read_optional(const json& value, std::optional<T>& out, Check check) {
  if (value.is_null()) return true;
  if (!check(value)) return false;
  out = value.get<T>();
  return true;
}

// A cell is an object with a "gercek" number or an array of one number: [{"gercek":1.5},[3]] gives
// 1.5 and 3. A cell of another shape rejects the whole reply, and out is set only after the last
// cell, so no partial list gets out.
bool read_cells(const json& value, std::optional<std::vector<double>>& out) {
  if (value.is_null()) return true;
  if (!value.is_array()) return false;
  std::vector<double> cells;
  for (const auto& cell : value) {
    const json* gercek = nullptr;
    if (cell.is_object()) {
      auto it = cell.find("gercek");
      if (it != cell.end()) gercek = &*it;
    } else if (cell.is_array() && cell.size() == 1) {
      gercek = &cell[0];
    }
    if (!gercek || !gercek->is_number()) return false;
    cells.push_back(gercek->get<double>());
  }
  out = std::move(cells);
  return true;
}

// The eleven values in reply order; a null pointer for a missing member.
std::optional<Sonuc> read_values(const std::array<const json*, 11>& v) {
  // Gives a missing member the same path as an explicit null: optional values stay unset, while
  // id, ok and ms fail their type tests.
  static const json null_value;
  auto at = [&](std::size_t i) -> const json& { return v[i] ? *v[i] : null_value; };
  if (!at(0).is_number_integer() || !at(1).is_boolean() || !at(2).is_number_integer())
    return std::nullopt;
  Sonuc s;
  s.id = at(0).get<std::int64_t>();
  s.ok = at(1).get<bool>();
  s.ms = at(2).get<std::int64_t>();
  const auto integer = [](const json& j) { return j.is_number_integer(); };
  const auto number = [](const json& j) { return j.is_number(); };
  if (!read_optional(at(3), s.hata, [](const json& j) { return j.is_string(); }) ||
      !read_optional(at(4), s.sure, number) || !read_cells(at(5), s.hucreler) ||
      !read_optional(at(6), s.hucre_w, integer) || !read_optional(at(7), s.hucre_h, integer) ||
      !read_optional(at(8), s.sutun, integer) ||
      !read_optional(at(9), s.kapak, [](const json& j) { return j.is_boolean(); }) ||
      !read_optional(at(10), s.kapak_sn, number))
    return std::nullopt;
  return s;
}

// Owns the output pipe: sends each line (with its line feed) until the end
// of the stream, a read error, a line that is not UTF-8, or a dropped worker.
void read_lines(int fd, LineChannel::Sender lines) {
  // Carries an unfinished line over to the next read, since one read may end in the middle of a
  // line or bring several.
  std::string pending;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    bool ended = false;
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      if (!is_valid_utf8(line) || !lines.send(std::move(line))) {
        ended = true;
        break;
      }
    }
    if (ended) {
      // Emptied so that nothing more is sent after a bad line or a dropped receiver.
      pending.clear();
      break;
    }
  }
  // Output may end without a line feed; the rest then goes out as a last line. When this function
  // returns, its sender is gone and the channel closes, which request() reports as Broken.
  if (!pending.empty() && is_valid_utf8(pending)) lines.send(std::move(pending));
  ::close(fd);
}

bool program_exists(const std::string& program) {
  std::error_code ec;
  return std::filesystem::exists(program, ec);
}

struct Shared {
  const std::vector<AtlasJob>& jobs;
  const app::AppState& state;
  AtlasWorkerPool& pool;
  std::chrono::milliseconds deadline;
  // The next job to claim. fetch_add gives each thread an index of its own, so no job is handed
  // out twice, and a skipped one is not offered again in this pass.
  std::atomic<std::size_t> next{0};
  // Volumes found not answering during the pass: their clips wait for a
  // later one instead of each waiting out the deadline.
  std::mutex silent_mutex;
  std::vector<std::filesystem::path> silent;

  bool is_silent(const std::filesystem::path& volume) {
    if (on_stuck_volume(volume)) return true;
    std::lock_guard lock(silent_mutex);
    return std::ranges::find(silent, volume) != silent.end();
  }
  void mark_silent(const std::filesystem::path& volume) {
    std::lock_guard lock(silent_mutex);
    if (std::ranges::find(silent, volume) == silent.end()) silent.push_back(volume);
  }
};

Sonuc no_answer_record(const AtlasJob& job, std::chrono::milliseconds deadline) {
  Sonuc s;
  s.id = job.id;
  s.ok = false;
  s.ms = kAtlasReplyDeadline.count();
  s.hata = "yanit_vermedi";
  return s;
}

// The loop of one worker thread. A claimed job ends either in a record for the collector or in
// nothing sent; the second leaves the clip's row untouched, so a later pass can plan it again.
void serve_worker(Shared& shared, std::size_t i, app::Channel<Sonuc>::Sender replies) {
  for (;;) {
    // Asked before a job is claimed, so a stop takes effect between jobs; a request under way
    // first gets its answer or meets its deadline.
    if (!atlas_pass_should_continue(shared.state)) return;
    const std::size_t index = shared.next.fetch_add(1);
    if (index >= shared.jobs.size()) return;
    const AtlasJob& job = shared.jobs[index];
    const std::filesystem::path volume = mount_point_of(job.src);
    if (shared.is_silent(volume)) continue;  // the clip stays a candidate
    std::lock_guard lock(*shared.pool.locks[i]);
    AtlasWorker& worker = shared.pool.workers[i];
    auto answer = request_atlas_job(worker, job, shared.deadline);
    if (answer.outcome == AtlasWorker::Outcome::Reply) {
      replies.send(std::move(*answer.reply));
      continue;
    }
    if (answer.outcome == AtlasWorker::Outcome::TimedOut) {
      write_log_line(kLogWarning,
                     fill_in("atlas işçisi {} sn içinde yanıt vermedi, öldürüldü: id={}",
                             kAtlasReplyDeadline.count() / 1000, job.id));
      // A failed start keeps the killed worker: its next request comes back broken.
      if (auto fresh = spawn_atlas_worker(shared.pool.program)) worker = std::move(*fresh);
      // Silent because its clip's volume stopped answering: the clip is not
      // to blame and waits, with the volume's others, for a later pass.
      if (!volume_answers_promptly(volume)) {
        write_log_line(kLogWarning,
                       fill_in("atlas: {} yanıt vermiyor, klipleri sonraki geçişe kaldı",
                               display_file_name(volume)));
        shared.mark_silent(volume);
        continue;
      }
      // Unlike sending nothing, this failure record makes the collector mark the clip as not
      // previewable and stamp the version.
      replies.send(no_answer_record(job, shared.deadline));
      continue;
    }
    // The process ended, could not be written to or sent an unreadable line. A fresh worker gets
    // the same job once more; if that fails too, nothing is sent, so a clip that brings down each
    // helper cannot hold the thread in a loop.
    write_log_line(kLogWarning, kBroken);
    auto fresh = spawn_atlas_worker(shared.pool.program);
    if (!fresh) continue;  // the clip stays a candidate of a later pass
    worker = std::move(*fresh);
    auto again = request_atlas_job(worker, job, shared.deadline);
    if (again.outcome == AtlasWorker::Outcome::Reply) replies.send(std::move(*again.reply));
  }
}

}  // namespace

std::string atlas_request_line(const AtlasJob& job) {
  // nlohmann's object keeps its members sorted by name, which is the order the
  // line needs.
  json line = json::object();
  line["alt"] = job.alt;
  line["id"] = job.id;
  line["kapak"] = job.kapak;
  line["model"] = job.model;
  line["out"] = job.out;
  line["src"] = job.src;
  // The replace handler puts U+FFFD in place of bytes that are not UTF-8, where the default would
  // throw. Indent -1 keeps the object on one line and line feeds in paths are escaped, so the last
  // "\n" is the only one.
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<Sonuc> read_sonuc(std::string_view line) {
  const json value = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  // These point into value, so they may be used only while it lives. An entry still null after the
  // lookup means a missing member.
  std::array<const json*, 11> members{};
  if (value.is_array()) {
    if (value.size() != members.size()) return std::nullopt;
    for (std::size_t i = 0; i < members.size(); ++i) members[i] = &value[i];
  } else if (value.is_object()) {
    // The order must match the indexes in read_values, or one member would be read as another.
    // Other names in the object are ignored, whereas the array form must have exactly eleven
    // values.
    static constexpr std::array<const char*, 11> kNames = {"id",    "ok",       "ms",     "hata",
                                                           "sure",  "hucreler", "hucreW", "hucreH",
                                                           "sutun", "kapak",    "kapakSn"};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      auto it = value.find(kNames[i]);
      if (it != value.end()) members[i] = &*it;
    }
  } else {
    return std::nullopt;
  }
  return read_values(members);
}

std::size_t atlas_worker_count(std::size_t jobs, unsigned processors) {
  // 0 stands for an unknown count and gives 4. With 16 processors the limit is 8, and 3 jobs lower
  // it to 3; no jobs give 0, which run_atlas_jobs raises to 1.
  const std::size_t per_machine = processors == 0 ? 4 : std::clamp(processors, 2u, 8u);
  return std::min(jobs, per_machine);
}

std::size_t atlas_worker_count(std::size_t jobs) {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return atlas_worker_count(jobs, n > 0 ? static_cast<unsigned>(n) : 0);
}

AtlasWorker::AtlasWorker(ChildProcess child, LineChannel::Receiver lines)
    : child_(std::move(child)), lines_(std::make_unique<LineChannel::Receiver>(std::move(lines))) {}

AtlasWorker& AtlasWorker::operator=(AtlasWorker&& other) noexcept {
  if (this != &other) {
    // The old process is killed and its pipes are closed before the new one moves in; serve_worker
    // relies on this when it assigns a fresh worker over a failed one.
    dispose();
    child_ = std::move(other.child_);
    lines_ = std::move(other.lines_);
  }
  return *this;
}

AtlasWorker::~AtlasWorker() { dispose(); }

void AtlasWorker::dispose() {
  // A helper left reading a card that stopped answering may not end even
  // when killed: a watchdog reaps it then, and the pass goes on.
  (void)kill_and_reap(child_);
  child_.close_pipes();
  // With the receiver gone, the reader thread's next send fails and it ends.
  lines_.reset();
}

AtlasWorker::Answer AtlasWorker::request(const AtlasJob& job, std::chrono::milliseconds deadline) {
  if (child_.stdin_fd() < 0 || !lines_ ||
      !write_all_to_pipe(child_.stdin_fd(), atlas_request_line(job)))
    return {Outcome::Broken, std::nullopt};
  // Tells the two empty results apart: the channel closed because the output ended, or the time
  // ran out with the helper still silent.
  bool closed = false;
  auto line = lines_->recv_until(std::chrono::steady_clock::now() + deadline, closed);
  if (!line) {
    if (closed) return {Outcome::Broken, std::nullopt};
    // Replies are matched to requests by order alone, so a late one could be taken for the next
    // job's answer; the process is killed instead of being used again.
    if (!child_.reaped()) child_.kill();
    return {Outcome::TimedOut, std::nullopt};
  }
  auto reply = read_sonuc(*line);
  if (!reply) return {Outcome::Broken, std::nullopt};
  return {Outcome::Reply, std::move(reply)};
}

std::expected<AtlasWorker, std::string> spawn_atlas_worker(const std::string& program) {
  const Command command = low_priority_command(program, power_pressure().has_value());
  auto child =
      ChildProcess::spawn(command, {.in = Stdio::Pipe, .out = Stdio::Pipe, .err = Stdio::Inherit});
  if (!child) return std::unexpected(child.error());
  auto [sender, receiver] = LineChannel::make();
  // The descriptor passes from the child to the reader thread, which closes it when the stream
  // ends.
  const int out = child->release_stdout();
  auto started = app::spawn_detached("atlas-okuyucu", [out, lines = std::move(sender)]() mutable {
    read_lines(out, std::move(lines));
  });
  // Built before the check below, so that its destructor ends the process when the reader did not
  // start; the descriptor no longer belongs to the child and is closed by hand there.
  AtlasWorker worker(std::move(*child), std::move(receiver));
  if (!started) {
    ::close(out);
    return std::unexpected(started.error());
  }
  return worker;
}

AtlasWorker::Answer request_atlas_job(AtlasWorker& worker, const AtlasJob& job,
                                      std::chrono::milliseconds deadline) {
  return worker.request(job, deadline);
}

bool atlas_pass_should_continue(const app::AppState& state) {
  if (state.stop_passes.load() || state.stopping.load()) return false;
  while (state.foreground_requests.load() > 0 && !state.stop_passes.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // Asked again because a stop can come during the wait for foreground requests, which sleeps in
  // steps of 60 ms.
  return !state.stop_passes.load() && !state.stopping.load();
}

bool run_atlas_jobs(const std::vector<AtlasJob>& jobs, std::size_t worker_count,
                    const app::AppState& state, const AtlasCollect& collect,
                    const AtlasRunOptions& options) {
  AtlasWorkerPool pool;
  pool.program = options.program ? *options.program : resolve_helper_program("corvak-atlas");
  if (!program_exists(pool.program)) {
    write_log_line(kLogWarning, kMissing);
    return false;
  }
  for (std::size_t i = 0; i < std::max<std::size_t>(worker_count, 1); ++i) {
    auto worker = spawn_atlas_worker(pool.program);
    if (!worker) {
      write_log_line(kLogWarning, fill_in("atlas işçisi başlatılamadı: {}", worker.error()));
      // The pass goes on with the workers started so far; only an empty pool gives it up, before
      // collect has been called.
      break;
    }
    pool.workers.push_back(std::move(*worker));
    pool.locks.push_back(std::make_unique<std::mutex>());
  }
  if (pool.workers.empty()) {
    write_log_line(kLogWarning, kMissing);
    return false;
  }

  // The pool must not grow from here on, since the threads keep references to its elements and a
  // reallocation would move them.
  Shared shared{jobs, state, pool, options.deadline};
  auto [sender, receiver] = app::Channel<Sonuc>::make();
  {
    // Leaving this block joins the threads, so shared and pool outlive their use. The receive loop
    // runs first and ends when the last sender is gone.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < pool.workers.size(); ++i)
      threads.emplace_back([&shared, i, replies = sender] { serve_worker(shared, i, replies); });
    { auto drop = std::move(sender); }  // the channel closes with the last thread
    while (auto reply = receiver.recv()) collect(*reply);
  }
  // Done only after the join, because the threads use these workers until they end.
  pool.workers.clear();  // every process killed and reaped
  return true;
}

}  // namespace corvak::atlas
