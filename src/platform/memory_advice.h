#pragma once
// Hints to the kernel about how a buffer will be used.
#include <cstddef>

namespace corvak {
inline namespace platform {

// Asks for huge pages behind the whole 2 MiB pages inside [data, data +
// bytes): a large buffer about to be filled then takes a few hundred page
// faults instead of one per 4 KiB. Only a hint; a kernel that declines
// leaves the buffer as it was.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace platform
}  // namespace corvak
