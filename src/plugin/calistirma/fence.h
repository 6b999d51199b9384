#pragma once
// The fence around one run of a plugin program, on top of its sandbox's
// namespaces: resource limits the child sets before exec, a process limit
// that also holds for root (a pids cgroup of the run), and a seccomp filter
// that bubblewrap installs before it starts the program.
//
//   auto fence = PluginFence::make(timeout_s);
//   SpawnOptions options{...};
//   fence->apply(options);          // limits, the cgroup, the filter's fd
//   ... run ...
//   if (fence->process_limit_reached()) ...
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.h"

namespace corvak::plugin::calistirma {

// Processes and threads of one run together (a model runtime starts a thread
// per core); open files per process; address space per process.
inline constexpr std::uint64_t kPluginProcessLimit = 256;
inline constexpr rlim_t kPluginOpenFileLimit = 1024;
inline constexpr rlim_t kPluginAddressSpaceLimit = rlim_t{16} << 30;
// The descriptor bubblewrap reads the seccomp program from (`--seccomp 3`).
inline constexpr int kSandboxSeccompFd = 3;

// The filter as classic BPF: calls a plugin never needs (tracing, mounts,
// keys, BPF, perf, userfaultfd, modules, namespaces, clocks, io_uring …)
// fail with EPERM, clone3 with ENOSYS (so the C library falls back to clone,
// whose namespace flags the filter can see), and another architecture's
// calls end the process. An empty result where this architecture is not
// known to the filter.
std::vector<unsigned char> plugin_seccomp_program();

// A pids cgroup made for one run and removed with it. `make` tries the
// unified hierarchy, then a v1 pids hierarchy, below this process's own
// group; the error says why neither could be used.
class PidsGroup {
 public:
  static std::expected<PidsGroup, std::string> make(std::uint64_t max_pids);
  PidsGroup(PidsGroup&& other) noexcept;
  PidsGroup& operator=(PidsGroup&& other) noexcept;
  PidsGroup(const PidsGroup&) = delete;
  PidsGroup& operator=(const PidsGroup&) = delete;
  ~PidsGroup();

  const std::filesystem::path& dir() const { return dir_; }
  int procs_fd() const { return procs_fd_; }
  // Whether a fork was refused at the limit ("max" of pids.events).
  bool limit_reached() const;
  // SIGKILL to every process of the group, again until none is left or
  // `most` has passed: a bomb refills the places its killed ones free.
  // Whether the group was seen empty.
  bool end_all(std::chrono::milliseconds most) const;

 private:
  PidsGroup() = default;
  void remove();
  std::filesystem::path dir_;
  int procs_fd_ = -1;
};

class PluginFence {
 public:
  // Fails only where the seccomp program cannot be made; a missing process
  // limit is logged and the run goes on with the rest of the fence.
  static std::expected<PluginFence, std::string> make(std::uint64_t timeout_s);
  PluginFence(PluginFence&& other) noexcept;
  PluginFence& operator=(PluginFence&& other) noexcept;
  PluginFence(const PluginFence&) = delete;
  PluginFence& operator=(const PluginFence&) = delete;
  ~PluginFence();

  void apply(SpawnOptions& options) const;
  bool process_limit_reached() const { return pids_ && pids_->limit_reached(); }
  // Ends every process of the run's pids group (nothing without one).
  void end_all_processes() const;
  const std::vector<std::pair<int, rlim_t>>& limits() const { return limits_; }

 private:
  PluginFence() = default;
  std::vector<std::pair<int, rlim_t>> limits_;
  std::optional<PidsGroup> pids_;
  int seccomp_fd_ = -1;
};

}  // namespace corvak::plugin::calistirma
