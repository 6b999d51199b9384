#include "surec/leftover_helpers.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include "runtime/log.h"
#include "runtime/usage_counts.h"

namespace corvak {
inline namespace surec {
namespace {

constexpr std::array<std::string_view, 4> kHeavyHelpers = {"corvak-ocr", "corvak-embedder",
                                                           "whisper-cli", "corvak-atlas"};

bool is_heavy_helper(std::string_view program) {
  return std::ranges::find(kHeavyHelpers, program) != kHeavyHelpers.end();
}

}  // namespace

std::vector<OrphanRecord> find_orphan_helpers(const std::vector<ProcessRow>& rows,
                                              const std::set<std::uint32_t>& reapers) {
  std::set<std::uint32_t> alive;
  for (const auto& r : rows) alive.insert(r.pid);
  std::vector<OrphanRecord> orphans;
  for (const auto& r : rows) {
    // An ended helper waiting to be reaped holds nothing any more.
    if (r.state == 'Z' || !is_heavy_helper(r.name)) continue;
    // A parent outside our view (ppid 0 in a container) has gone as far as
    // we can tell; pid 1 and the session's subreaper adopt what others leave.
    const bool parent_gone = !alive.contains(r.ppid) || r.ppid == 1 || reapers.contains(r.ppid);
    if (parent_gone) orphans.push_back({r.pid, r.name});
  }
  return orphans;
}

bool reaper_decides(const std::vector<ProcessRow>& rows, std::uint32_t self) {
  // The kernel hands an orphan to the nearest subreaper among its parent's
  // ancestors, else to pid 1: for us that is this process or one of ours.
  std::set<std::uint32_t> line;
  for (std::uint32_t at = self; at > 1 && line.insert(at).second;) {
    const auto row = std::ranges::find(rows, at, &ProcessRow::pid);
    if (row == rows.end()) break;
    at = row->ppid;
  }
  return std::ranges::any_of(rows, [&](const ProcessRow& r) {
    return r.state != 'Z' && is_heavy_helper(r.name) && line.contains(r.ppid);
  });
}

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
    const pid_t me = ::getpid();
    const pid_t left = ::fork();
    if (left == 0) {
      // Wait to be adopted, then tell who adopted us.
      pid_t parent;
      for (int i = 0; (parent = ::getppid()) == me && i < 2000; ++i) {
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
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_t report[2] = {-1, -1};
  ssize_t n;
  while ((n = ::read(ends[0], report, sizeof report)) < 0 && errno == EINTR) {
  }
  ::close(ends[0]);
  const pid_t reaper = report[0];
  if (n != sizeof report || reaper <= 0 || reaper == middle) return std::nullopt;
  if (reaper == ::getpid()) {
    // We adopted it ourselves (we are a subreaper): it is ours to reap.
    while (::waitpid(report[1], nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return reaper;
}

void sweep_orphan_helpers() {
  const auto rows = read_process_table();
  if (rows.empty()) return;
  // Finding the subreaper costs two forks of this large process; it is asked
  // only when a helper's parent could be it.
  std::set<std::uint32_t> reapers;
  if (reaper_decides(rows, static_cast<std::uint32_t>(::getpid())))
    if (auto reaper = session_reaper()) reapers.insert(static_cast<std::uint32_t>(*reaper));
  const auto orphans = find_orphan_helpers(rows, reapers);
  if (orphans.empty()) return;
  add_usage_count("oturum.oksuz_surec", orphans.size());
  std::string list;
  for (const auto& o : orphans) {
    if (!list.empty()) list += ", ";
    list += o.program + " (pid " + std::to_string(o.pid) + ")";
  }
  write_log_line(kLogWarning,
                 "öksüz ağır süreç: " + list +
                     " — önceki oturum düzgün kapanmamış; Sistem Gözetmeni'nden kapatılabilir");
}

}  // namespace surec
}  // namespace corvak
