#pragma once
// The last step of the orderly exit. A thread of ours left waiting in the
// kernel on a volume that stopped answering keeps the whole process, and with
// it every descriptor it holds, alive after the exit: the instance lock, the
// window's display connection, listening sockets, the catalogue and the log
// would stay held until that volume answers. Each descriptor is put over
// with one on which every read and write fails (never closed: a thread left
// behind must not find a freed number reused by another file, nor write into
// the null device what it believes it saved), except those on a volume that
// may not answer, whose close could itself wait for good, and `keep`.
#include <span>

namespace corvak {
inline namespace platform {

void put_failing_descriptors_over_for_exit(std::span<const int> keep = {});

}  // namespace platform
}  // namespace corvak
