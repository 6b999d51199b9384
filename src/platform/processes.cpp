/*
 * Turns the text files under /proc into process rows, child lists and match lines. Small helpers
 * read a file whole and cut it into words and numbers; read_process_row builds one row from them,
 * and the table and own-line readers call it for the pids they find. Processes can end between two
 * reads, so a pid that cannot be read is skipped and a result is not an atomic snapshot. Nothing
 * is kept between calls.
 */
#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

namespace corvak {
inline namespace platform {
namespace {

// /proc files report their size as 0, so they are read to the end.
std::optional<std::string> read_proc_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any byte arrives; that is retried, not taken for a
    // failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

template <typename N>
std::optional<N> parse_number(std::string_view text) {
  N value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12a" stops early at the 'a', and an empty text or a value
  // too large for N fails too, so no partial number gets through.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The next blank-separated word of `text` from `at` on; `at` moves past it.
std::string_view next_word(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
  const std::size_t start = at;
  while (at < text.size() && text[at] != ' ' && text[at] != '\n') ++at;
  return text.substr(start, at - start);
}

std::uint64_t page_kib() {
  const long page = ::sysconf(_SC_PAGESIZE);
  // Falls back to 4 KiB when the page size cannot be had. With 4096-byte pages the factor is 4, so
  // 250 resident pages make 1000 KiB.
  return page > 0 ? static_cast<std::uint64_t>(page) / 1024 : 4;
}

bool all_digits(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

// "pid (name) state ppid ...": the name may itself hold blanks and ")".
struct StatLine {
  std::string name;
  char state = 0;
  std::uint32_t ppid = 0;
};
std::optional<StatLine> parse_stat(std::string_view text) {
  // The first '(' and the last ')' bound the name: "7 (a) b) S 1" gives the name "a) b", the state
  // 'S' and the parent 1.
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  StatLine line;
  line.name = std::string(text.substr(open + 1, close - open - 1));
  std::size_t at = close + 1;
  const auto state = next_word(text, at);
  const auto ppid = parse_number<std::uint32_t>(next_word(text, at));
  if (state.size() != 1 || !ppid) return std::nullopt;
  line.state = state[0];
  line.ppid = *ppid;
  return line;
}

std::vector<pid_t> children_from_table(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& row : read_process_table())
    if (row.ppid == static_cast<std::uint32_t>(parent))
      children.push_back(static_cast<pid_t>(row.pid));
  return children;
}

}  // namespace

std::optional<ProcessRow> read_process_row(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  const auto stat_text = read_proc_file(dir + "/stat");
  if (!stat_text) return std::nullopt;
  auto stat = parse_stat(*stat_text);
  if (!stat) return std::nullopt;
  const auto statm = read_proc_file(dir + "/statm");
  if (!statm) return std::nullopt;
  std::size_t at = 0;
  (void)next_word(*statm, at);  // the whole size
  // The second word of statm is the resident size, counted in pages.
  const auto resident = parse_number<std::uint64_t>(next_word(*statm, at));
  if (!resident) return std::nullopt;
  ProcessRow row;
  row.pid = static_cast<std::uint32_t>(pid);
  row.ppid = stat->ppid;
  row.rss_kib = *resident * page_kib();
  row.name = std::move(stat->name);
  row.state = stat->state;
  return row;
}

std::vector<ProcessRow> read_process_table() {
  std::vector<ProcessRow> rows;
  DIR* dir = ::opendir("/proc");
  if (!dir) return rows;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    // /proc also holds entries such as "meminfo" and "self"; the numeric names are the processes.
    if (!all_digits(name)) continue;
    const auto pid = parse_number<pid_t>(name);
    if (!pid) continue;
    if (auto row = read_process_row(*pid)) rows.push_back(std::move(*row));
  }
  ::closedir(dir);
  return rows;
}

std::vector<pid_t> children_of(pid_t parent) {
  // Each thread keeps the list of the children it started.
  const std::string task_dir = "/proc/" + std::to_string(parent) + "/task";
  DIR* tasks = ::opendir(task_dir.c_str());
  if (!tasks) return {};
  std::vector<pid_t> children;
  // Set once any thread's list could be read, even an empty one. This tells "no children" from "no
  // list to read", and only the second case costs a scan of the whole process table.
  bool listed = false;
  while (const dirent* e = ::readdir(tasks)) {
    const std::string_view tid = e->d_name;
    if (!all_digits(tid)) continue;
    // A thread that ended meanwhile has handed its children to another one.
    const auto text = read_proc_file(task_dir + "/" + std::string(tid) + "/children");
    if (!text) continue;
    listed = true;
    std::size_t at = 0;
    for (auto word = next_word(*text, at); !word.empty(); word = next_word(*text, at))
      if (const auto pid = parse_number<pid_t>(word)) children.push_back(*pid);
  }
  ::closedir(tasks);
  // A kernel built without the lists: every process's parent is looked at.
  if (!listed) children = children_from_table(parent);
  // unique drops only neighbouring repeats, so the sort has to come first. A child handed from one
  // thread to another during the walk can be listed twice.
  std::ranges::sort(children);
  const auto repeated = std::ranges::unique(children);
  children.erase(repeated.begin(), repeated.end());
  return children;
}

std::vector<pid_t> own_children() { return children_of(::getpid()); }

std::vector<ProcessRow> read_own_process_line() {
  const pid_t self = ::getpid();
  std::vector<ProcessRow> rows;
  if (auto own = read_process_row(self)) rows.push_back(std::move(*own));
  for (const pid_t child : children_of(self)) {
    if (auto row = read_process_row(child)) rows.push_back(std::move(*row));
    for (const pid_t grandchild : children_of(child))
      if (auto row = read_process_row(grandchild)) rows.push_back(std::move(*row));
  }
  return rows;
}

std::string process_match_line(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  auto line = read_proc_file(dir + "/cmdline");
  if (!line) return {};
  while (!line->empty() && line->back() == '\0') line->pop_back();
  if (line->empty()) {
    const auto stat_text = read_proc_file(dir + "/stat");
    const auto stat = stat_text ? parse_stat(*stat_text) : std::nullopt;
    return stat ? "[" + stat->name + "]" : std::string();
  }
  // The trailing NULs are gone by now, so no blank is left at the end: "ls\0-l\0" becomes "ls -l".
  std::ranges::replace(*line, '\0', ' ');
  return *line;
}

}  // namespace platform
}  // namespace corvak
