#pragma once
// Whether a mounted volume still answers, and the plain forms of the one
// watched call (platform/volume_call.h) that most callers need. A card reader that dies with the
// card in it (a USB reader pulled out, a FUSE daemon gone) leaves its mount
// behind: the mount point still looks mounted, and the kernel may even serve
// the root's cached attributes for a while, but nothing on the card can be
// read any more. A reader that hangs instead (a failing card, a USB bridge
// that stops without dropping off, a FUSE daemon that stops serving) never
// gives an error at all: the thread that asked waits in the kernel for as
// long as it hangs. Such a volume does not answer either.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "platform/mount_of.h"
#include "platform/volume_call.h"
#include "platform/volumes.h"

namespace corvak {
inline namespace platform {

// False when a fresh open of the volume root or of its first folder fails
// with an error that says the volume is gone (ENOTCONN, EIO, ENODEV, ENXIO,
// ESTALE), when the device its mount table entry names is gone, when a read
// of the volume left stuck in the kernel has not come back yet, or when the
// look itself gets no answer within the stall limit (that look is then left
// behind, and the volume answers again once it comes back). True for anything
// else, a volume that refuses access included: that one is there.
bool volume_answers(const std::filesystem::path& mount_point,
                    const std::source_location& caller = std::source_location::current());
// The same over a given mount table, for tests.
bool volume_answers(const std::filesystem::path& mount_point, const std::vector<MountEntry>& mounts,
                    const std::source_location& caller = std::source_location::current());

// Runs `call` on a thread of its own and waits for it: false when the volume
// holding `on` did not answer, that is when a read of it is already left
// stuck, or the call made no answer within the stall limit (the volume then
// does not answer until the call comes back), or it was still waiting a
// moment (kStopGrace) after `stop` said so: that is a stop, not the volume's
// fault, and the caller that asked `stop` reads it as stopped. The call is
// left behind either way; so it must own everything it touches (results go
// through a shared_ptr).
bool ask_volume(const std::filesystem::path& on, std::function<void()> call,
                const std::function<bool()>& stop = {},
                const std::source_location& caller = std::source_location::current());

// The same for a call that may rightly take long (a program reading a clip):
// it is waited for as long as the volume answers. After each stall limit
// without an end a fresh look decides, and so does a read of the volume
// left stuck meanwhile by anyone: a volume that does not answer leaves the
// call behind, as ask_volume does.
bool ask_volume_while_it_answers(
    const std::filesystem::path& on, std::function<void()> call,
    const std::function<bool()>& stop = {},
    const std::source_location& caller = std::source_location::current());

// The same for a call that may touch several volumes (a job's start looks at
// its clips' cards and its targets): waited for while every one answers.
// Not answered: `silent` is the mount point that did not. A call left by the
// stop names none and holds none (`left_by_stop`): no look taken at the stop
// blames a volume.
struct AskedVolumes {
  bool answered = false;
  std::filesystem::path silent;
  bool left_by_stop = false;
};
AskedVolumes ask_volumes_while_they_answer(
    const std::vector<std::filesystem::path>& on, std::function<void()> call,
    const std::function<bool()>& stop = {},
    const std::source_location& caller = std::source_location::current());

// stat() of a path through ask_volume; none when the volume did not answer,
// else the errno of a failed stat or 0 with the status.
struct AskedStatus {
  int error = 0;
  struct stat status {};
};
std::optional<AskedStatus> stat_answering(
    const std::filesystem::path& path, const std::function<bool()>& stop = {},
    const std::source_location& caller = std::source_location::current());

// volume_answers, where a look that gets no answer within kStopGrace (or the
// stall limit, when that is shorter) is taken as none.
bool volume_answers_soon(const std::filesystem::path& mount_point,
                         const std::source_location& caller = std::source_location::current());

// volume_answers with kPresenceLookLimit (or the stall limit, when that is shorter).
bool volume_answers_promptly(const std::filesystem::path& mount_point,
                             const std::source_location& caller = std::source_location::current());
// The same for a job, carrying its stop: none when the stop came first (the
// job is stopped, and no volume is blamed).
std::optional<bool> volume_answers_promptly(
    const std::filesystem::path& mount_point, const std::function<bool()>& stop,
    const std::source_location& caller = std::source_location::current());

// A read of a file left waiting in the kernel by whoever asked for it: while
// the object lives, the volume holding the file does not answer. The thread
// stuck in the read keeps it and drops it once the read comes back.
class StuckRead {
 public:
  explicit StuckRead(const std::filesystem::path& file);
  ~StuckRead();
  StuckRead(const StuckRead&) = delete;
  StuckRead& operator=(const StuckRead&) = delete;

 private:
  std::filesystem::path mount_point_;
};

// The answer of a command or job whose call on `volume` (the mount point a
// watched call found silent) got none: the words the import screen and the
// job panel use for a volume that stopped answering, naming it from the path
// alone (a look to resolve it would wait on the volume once more).
std::string volume_not_answering_error(const std::filesystem::path& volume);

// The mount points that have a read or a look of ours stuck in the kernel now.
std::vector<std::filesystem::path> stuck_mount_points();
// Whether the path lies on such a volume, by the mount table alone (not read
// at all while nothing is stuck).
bool on_stuck_volume(const std::filesystem::path& path);

}  // namespace platform
}  // namespace corvak
