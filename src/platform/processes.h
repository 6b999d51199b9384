#pragma once
// Looking at running processes through /proc, in this process: the process
// table, this process's own children and a child's command line. Reading the
// files here costs far less than starting ps or pkill, which read the same
// files after loading themselves.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvak {
inline namespace platform {

struct ProcessRow {
  std::uint32_t pid = 0, ppid = 0;
  std::uint64_t rss_kib = 0;
  std::string name;  // the kernel's short name (at most 15 bytes), as ps's "comm"
  char state = 'R';  // 'Z' for a process that ended and waits to be reaped
};

// Every process of the system (pid, parent, resident KiB, name, state).
std::vector<ProcessRow> read_process_table();

// One process's row; nothing when it is gone or unreadable.
std::optional<ProcessRow> read_process_row(pid_t pid);

// This process, its children and their children: all that a measure of
// the application's and its helpers' memory needs, without the whole table.
std::vector<ProcessRow> read_own_process_line();

// The processes whose parent is `parent`, started by any of its threads or
// adopted by it as a subreaper; sorted.
std::vector<pid_t> children_of(pid_t parent);
// Those of this process.
std::vector<pid_t> own_children();

// The command line as pkill -f matches it: the arguments joined by blanks, or
// "[name]" when the process has none to show (it ended, or is a kernel thread).
// Empty when the process is gone.
std::string process_match_line(pid_t pid);

}  // namespace platform
}  // namespace corvak
