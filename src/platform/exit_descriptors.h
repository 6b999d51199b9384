#pragma once
// The last step of the orderly exit. A thread of ours left waiting in the
// kernel on a volume that stopped answering keeps the whole process, and with
// it every descriptor it holds, alive after the exit: the instance lock, the
// window's display connection, listening sockets, the catalogue and the log
// would stay held until that volume answers. Each descriptor is put over
// with the null device (never closed: a thread left behind must not find a
// freed number reused by another file), except those on a volume that may
// not answer, whose close could itself wait for good.
namespace corvak {
inline namespace platform {

void put_null_over_descriptors_for_exit();

}  // namespace platform
}  // namespace corvak
