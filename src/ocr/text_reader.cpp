/*
 * Keeps one text recognition process alive and talks to it over pipes, one request line against
 * one JSON reply line. read_with_text_reader holds the handle's lock for a whole batch, starts the
 * process when there is none and passes each request to exchange_with_ocr_helper. A failed
 * exchange ends the batch and closes the process, so a later batch starts a fresh one. A detached
 * thread per process drains standard error into a short shared tail, from which the log quotes
 * after a failure. Languages, tail and environment have mutexes of their own, separate from the
 * handle's lock.
 */
#include "ocr/text_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "dil_kaydi/language_table.h"
#include "guc/power_state.h"
#include "makine/failures.h"
#include "makine/image_engine.h"
#include "makine/machine_clock.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"
#include "surec/programs.h"

namespace corvak::ocr {
namespace {

using nlohmann::json;

constexpr std::size_t kTailLines = 16;
// A UTF-8 character takes at most four bytes, so 960 bytes are enough for the 240 characters kept.
constexpr std::size_t kStderrLineBytes = 960;
constexpr std::size_t kStderrLineChars = 240;
constexpr std::uint64_t kColdLimitS = 90;
constexpr std::uint64_t kWarmLimitS = 20;

std::mutex g_languages_mutex;
std::vector<std::string> g_languages;

std::mutex g_tail_mutex;
std::deque<std::string> g_tail;

// Standard-error readers started and ended: a failed reader's last lines are
// awaited briefly, so the log names what it said before it died.
std::atomic<std::uint64_t> g_stderr_started{0}, g_stderr_ended{0};

// Waits at most 50 steps of 10 ms, half a second, then goes on with whatever the tail holds.
// Counters are compared because the detached threads cannot be joined.
void await_stderr_readers() {
  for (int i = 0; i < 50 && g_stderr_ended.load() < g_stderr_started.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Set at start; the first time-out of a reader that never answered is excused once per run.
std::atomic<bool> g_first_cold_timeout_pending{true};

std::mutex g_env_mutex;
TextReaderEnvironment g_env;

// Returns a copy, so callers run the functions in it without holding g_env_mutex.
TextReaderEnvironment environment() {
  std::lock_guard l(g_env_mutex);
  return g_env;
}

std::string default_program() { return resolve_helper_program("corvak-ocr"); }
bool default_pressure() { return power_pressure().has_value(); }

// The first `n` characters (not bytes) of valid UTF-8.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t chars = 0, i = 0;
  while (i < text.size() && chars < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the character's length, so the cut never falls inside one: for "şa" and
    // n = 1, 0xC5 moves i to 2 and both bytes of ş stay.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  return text.substr(0, std::min(i, text.size()));
}

// An absent member and a null both leave `out` empty and count as success; only a wrong type
// fails. An integer member refuses 2.0, while a double member accepts 2.
template <typename T>
bool read_optional(const json& object, const char* key, std::optional<T>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
    out = it->get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (!it->is_number_integer()) return false;
    out = it->get<std::int64_t>();
  } else {
    if (!it->is_number()) return false;
    out = it->get<double>();
  }
  return true;
}

// One line from the reader's output by the monotonic deadline; none at the
// end of the stream, on a read error, for output that is not UTF-8, or when
// the deadline passed (`timed_out` then set).
std::optional<std::string> read_reply_line(makine::EngineProcess& reader,
                                           MonotonicClock::time_point deadline, bool& timed_out) {
  const int fd = reader.child.stdout_fd();
  // Belongs to the process, not to this call: bytes read past the first line feed wait here for
  // the next call.
  std::string& pending = reader.pending_output;
  for (;;) {
    // Looked at before the clock, so a complete line already received is returned even when the
    // deadline has passed.
    if (const auto nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      if (!is_valid_utf8(line)) return std::nullopt;
      return line;
    }
    if (fd < 0) return std::nullopt;
    const auto now = makine::mono_now();
    if (now >= deadline) {
      timed_out = true;
      return std::nullopt;
    }
    // Short steps, so the deadline follows the machine's clock.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{fd, POLLIN, 0};
    // A remainder below 1 ms is cut to 0, which would make poll return at once and the loop spin;
    // the lower bound of 1 prevents that.
    const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left, 1, 50)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::nullopt;
    if (ready == 0) continue;
    char buf[8192];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A last line without its line feed still counts.
      if (pending.empty() || !is_valid_utf8(pending)) return std::nullopt;
      return std::exchange(pending, {});
    }
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

// When the child's state cannot be told, it is treated as still running and killed.
void kill_unless_ended(ChildProcess& child) {
  auto ended = child.has_ended();
  if (!ended || !*ended) child.kill();
}

// Marks the handle poisoned when the holder leaves by an exception.
class PoisonOnThrow {
 public:
  // The count at construction is the baseline: leaving normally while an outer exception is
  // already unwinding does not poison the handle, only a new exception does.
  explicit PoisonOnThrow(makine::EngineHandle& h) : h_(h), count_(std::uncaught_exceptions()) {}
  ~PoisonOnThrow() {
    if (std::uncaught_exceptions() > count_) h_.poisoned = true;
  }

 private:
  makine::EngineHandle& h_;
  int count_;
};

}  // namespace

// A reply carrying `hata` still parses, so an error reported for one request does not count as a
// failed exchange. A missing "text" leaves an empty string, but a null one is refused, unlike the
// optional members. Unknown members are ignored.
std::optional<OcrReply> parse_ocr_reply(std::string_view line) {
  auto parsed = parse_strict_json(trim_white(line));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& o = *parsed;
  OcrReply reply;
  if (const auto it = o.find("text"); it != o.end()) {
    if (!it->is_string()) return std::nullopt;
    reply.text = it->get<std::string>();
  }
  if (!read_optional(o, "hata", reply.hata) || !read_optional(o, "dil", reply.dil) ||
      !read_optional(o, "algila", reply.algila) || !read_optional(o, "rev", reply.rev) ||
      !read_optional(o, "os", reply.os) || !read_optional(o, "dhash", reply.dhash) ||
      !read_optional(o, "netlik", reply.netlik))
    return std::nullopt;
  if (const auto it = o.find("kutular"); it != o.end()) {
    auto boxes = yogun::read_box_list(*it);
    if (!boxes) return std::nullopt;
    reply.kutular = std::move(*boxes);
  }
  return reply;
}

// A code the registry does not know adds nothing, so an empty or wholly unknown list gives "en-US"
// and the argument is never empty.
std::string ocr_language_argument(const std::vector<std::string>& codes) {
  std::vector<std::string> tags;
  auto add = [&](const std::string& tag) {
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  };
  const auto& registry = language_registry();
  for (const auto& code : codes)
    if (const auto index = parse_language_code(code))
      for (const auto& tag : registry[*index].vision) add(tag);
  add("en-US");
  std::string joined;
  for (const auto& tag : tags) joined += (joined.empty() ? "" : ",") + tag;
  return joined;
}

void set_ocr_languages(const std::vector<std::string>& codes) {
  {
    std::lock_guard l(g_languages_mutex);
    // Compared in order: the same codes in another order count as a change. An equal list returns
    // here, so setting it again every round does not restart the reader.
    if (g_languages == codes) return;
    g_languages = codes;
  }
  makine::shut_text_reader(false);
}

std::vector<std::string> ocr_languages() {
  std::lock_guard l(g_languages_mutex);
  return g_languages;
}

// Only a snapshot, since the lock is gone on return; it also waits while a batch holds that lock.
// Whoever acts on the answer must look at the process again under the lock.
bool ocr_helper_running() {
  auto& h = makine::text_reader_handle();
  std::lock_guard l(h.mutex);
  return !h.poisoned && h.process.has_value();
}

std::expected<makine::EngineProcess, std::string> start_ocr_helper(makine::HeavyTicket ticket) {
  const auto env = environment();
  const bool pressure = env.power_pressure ? env.power_pressure() : default_pressure();
  const std::string program = text_reader_program();
  // nice would start and only then fail to find the program.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(program, ec))
    return std::unexpected(fill_in("OCR yardımcısı başlatılamadı: {}", std::strerror(ENOENT)));
  Command command = low_priority_command(program, pressure);
  command.arg("--diller").arg(ocr_language_argument(ocr_languages()));
  SpawnOptions options;
  options.in = options.out = options.err = Stdio::Pipe;
  auto child = ChildProcess::spawn(command, options);
  if (!child) return std::unexpected(fill_in("OCR yardımcısı başlatılamadı: {}", child.error()));
  makine::text_reader_handle().pid.store(static_cast<std::uint32_t>(child->pid()));
  // The descriptor passes to the thread, which closes it. Draining is needed because a child
  // writing to a full pipe would block. If the thread cannot start, the catch closes the
  // descriptor and counts the reader as ended, so await_stderr_readers does not wait for it.
  if (const int err = child->release_stderr(); err >= 0) {
    try {
      g_stderr_started.fetch_add(1);
      std::thread([err] {
        read_ocr_helper_stderr(err);
        g_stderr_ended.fetch_add(1);
      }).detach();
    } catch (const std::exception&) {
      g_stderr_ended.fetch_add(1);
      ::close(err);
    }
  }
  // Every refusal after the spawn goes through here: the child is killed and waited for, which
  // leaves no zombie, and the published pid returns to 0.
  auto refuse = [&](const char* text) -> std::expected<makine::EngineProcess, std::string> {
    child->kill();
    (void)child->wait();
    makine::text_reader_handle().pid.store(0);
    return std::unexpected(text);
  };
  if (child->stdin_fd() < 0) return refuse("stdin alınamadı");
  if (child->stdout_fd() < 0) return refuse("stdout alınamadı");
  makine::EngineProcess process{std::move(*child), std::move(ticket), {}};
  // Remembers the power state the priority was chosen for; read_with_text_reader checks it before
  // each batch.
  process.braked = pressure;
  process.has_answered = false;
  return process;
}

std::optional<OcrReply> exchange_with_ocr_helper(makine::EngineProcess& reader,
                                                 std::string_view request) {
  std::string line(request);
  line += '\n';
  if (!write_all_to_pipe(reader.child.stdin_fd(), line)) return std::nullopt;
  const std::uint64_t limit = reader.has_answered ? kWarmLimitS : kColdLimitS;
  bool timed_out = false;
  auto reply_line =
      read_reply_line(reader, makine::mono_now() + std::chrono::seconds(limit), timed_out);
  if (timed_out) {
    write_log_line(kLogWarning, "OCR yardımcısı yanıt vermedi, süreç kapatılıyor");
    auto mark = makine::OcrTimeout::Plain;
    // The excuse is spent only by a reader that never answered: the left test short-circuits, so a
    // time-out of a warm reader leaves the flag set.
    if (!reader.has_answered && g_first_cold_timeout_pending.exchange(false))
      mark = makine::OcrTimeout::Excused;
    makine::set_ocr_timeout_mark(mark);
    kill_unless_ended(reader.child);
    return std::nullopt;
  }
  // The end of the stream, a read error and a reply that does not parse also give none, but
  // without a kill here; read_with_text_reader closes the process.
  if (!reply_line) return std::nullopt;
  auto reply = parse_ocr_reply(*reply_line);
  if (reply) reader.has_answered = true;
  return reply;
}

std::optional<std::string> last_ocr_helper_stderr_line() {
  std::lock_guard l(g_tail_mutex);
  if (g_tail.empty()) return std::nullopt;
  return g_tail.back();
}

std::vector<std::string> ocr_stderr_tail() {
  std::lock_guard l(g_tail_mutex);
  return {g_tail.begin(), g_tail.end()};
}

void keep_ocr_stderr_line(std::string_view bytes) {
  // Repaired to valid UTF-8 first, because the byte limit can cut a character in half and
  // first_chars relies on whole ones.
  std::string line = first_chars(std::string(trim_white(utf8_lossy(bytes))), kStderrLineChars);
  if (line.empty()) return;
  std::lock_guard l(g_tail_mutex);
  if (g_tail.size() >= kTailLines) g_tail.pop_front();
  g_tail.push_back(std::move(line));
}

// Takes ownership of `fd` and runs until the writing side is closed. Bytes beyond the line limit
// are dropped up to the next line feed, so memory stays bounded however long a line is.
void read_ocr_helper_stderr(int fd) {
  std::string current;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        keep_ocr_stderr_line(current);
        current.clear();
      } else if (current.size() < kStderrLineBytes) {
        current.push_back(buf[i]);
      }
    }
  }
  if (!current.empty()) keep_ocr_stderr_line(current);
  ::close(fd);
}

std::expected<std::vector<std::optional<OcrReply>>, ReaderFailure> read_with_text_reader(
    const std::vector<std::string>& requests) {
  auto& h = makine::text_reader_handle();
  h.last_use = makine::wall_ms();
  makine::HeavyTicket held;
  // The slot is sought before the reader's lock is taken, so waiting for one keeps nobody else out
  // of the reader. A running reader already holds a ticket of its own.
  if (!ocr_helper_running()) {
    if (auto t = makine::acquire_heavy_slot(makine::HeavyKind::Yazi, [] { return false; }))
      held = makine::HeavyTicket(*t);
  }
  std::unique_lock lock(h.mutex);
  if (h.poisoned) return std::unexpected(ReaderFailure::Poisoned);
  // Declared after `lock`, hence destroyed before it: the poisoned flag is written while the lock
  // is still held.
  PoisonOnThrow poison(h);
  // Priority is fixed when the process is spawned, so a changed brake state needs a new process.
  // The exchange below empties h.process, which makes the start further down run in this same
  // call.
  if (h.process && makine::engine_brake_state(h.process->braked)) {
    write_log_line(kLogInfo, "yazı okuyucu fren hâli değiştiği için yeniden doğuyor");
    // Its slot passes to the replacement; a slot taken above goes back.
    makine::HeavyTicket inherited = std::move(h.process->ticket);
    makine::kill_engine_process(std::exchange(h.process, std::nullopt));
    held = std::move(inherited);
  }
  if (!h.process) {
    // The reader seen running before the lock may be gone by now, in which case no slot was taken
    // above.
    if (held.get() == 0)
      if (auto t = makine::acquire_heavy_slot(makine::HeavyKind::Yazi, [] { return false; }))
        held = makine::HeavyTicket(*t);
    auto started = start_ocr_helper(std::move(held));
    if (!started) {
      write_log_line(kLogWarning, started.error());
      return std::unexpected(ReaderFailure::NotStarted);
    }
    h.process = std::move(*started);
  }
  std::vector<std::optional<OcrReply>> replies;
  replies.reserve(requests.size());
  bool failed = false;
  for (const auto& request : requests) {
    if (request.find('\n') != std::string::npos) {
      // The empty reply holds the place, so replies[i] still belongs to requests[i].
      replies.emplace_back();
      continue;
    }
    auto reply = exchange_with_ocr_helper(*h.process, request);
    if (!reply) {
      // Replies gathered so far are lost with the batch: the caller gets Died, not a shorter list.
      failed = true;
      break;
    }
    replies.push_back(std::move(reply));
  }
  // Read and cleared in one step. A request to quit that arrives during the batch is met after its
  // last request, and the replies are still returned.
  const bool close_requested = h.quit_requested.exchange(false);
  if (failed || close_requested)
    makine::kill_engine_process(std::exchange(h.process, std::nullopt));
  if (failed) {
    // Comes after the kill, because the standard error thread ends only once the writing side of
    // its pipe is closed.
    await_stderr_readers();
    if (auto last = last_ocr_helper_stderr_line())
      write_log_line(kLogWarning, fill_in("yazı okuyucunun son teşhis satırı: {}", *last));
    return std::unexpected(ReaderFailure::Died);
  }
  return replies;
}

std::string text_reader_program() {
  const auto env = environment();
  return env.program ? env.program() : default_program();
}

// Takes effect at the next start; a reader already running keeps what it was started with.
void set_text_reader_environment(TextReaderEnvironment env) {
  std::lock_guard l(g_env_mutex);
  g_env = std::move(env);
}

void reset_text_reader_for_tests() {
  makine::shut_text_reader(false);
  set_text_reader_environment({});
  {
    std::lock_guard l(g_languages_mutex);
    g_languages.clear();
  }
  {
    std::lock_guard l(g_tail_mutex);
    g_tail.clear();
  }
  g_first_cold_timeout_pending = true;
}

}  // namespace corvak::ocr
