#pragma once
// The child starter's and the spare's own side: the wire of a request, which
// both ends share, and the loop the spare runs (forked from the application
// before anything of a volume is open; it begins each starter, whose loop
// serves the requests). Nothing here allocates or takes a lock.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace corvak {
inline namespace platform {
namespace starter_side {

constexpr std::uint32_t kMagic = 0x43525354;  // "CRST"
// A request's bytes and its descriptors. The starter works in fixed buffers
// and never allocates: it may be forked from a process whose other threads
// held the allocator's lock at that moment.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr std::size_t kMaxStrings = 16384;
constexpr std::size_t kMaxPass = 32;
constexpr std::size_t kMaxLimits = 16;
constexpr std::size_t kMaxFds = 3 + 1 + kMaxPass;
constexpr int kExecWaitMs = 2000;

struct Wire {
  std::uint32_t magic = kMagic;
  std::uint32_t own_group = 0;
  std::uint32_t stdio_mask = 0;  // bit i: a descriptor for stdio i is attached
  std::uint32_t has_cgroup = 0;
  std::uint32_t n_pass = 0;
  std::uint32_t n_limits = 0;
  std::uint32_t n_args = 0;  // argv without its ending nullptr
  std::uint32_t n_env = 0;
  std::uint32_t text_bytes = 0;
};
struct WireLimit {
  std::int32_t resource;
  std::uint64_t value;
};
struct WireAnswer {
  std::int32_t pid;
  std::int32_t error;
};

// The spare's life: `sock` is its end of the application's socket; each
// request hands it the end of a new starter's. Ends with the application.
[[noreturn]] void stand_by(int sock, pid_t parent);

}  // namespace starter_side
}  // namespace platform
}  // namespace corvak
