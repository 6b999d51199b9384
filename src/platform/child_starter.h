#pragma once
// A small process of our own, forked before anything else is open, that
// starts every child for us. A child forked from the application itself
// inherits its open files, and the kernel flushes each one that lies on a
// FUSE volume when the child closes it at exec: with a card reader or a
// share that stopped answering, that child (and whoever waits for it) waits
// in the kernel for good, even through SIGKILL, while holding a copy of every
// descriptor we have, the instance lock among them. The starter holds none
// of those files, so its children start whatever hangs.
//
// The starter clones each child with CLONE_PARENT: the child is ours, to be
// waited for, killed and counted as if we had forked it.
//
// A spare forked at the same moment starts the starter, and a new one when
// the starter has ended or stopped answering: a starter forked from the
// application later would hold its files, and its children with it.
#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvak {
inline namespace platform {

// Forks the spare and has it start the starter; call it first thing in main,
// before any thread or file of a volume exists. False when they could not be
// started: children are then started from this process as before. The spare
// is forked once only; a later call, while no starter serves, asks the spare
// for one.
bool start_child_starter();
// Whether children go through the starter now.
bool child_starter_running();
// Our ends of the starter's and the spare's sockets and the watches of their
// ends (none without them): what the exit's sweep leaves open while a new
// instance is still to be started.
std::vector<int> child_starter_descriptors();

// One start. The descriptors are ours; the starter puts them at 0, 1 and 2
// (-1: the null device) and the pass list at its numbers.
struct StarterRequest {
  const std::string* program = nullptr;
  std::span<char* const> argv;  // ends with nullptr
  std::span<char* const> envp;  // ends with nullptr
  int stdio[3] = {-1, -1, -1};
  bool own_process_group = false;
  int cgroup_procs_fd = -1;
  std::span<const std::pair<int, rlim_t>> limits;
  std::span<const std::pair<int, int>> pass_fds;
};

// What came of a start through the starter: none when no starter serves (the
// caller starts the child itself); else the child's pid, or the errno of the
// failure with the pid of a child that failed before its program began (ours
// to reap) or -1.
struct StarterAnswer {
  pid_t pid = -1;
  int error = 0;
};
// A starter that has ended or gives no answer within moments is given up
// (killed, reaped, logged) and the spare starts a new one for this start and
// the later ones; without a spare they answer none.
std::optional<StarterAnswer> start_through_starter(const StarterRequest& request);

// Between fork and exec (async-signal-safe): every descriptor above the
// standard streams but `keep` is made close-on-exec, so a program holds
// exactly its streams and what it was handed, whatever was left open here.
void keep_only_at_exec(std::span<const int> keep);

// After the fork: the errno the child reported over its close-on-exec pipe
// before its program began, or 0 once the pipe closed at exec. An exec that
// has not come back within moments (its program on a volume that hangs, or
// a file of ours there whose close at exec waits) counts as started. Does
// not close `report`.
int exec_failure_reported(int report);

}  // namespace platform
}  // namespace corvak
