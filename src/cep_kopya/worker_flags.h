#pragma once
// The process-wide flags of the phone-copy worker, which the companion's
// start and commands and the `go` plugin switch set.
#include <atomic>
#include <cstdint>

namespace corvak::cep_kopya {

// The phone-size copy worker must end.
extern std::atomic<bool> phone_copy_stop;
// The phone-size copy worker runs; swapped so at most one thread exists.
extern std::atomic<bool> phone_copy_running;
// Start the next copy pass now instead of resting.
extern std::atomic<bool> phone_copy_wake;
// Raised at every scope change; a pass stops between clips when it moved.
extern std::atomic<std::uint64_t> scope_generation;

}  // namespace corvak::cep_kopya
