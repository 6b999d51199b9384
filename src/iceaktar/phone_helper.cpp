/*
 * Keeps one helper process running and turns its line-based JSON output into shared phone state
 * and download events. A start spawns the child, puts a fresh receiver in place and hands the
 * child's output to a detached reader, which cuts it into lines and applies them to
 * `phone_state()`. Progress, finished and failed downloads change no state; they go through the
 * channel to `next_phone_event`. Commands travel the other way, written straight to the child's
 * input. The child, the receiver and the time of the last start each sit behind their own lock,
 * and the phone state has a separate one.
 */
#include "iceaktar/phone_helper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <thread>

#include "app/threads.h"
#include "platform/child_process.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "surec/programs.h"

namespace corvak::iceaktar {
namespace {

using json = nlohmann::json;
using corvak::fill_in;

struct HelperSlot {
  ChildProcess child;
};

// Empty until the first start succeeds. A helper that has ended stays here until the next
// `start_phone_helper` collects it, so a filled slot does not prove a live process.
Guarded<std::optional<HelperSlot>>& helper_slot() {
  static Guarded<std::optional<HelperSlot>> slot;
  return slot;
}
// Time of the last start attempt, not of the last success; empty lets the next start go ahead at
// once.
Guarded<std::optional<MonotonicClock::time_point>>& last_start() {
  static Guarded<std::optional<MonotonicClock::time_point>> when;
  return when;
}
Guarded<std::optional<PhoneEventChannel::Receiver>>& event_receiver() {
  static Guarded<std::optional<PhoneEventChannel::Receiver>> receiver;
  return receiver;
}

// Guards the two overrides below, which tests may set while other threads read them.
std::mutex g_seam_mutex;
std::string g_program_for_tests;
std::shared_ptr<const MonotonicClock> g_clock_for_tests;

MonotonicClock::time_point now() {
  std::lock_guard l(g_seam_mutex);
  return g_clock_for_tests ? g_clock_for_tests->now() : std::chrono::steady_clock::now();
}

std::string helper_program() {
  {
    // The inner scope drops the mutex before the lookup, so `resolve_helper_program` never runs
    // with it held.
    std::lock_guard l(g_seam_mutex);
    if (!g_program_for_tests.empty()) return g_program_for_tests;
  }
  return resolve_helper_program("corvak-telefon");
}

// `stat` follows symbolic links, so a link to a regular file passes; a path that cannot be
// examined counts as no file.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

constexpr std::chrono::seconds kRestartSpacing{30};

// ---- Lenient member reads of one output line ---------------------------------

std::string text_member(const json& line, const char* key) {
  // A missing member and one of the wrong type both read as an empty string, so callers cannot
  // tell these from a real "".
  const auto it = line.find(key);
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool bool_member(const json& line, const char* key) {
  const auto it = line.find(key);
  return it != line.end() && it->is_boolean() && it->get<bool>();
}
// Reads 7 as 7, but a missing member, -3, 2.0 or "7" as 0. Job numbers start at 1, so 0 never
// names a real job.
std::uint64_t job_member(const json& line, const char* key) {
  const auto it = line.find(key);
  if (it == line.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

// A name a file may carry on the Mac side: no hidden name, no separator, no NUL.
bool safe_name(const std::string& name) {
  // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
  // Refusing a leading dot also rules out "." and "..".
  return !name.empty() && name.front() != '.' &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The reference points into a `std::map`, so adding other devices leaves it valid; erasing this
// one does not.
PhoneDevice& device_entry(PhoneState& state, const std::string& id) {
  auto [it, inserted] = state.devices.try_emplace(id);
  if (inserted) it->second.id = id;
  return it->second;
}

// Shows -1 for a device without a catalogue and 0 for one whose catalogue is empty, so going from
// one to the other changes the text and gets logged.
std::string devices_summary(const PhoneState& state) {
  std::string out;
  for (const auto& [id, device] : state.devices) {
    if (!out.empty()) out += "; ";
    const std::int64_t videos =
        device.katalog ? static_cast<std::int64_t>(device.katalog->size()) : -1;
    out += fill_in("{} kilitli={} video={}", device.ad, device.kilitli, videos);
  }
  return out;
}

// Applies one line to the state; an event when the line carries one.
std::optional<PhoneEvent> apply_line(PhoneState& state, const json& line, bool& summarise) {
  // Stays true for lines that may change the device list. The download branches clear it, so
  // frequent progress lines do not rebuild the summary.
  summarise = true;
  // Text that is not valid JSON arrives as a discarded value, which is no object, and is dropped
  // here.
  if (!line.is_object()) return std::nullopt;
  const auto olay_it = line.find("olay");
  if (olay_it == line.end() || !olay_it->is_string()) return std::nullopt;
  const std::string olay = olay_it->get<std::string>();
  if (olay == "cihaz") {
    const auto id = line.find("id");
    if (id == line.end() || !id->is_string()) return std::nullopt;
    PhoneDevice& device = device_entry(state, id->get<std::string>());
    device.id = id->get<std::string>();
    device.ad = text_member(line, "ad");
    device.tur = text_member(line, "tur");
    device.kilitli = bool_member(line, "kilitli");
    device.apple = bool_member(line, "apple");
    // Only an explicit `false` takes the catalogue away. A line without this member, sent for
    // example when the lock state changes, keeps the list already held.
    const auto katalog = line.find("katalog");
    if (katalog != line.end() && katalog->is_boolean() && !katalog->get<bool>())
      device.katalog.reset();
  } else if (olay == "gitti") {
    state.devices.erase(text_member(line, "id"));
  } else if (olay == "katalog") {
    // Without an array the old list stays. With one, the whole list is replaced, leaving out
    // single entries that fail to parse; an empty array gives a present but empty catalogue.
    const auto files = line.find("dosyalar");
    if (files == line.end() || !files->is_array()) return std::nullopt;
    std::vector<PhoneFile> list;
    for (const auto& entry : *files)
      if (auto file = parse_phone_file_entry(entry)) list.push_back(std::move(*file));
    const std::string id = text_member(line, "id");
    // May create the device when its catalogue comes before its "cihaz" line; name and kind then
    // stay empty until that line arrives.
    PhoneDevice& device = device_entry(state, id);
    device.id = id;
    device.katalog = std::move(list);
  } else if (olay == "kare") {
    // Without a path the key is still stored, with no value: the answer "no thumbnail" differs
    // from no answer yet.
    const auto yol = line.find("yol");
    std::optional<std::string> path;
    if (yol != line.end() && yol->is_string()) path = yol->get<std::string>();
    state.thumbnails[thumbnail_key(text_member(line, "id"), text_member(line, "klasor"),
                                   text_member(line, "ad"))] = std::move(path);
  } else if (olay == "ilerleme") {
    summarise = false;
    return PhoneProgress{job_member(line, "is"), job_member(line, "bayt")};
  } else if (olay == "indi") {
    summarise = false;
    // Stays -1 unless the number fits a signed 64-bit value: 9223372036854775808 is one too large
    // and would turn negative in the conversion.
    std::int64_t size = -1;
    const auto boyut = line.find("boyut");
    if (boyut != line.end() && boyut->is_number_integer() &&
        (!boyut->is_number_unsigned() ||
         boyut->get<std::uint64_t>() <=
             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
      size = boyut->get<std::int64_t>();
    return PhoneReceived{job_member(line, "is"), text_member(line, "yol"), size};
  } else if (olay == "hata") {
    summarise = false;
    return PhoneFailed{job_member(line, "is"), text_member(line, "mesaj")};
  }
  return std::nullopt;
}

void handle_line(const std::string& raw, PhoneEventChannel::Sender& events,
                 std::string& last_summary) {
  // Matched as raw text before parsing, so these notices reach the log whole and never take the
  // state lock.
  if (raw.find("\"olay\":\"not\"") != std::string::npos) {
    write_log_line(kLogInfo, "telefon yardımcısı: " + raw);
    return;
  }
  // Declared outside the locked scope so that the send below happens after the state is released.
  std::optional<PhoneEvent> event;
  {
    auto state = phone_state().lock();
    if (!state) return;  // a poisoned state drops the line
    bool summarise = true;
    // The `false` turns off exceptions: a broken line yields a discarded value instead of ending
    // the reader thread.
    event = apply_line(**state, json::parse(raw, nullptr, false), summarise);
    if (summarise) {
      std::string summary = devices_summary(**state);
      if (summary != last_summary) {
        write_log_line(kLogInfo, "telefon: [" + summary + "]");
        last_summary = std::move(summary);
      }
    }
  }
  // A receiver replaced by a newer run refuses the event; reading goes on.
  if (event) (void)events.send(std::move(*event));
}

std::atomic<std::uint64_t> g_job_numbers{0};

}  // namespace

Guarded<PhoneState>& phone_state() {
  static Guarded<PhoneState> state;
  return state;
}

std::string thumbnail_key(std::string_view id, std::string_view klasor, std::string_view ad) {
  return fill_in("{}/{}/{}", id, klasor, ad);
}

std::uint64_t next_phone_job_number() {
  // `fetch_add` returns the old value, so the first caller gets 0 + 1 = 1. Relaxed order is enough
  // because only uniqueness matters.
  return g_job_numbers.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Folder, name and size are required, and a bad one refuses the entry. Date, duration and the
// exact-size flag are optional and keep their defaults when missing or of the wrong type.
std::optional<PhoneFile> parse_phone_file_entry(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto klasor = entry.find("klasor");
  const auto ad = entry.find("ad");
  const auto boyut = entry.find("boyut");
  if (klasor == entry.end() || !klasor->is_string() || ad == entry.end() || !ad->is_string() ||
      boyut == entry.end() || !boyut->is_number_integer())
    return std::nullopt;
  if (boyut->is_number_unsigned() &&
      boyut->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  PhoneFile file;
  file.klasor = klasor->get<std::string>();
  file.ad = ad->get<std::string>();
  file.boyut = boyut->get<std::int64_t>();
  // Unlike the size, a date too large for a signed 64-bit value does not refuse the entry; it
  // stays 0, meaning unknown.
  if (const auto tarih = entry.find("tarih"); tarih != entry.end() && tarih->is_number_integer()) {
    if (!tarih->is_number_unsigned() ||
        tarih->get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      file.tarih = tarih->get<std::int64_t>();
  }
  if (const auto sure = entry.find("sure"); sure != entry.end() && sure->is_number())
    file.sure = sure->get<double>();
  if (const auto kesin = entry.find("boyut_kesin"); kesin != entry.end() && kesin->is_boolean())
    file.boyut_kesin = kesin->get<bool>();
  // The name later becomes part of the destination path. The folder may be empty but must
  // otherwise be a single component: "100APPLE" passes, "DCIM/100APPLE" drops the entry.
  if (!safe_name(file.ad)) return std::nullopt;
  if (!file.klasor.empty() && !safe_name(file.klasor)) return std::nullopt;
  return file;
}

void run_phone_event_loop(int fd, PhoneEventChannel::Sender events) {
  std::string pending;
  std::string last_summary;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    // One read may hold several lines or part of one. After `{"a":1}\n{"b"` the first line is
    // handled and `{"b"` waits in `pending` for the next read.
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      handle_line(line, events, last_summary);
    }
  }
  // A last line without its line feed still counts.
  if (!pending.empty()) handle_line(pending, events, last_summary);
  ::close(fd);
  // Comes after the last line is applied, since that line could add a device again. Thumbnails are
  // kept.
  if (auto state = phone_state().lock()) (**state).devices.clear();
  // `events` ends with this function: waiters then hear that the helper closed.
}

void start_phone_helper() {
  // The slot is held only to decide and to keep the child: a start may wait
  // on the child's exec, and a command sent to the helper must not wait on
  // that. One start runs at a time.
  static std::atomic<bool> starting{false};
  {
    auto slot = helper_slot().lock();
    if (!slot || starting.load()) return;
    if (**slot) {
      // Only a successful query that reports no exit counts as running; a failed query is treated
      // like an ended child, and the slot is emptied.
      auto ended = (**slot)->child.try_wait();
      if (ended && !*ended) return;  // still running
      (**slot)->child.close_pipes();
      (**slot).reset();
    }
    auto when = last_start().lock();
    if (when) {
      const auto t = now();
      // With a last attempt at 100 s, 129 s is refused and 130 s goes ahead. A clock reading
      // before the stored time is refused too, and the time is stored before spawning, so failed
      // starts are spaced as well.
      if (**when && (t < ***when || t - ***when < kRestartSpacing)) return;
      **when = t;
    }
    // Set while the slot is still locked, so two callers cannot both pass the check above.
    starting = true;
  }
  // Clears the flag on every return path. Being declared before the final slot lock, it is
  // destroyed after it, so no other start sees the flag down before the new child is in place.
  struct Started {
    ~Started() { starting = false; }
  } started_guard;
  const std::string program = helper_program();
  if (!is_regular_file(program)) return;  // the lookup has logged a missing helper
  SpawnOptions options;
  options.in = Stdio::Pipe;
  options.out = Stdio::Pipe;
  options.err = Stdio::Null;
  auto child = ChildProcess::spawn(Command{program, {}}, options);
  if (!child) {
    write_log_line(kLogWarning, "telefon yardımcısı başlatılamadı: " + child.error());
    return;
  }
  auto [sender, receiver] = PhoneEventChannel::make();
  if (auto held = event_receiver().lock()) {
    (**held).reset();
    (**held).emplace(std::move(receiver));
  }
  // From here the descriptor belongs to the reader, which closes it when its loop ends; if no
  // thread starts, it must be closed by hand.
  const int out_fd = child->release_stdout();
  auto started = app::spawn_detached("", [out_fd, tx = std::move(sender)]() mutable {
    run_phone_event_loop(out_fd, std::move(tx));
  });
  if (!started) {
    // Nobody would read its output: end it now and try again later.
    ::close(out_fd);
    child->close_stdin();
    child->kill();
    (void)child->wait();
    write_log_line(kLogWarning, "telefon yardımcısı başlatılamadı: " + started.error());
    return;
  }
  write_log_line(kLogInfo, "telefon yardımcısı başladı");
  // Until the child is stored here, `send_phone_command` reports that no helper is running, even
  // though the process already exists.
  auto slot = helper_slot().lock();
  if (!slot) return;
  if (**slot) (**slot)->child.close_pipes();
  (**slot).emplace(HelperSlot{std::move(*child)});
}

void stop_phone_helper() {
  // The child stays in the slot so a later start can collect it, and the reader goes on until the
  // output closes.
  auto slot = helper_slot().lock();
  if (!slot || !**slot) return;
  (**slot)->child.close_stdin();
}

std::expected<void, std::string> send_phone_command(const json& command) {
  // Held through the write, so commands from two threads cannot mix within a line.
  auto slot = helper_slot().lock();
  if (!slot) return std::unexpected(slot.error());
  if (!**slot || (**slot)->child.stdin_fd() < 0) return std::unexpected(kPhoneHelperNotRunning);
  // Compact output escapes line feeds inside strings, leaving the added one as the only line end.
  // `replace` substitutes invalid UTF-8, which would otherwise make `dump` throw.
  const std::string line = command.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  if (auto written = write_all_to_pipe((**slot)->child.stdin_fd(), line); !written)
    return std::unexpected(errno_text(written.error()));
  return {};
}

std::expected<std::optional<PhoneEvent>, std::string> next_phone_event(
    std::chrono::milliseconds wait) {
  // Held for the whole wait, so a start cannot replace the receiver while it is in use.
  auto held = event_receiver().lock();
  if (!held) return std::unexpected(held.error());
  if (!**held) return std::unexpected(kPhoneHelperNotRunning);
  bool closed = false;
  // Uses the real clock, not `now()`: the test clock governs only the restart spacing.
  auto event = (**held)->recv_until(std::chrono::steady_clock::now() + wait, closed);
  if (event) return event;
  if (closed) return std::unexpected(kPhoneHelperClosed);
  return std::optional<PhoneEvent>();
}

namespace phone_helper_detail {

void set_program_for_tests(std::string program) {
  std::lock_guard l(g_seam_mutex);
  g_program_for_tests = std::move(program);
}

void set_clock_for_tests(std::shared_ptr<const MonotonicClock> clock) {
  std::lock_guard l(g_seam_mutex);
  g_clock_for_tests = std::move(clock);
}

void forget_last_start_for_tests() {
  if (auto when = last_start().lock()) (**when).reset();
}

// An empty slot, a failed lock or a failed query also counts as ended. The state is checked before
// the limit, so a limit of 0 still looks once, and the slot is released during each sleep.
bool wait_helper_ended_for_tests(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      auto slot = helper_slot().lock();
      if (!slot || !**slot) return true;
      auto ended = (**slot)->child.try_wait();
      if (!ended || *ended) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace phone_helper_detail

}  // namespace corvak::iceaktar
