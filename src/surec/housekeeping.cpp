/*
 * Finds heavy helper processes whose parent has gone and reports them, and separately reaps
 * children handed over to it. The sweep captures the output of ps, learns from `session_reaper`
 * which process adopts orphans here, and lets `find_orphan_helpers` combine the two; the result
 * goes only to the usage count and the log. The watchdog shares no state with the sweep: it takes
 * ownership of a child and waits for it on a detached thread.
 */
#include "surec/housekeeping.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>
#include <thread>

#include "olcum/usage_counts.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak {
namespace {

// Matched exactly against the reported name. Linux cuts "comm" to 15 bytes, which
// "corvak-embedder" just fills; a longer name would not match.
constexpr std::array<std::string_view, 4> kHeavyHelpers = {"corvak-ocr", "corvak-embedder", "whisper-cli",
                                                           "corvak-atlas"};

// The whole text must be a number in range: an empty string, "12x", "-1" and 4294967296 all give
// nothing.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  std::uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The fields are views into `line` and are valid only as long as its text.
std::vector<std::string_view> split_white(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

struct PsLine {
  std::uint32_t pid, ppid;
  std::string program;
};

// Expects the columns pid, ppid, rss, comm: "812 1 20480 /opt/corvak-ocr" gives pid 812, parent 1
// and "corvak-ocr". The rss must be there but is not read.
std::vector<PsLine> parse_ps(std::string_view output) {
  std::vector<PsLine> lines;
  while (!output.empty()) {
    const size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto f = split_white(line);
    if (f.size() < 4) continue;
    const auto pid = parse_u32(f[0]);
    const auto ppid = parse_u32(f[1]);
    if (!pid || !ppid) continue;
    std::string command(f[3]);
    // A command name with spaces was split too; it is joined again with single spaces before the
    // path is cut off.
    for (size_t k = 4; k < f.size(); ++k) (command += ' ') += f[k];
    const size_t slash = command.rfind('/');
    lines.push_back({*pid, *ppid, slash == std::string::npos ? command : command.substr(slash + 1)});
  }
  return lines;
}

// Linux allows 15 bytes for a thread name and refuses longer ones; the result is ignored here.
void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

std::vector<OrphanRecord> find_orphan_helpers(std::string_view ps_output, const std::set<std::uint32_t>& reapers) {
  const auto lines = parse_ps(ps_output);
  // Collected from all rows first, because a child may be listed before its parent.
  std::set<std::uint32_t> alive;
  for (const auto& l : lines) alive.insert(l.pid);
  std::vector<OrphanRecord> orphans;
  for (const auto& l : lines) {
    bool heavy = false;
    for (auto name : kHeavyHelpers) heavy = heavy || l.program == name;
    if (!heavy) continue;
    // A parent outside our view (ppid 0 in a container) has gone as far as
    // we can tell; pid 1 and the session's subreaper adopt what others leave.
    const bool parent_gone = !alive.contains(l.ppid) || l.ppid == 1 || reapers.contains(l.ppid);
    if (parent_gone) orphans.push_back({l.pid, l.program});
  }
  return orphans;
}

// Forks twice: the middle process exits at once, which orphans the one it started, and that one
// sends its new parent's pid through the pipe.
std::optional<pid_t> session_reaper() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  // Between fork and _exit only async-signal-safe calls: this process has
  // other threads.
  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return std::nullopt;
  }
  if (middle == 0) {
    // Taken before the second fork, so the grandchild knows which parent to see vanish even if the
    // middle process is gone before its first look.
    const pid_t me = ::getpid();
    const pid_t left = ::fork();
    if (left == 0) {
      // Wait to be adopted, then tell who adopted us.
      pid_t parent;
      for (int i = 0; (parent = ::getppid()) == me && i < 2000; ++i) {
        // Naps of 1 ms, at most 2000, so it gives up after about two seconds and then reports the
        // middle process, which the check below refuses.
        const timespec ms{0, 1'000'000};
        ::nanosleep(&ms, nullptr);
      }
      const pid_t report[2] = {parent, ::getpid()};
      [[maybe_unused]] auto w = ::write(ends[1], report, sizeof report);
      ::_exit(0);
    }
    ::_exit(left < 0 ? 1 : 0);
  }
  ::close(ends[1]);
  // Reaps the middle process, so that it does not stay a zombie; a signal only restarts the wait.
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_t report[2] = {-1, -1};
  ssize_t n;
  // Our write end is closed by now, so if the grandchild never came to be, this returns 0 instead
  // of blocking.
  while ((n = ::read(ends[0], report, sizeof report)) < 0 && errno == EINTR) {
  }
  ::close(ends[0]);
  const pid_t reaper = report[0];
  // Zero is refused as well: `getppid` gives it when the parent lies outside the pid namespace.
  if (n != sizeof report || reaper <= 0 || reaper == middle) return std::nullopt;
  if (reaper == ::getpid()) {
    // We adopted it ourselves (we are a subreaper): it is ours to reap.
    while (::waitpid(report[1], nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return reaper;
}

void sweep_orphan_helpers() {
  auto run = run_and_capture(Command{std::string(kPsPath), {"-Ao", "pid=,ppid=,rss=,comm="}});
  if (!run) return;
  std::set<std::uint32_t> reapers;
  // Without an answer the set stays empty, and only an unlisted parent or pid 1 marks an orphan.
  if (auto reaper = session_reaper()) reapers.insert(static_cast<std::uint32_t>(*reaper));
  const auto orphans = find_orphan_helpers(utf8_lossy(run->out), reapers);
  if (orphans.empty()) return;
  // Adds the number of orphans, not one per sweep.
  add_usage_count("oturum.oksuz_surec", orphans.size());
  std::string list;
  for (const auto& o : orphans) {
    if (!list.empty()) list += ", ";
    list += o.program + " (pid " + std::to_string(o.pid) + ")";
  }
  write_log_line(kLogWarning, "öksüz ağır süreç: " + list +
                                  " — önceki oturum düzgün kapanmamış; Sistem Gözetmeni'nden kapatılabilir");
}

void spawn_process_watchdog(ChildProcess child) {
  try {
    // The thread owns the child from here on, so the caller need not keep anything alive;
    // `mutable` lets it change its captured child.
    std::thread([child = std::move(child)]() mutable {
      name_this_thread("surec-bekcisi");
      (void)child.wait();
      // Closed only after the wait, so a child still writing does not meet a broken pipe.
      child.close_pipes();
    }).detach();
  } catch (const std::system_error&) {
    // Not watched any more; the child is dropped as it is.
  }
}

}  // namespace corvak
