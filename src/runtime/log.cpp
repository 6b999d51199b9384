/*
 * Appends time-stamped lines to the log file in the state folder and works out the paths this
 * needs. write_log_line takes the process-wide lock and hands over to write_line_locked, which
 * prepares the folder, rotates a large file, then opens, formats, writes and closes. The file is
 * opened afresh for each line, so no descriptor is held between calls. The two page handlers at
 * the end only build their text and go through the same entry.
 */
#include "runtime/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "runtime/text.h"

namespace corvak {
inline namespace runtime {
namespace fs = std::filesystem;

namespace {

// Held for the whole of a line, from creating the folder to the last write, so the size check and
// rename of one thread cannot fall between the writes of another.
std::mutex g_log_mutex;
// Set when a writer failed while holding the lock; no line is written after that.
std::atomic<bool> g_log_broken{false};

std::optional<std::int64_t> system_clock_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}
std::optional<std::int64_t> (*g_clock)() = system_clock_seconds;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty search text would match without moving "at" forward, and the loop would not end.
  if (from.empty()) return;
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out.append(to);
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

}  // namespace

fs::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return "/";
  std::string_view value(home);
  if (!is_valid_utf8(value) || trim_white(value).empty()) return "/";
  return fs::path(std::string(value));
}

fs::path log_dir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // The XDG rules ignore relative values.
  if (state != nullptr && state[0] == '/') return fs::path(state) / "Corvak";
  return home_dir() / ".local" / "state" / "Corvak";
}

fs::path log_file_path() { return log_dir() / "corvak.log"; }

namespace log_detail {

std::string clean_message(std::string_view message, std::string_view home_text) {
  std::string text(message);
  std::string home(home_text);
  while (!home.empty() && home.back() == '/') home.pop_back();
  // A home of "/" has been trimmed to nothing by now and is left alone, otherwise every slash in
  // the message would become "~".
  if (home.size() > 1) replace_all(text, home, "~");
  replace_all(text, "\n", " \xC2\xB7 ");
  return text;
}

std::string format_utc_timestamp(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t days = seconds / 86400;
  const std::int64_t rem = seconds % 86400;
  // Days to proleptic Gregorian civil date.
  std::int64_t z = days + 719468;
  // The shift above moves day 0 to 1 March of year 0, so the leap day ends each counted year. An
  // era is 400 years, or 146097 days.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // Counted years start in March, so January and February belong to the next civil year. Second 0
  // gives year 1969, day 306 of it and mp 10, hence month 1, day 1, and this step makes it 1970.
  if (m <= 2) ++y;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                static_cast<long long>(rem / 3600), static_cast<long long>(rem % 3600 / 60),
                static_cast<long long>(rem % 60));
  return buf;
}

void set_clock_for_tests(std::optional<std::int64_t> (*clock)()) {
  // Null puts the system clock back.
  g_clock = clock ? clock : system_clock_seconds;
}

}  // namespace log_detail

namespace {

// The caller must hold g_log_mutex. An early return loses this one line; an exception goes up to
// write_log_line, which then closes the log.
void write_line_locked(std::string_view level, std::string_view message) {
  const fs::path dir = log_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) return;
  ::chmod(dir.c_str(), 0700);

  const fs::path file = dir / "corvak.log";
  struct stat st {};
  // The size is checked before appending, so a file can pass the limit by its last line. The
  // rename replaces an earlier corvak.1.log, so one old file is kept.
  if (::stat(file.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kLogRotateBytes) {
    ::rename(file.c_str(), (dir / "corvak.1.log").c_str());
  }

  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // The mode given to open counts only when the file is created; a file that already existed with
  // group or other bits is narrowed here.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 0077) != 0) {
    while (::fchmod(fd, 0600) != 0 && errno == EINTR) {
    }
  }

  std::string line = log_detail::format_utc_timestamp(g_clock().value_or(0));
  line += " [";
  line += level;
  line += "] ";
  line += log_detail::clean_message(message, utf8_lossy(home_dir().native()));
  line += '\n';
  std::string_view rest = line;
  // A write may take only part of the line, so the loop goes on with what is left. An interrupted
  // call is repeated, and any other failure drops the rest.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

}  // namespace

void write_log_line(std::string_view level, std::string_view message) {
  std::lock_guard lock(g_log_mutex);
  if (g_log_broken.load()) return;
  try {
    write_line_locked(level, message);
  } catch (...) {
    // A writer that fails inside leaves the log closed for the rest of the run,
    // the same as a lock left poisoned.
    g_log_broken.store(true);
  }
}

std::string short_display_path(std::string_view path) {
  std::vector<std::string_view> pieces;
  size_t at = 0;
  // Running up to and including size() lets the last piece end without a slash. Empty pieces are
  // skipped, so "a//b/" gives "a/b".
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > at) pieces.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  if (pieces.empty()) return "";
  if (pieces.size() == 1) return std::string(pieces[0]);
  std::string out(pieces[pieces.size() - 2]);
  out += '/';
  out += pieces.back();
  return out;
}

void on_yuz_olcumu(std::string_view satir) {
  write_log_line(kLogInfo, std::string("açılış (ön yüz) — ") + std::string(satir));
}

void on_yuz_cokmesi(std::string_view bolge, std::string_view mesaj, std::string_view yigin) {
  std::string line = "ön yüz çökmesi — ";
  line += bolge;
  line += ": ";
  line += mesaj;
  // clean_message turns this newline, and those within yigin, into separators, so the whole report
  // stays one line.
  line += '\n';
  line += yigin;
  write_log_line(kLogError, line);
}

}  // namespace runtime
}  // namespace corvak
