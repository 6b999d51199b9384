/*
 * Turns the watched calls of volume_call into plain answers: a bool, an optional or a small
 * struct. The looks at a mount point share one helper and differ in their time limit, their mount
 * table and whether they carry a stop. A StuckRead adds to the same registry of silent volumes
 * that the watched calls fill, so a read stuck elsewhere makes later questions about that volume
 * fail at once.
 */
#include "platform/volume_answers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "runtime/error_text.h"

namespace corvak {
inline namespace platform {
namespace fs = std::filesystem;

namespace {

// None when `stop` came first.
std::optional<bool> volume_answers_until(const fs::path& mount_point,
                                         const std::vector<MountEntry>& mounts,
                                         std::chrono::milliseconds limit,
                                         const std::function<bool()>& stop,
                                         const std::source_location& caller) {
  const fs::path normal = plain_mount_path(mount_point);
  // The look runs on a thread of its own: a hung reader keeps that thread,
  // never the caller (a job the user waits for, the resume's rounds).
  const auto look = call_on_volume_within(
      normal, limit, [normal, mounts] { return fresh_look_answers(normal, mounts); }, stop, caller);
  if (look.end == VolumeEnd::stopped) return std::nullopt;
  // False covers two cases: no answer came in time, or the look came back and found the volume
  // gone.
  return look.answered() && *look.value;
}

bool volume_answers_until(const fs::path& mount_point, const std::vector<MountEntry>& mounts,
                          std::chrono::milliseconds limit, const std::source_location& caller) {
  return volume_answers_until(mount_point, mounts, limit, {}, caller).value_or(false);
}

}  // namespace

bool ask_volume(const fs::path& on, std::function<void()> call, const std::function<bool()>& stop,
                const std::source_location& caller) {
  // A stop and a silent volume both become false here; a caller that must tell them apart has to
  // ask its own `stop`.
  return call_on_volume(on, std::move(call), stop, caller).answered();
}

bool ask_volume_while_it_answers(const fs::path& on, std::function<void()> call,
                                 const std::function<bool()>& stop,
                                 const std::source_location& caller) {
  return call_on_volume_while_it_answers(on, std::move(call), stop, caller).answered();
}

AskedVolumes ask_volumes_while_they_answer(const std::vector<fs::path>& on,
                                           std::function<void()> call,
                                           const std::function<bool()>& stop,
                                           const std::source_location& caller) {
  const auto asked = call_on_volumes_while_they_answer(on, std::move(call), stop, caller);
  switch (asked.end) {
    case VolumeEnd::answered:
      return {true, {}};
    case VolumeEnd::stopped:
      return {false, {}, true};
    case VolumeEnd::silent:
      // Leaves the switch for the return below, the one result that names a volume.
      break;
  }
  return {false, asked.volume};
}

std::optional<AskedStatus> stat_answering(const fs::path& path, const std::function<bool()>& stop,
                                          const std::source_location& caller) {
  auto answer = call_on_volume(
      path,
      [path] {
        AskedStatus status;
        // errno belongs to the thread, so it is saved here, on the thread that ran stat. A missing
        // file thus gives a value with error ENOENT, while none means that no answer came.
        if (::stat(path.c_str(), &status.status) != 0) status.error = errno;
        return status;
      },
      stop, caller);
  return answer.value;
}

bool volume_answers(const fs::path& mount_point, const std::vector<MountEntry>& mounts,
                    const std::source_location& caller) {
  // The full stall limit makes this look a verdict: run_on_volumes holds a volume silent only when
  // the limit is not below the stall limit. The shorter looks further down leave their thread
  // behind without blaming the volume.
  return volume_answers_until(mount_point, mounts, reader_stall_limit(), caller);
}

bool volume_answers_soon(const fs::path& mount_point, const std::source_location& caller) {
  return volume_answers_until(mount_point, read_mounts(),
                              std::min<std::chrono::milliseconds>(kStopGrace, reader_stall_limit()),
                              caller);
}

std::optional<bool> volume_answers_promptly(const fs::path& mount_point,
                                            const std::function<bool()>& stop,
                                            const std::source_location& caller) {
  return volume_answers_until(mount_point, read_mounts(),
                              std::min(kPresenceLookLimit, reader_stall_limit()), stop, caller);
}

bool volume_answers_promptly(const fs::path& mount_point, const std::source_location& caller) {
  return volume_answers_until(mount_point, read_mounts(),
                              std::min(kPresenceLookLimit, reader_stall_limit()), caller);
}

StuckRead::StuckRead(const fs::path& file)
    : mount_point_(mount_point_holding(file, read_mounts())) {
  // Found once and stored, so the destructor releases the same mount point even if the mount table
  // has changed since. Holds are counted: with two stuck reads on one card, it stays silent until
  // both objects are gone. An empty mount point holds nothing and releases nothing.
  if (!mount_point_.empty()) hold_silent(mount_point_);
}

StuckRead::~StuckRead() {
  if (!mount_point_.empty()) release_silent(mount_point_);
}

std::vector<fs::path> stuck_mount_points() { return silent_volumes(); }

std::string volume_not_answering_error(const fs::path& volume) {
  return error_key_message("makine.yanit_vermiyor", {{"kart", volume_name_of(volume)}});
}

bool on_stuck_volume(const fs::path& path) {
  // This flag is a plain atomic load, which keeps the usual case free of the lock and of the mount
  // lookup.
  if (!any_volume_silent()) return false;
  return volume_is_silent(mount_point_of(path));
}

bool volume_answers(const fs::path& mount_point, const std::source_location& caller) {
  // The mount table is read on the caller's thread, before the look gets its own.
  return volume_answers(mount_point, read_mounts(), caller);
}

}  // namespace platform
}  // namespace corvak
