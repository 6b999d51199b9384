#pragma once
// Looks at a volume on behalf of a list (the import screen's sources, the
// footer's disks), each with a bound. A share whose server went away, a FUSE
// drive whose daemon stopped or a card that hangs never gives an error: the
// thread that asks waits in the kernel for as long as it hangs. A list must
// still answer, so each call on a volume runs on a thread of its own and the
// list waits for it only so long.
//
// A look given up on is held in the one registry of calls left on volumes
// (platform/volume_call.h) until it comes back, and no volume held there,
// by a list's look or by a job that found it silent, is looked at again.
// A list's look that runs out of its short bound is no verdict: it does not
// make the volume count as not answering for a job.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>

namespace corvak {
inline namespace platform {

// How long one call on a volume (its status, its statistics, its disk facts,
// one directory read) may keep a list waiting: 1 s. A healthy disk, card or
// share answers such a call in milliseconds, a disk waking from sleep within
// about a second; the import screen asks every few seconds, so a list that
// gives up later would fall behind the screen.
inline constexpr std::chrono::milliseconds kVolumeLookBound{1000};

// Called by a look after each call on the volume that came back: the bound
// starts again, so a long walk that keeps answering is never cut short.
using LookStep = std::function<void()>;

// Runs `look` on a detached thread and waits while it keeps answering. True
// once it has finished; false when it went a whole bound without finishing or
// taking a step, and at once, without starting it, while an earlier look at
// the same volume is still waiting in the kernel (so a hung volume never
// gathers threads). A look given up on is left behind: it must own everything
// it touches (results through a shared_ptr). `volume` names the volume the
// look waits on: its mount point, or the device that a look at a volume's
// facts reads.
bool look_at_volume(const std::filesystem::path& volume, std::function<void(const LookStep&)> look,
                    const std::source_location& caller = std::source_location::current());

// Whether a look at the volume given up on is still waiting in the kernel.
bool volume_look_pending(const std::filesystem::path& volume);

// One call through look_at_volume: its result, none when it did not answer.
template <typename Call>
std::optional<std::invoke_result_t<Call&>> look_once(
    const std::filesystem::path& volume, Call call,
    const std::source_location& caller = std::source_location::current()) {
  using Result = std::invoke_result_t<Call&>;
  auto result = std::make_shared<std::optional<Result>>();
  if (!look_at_volume(
          volume,
          [result, call = std::move(call)](const LookStep&) mutable { result->emplace(call()); },
          caller))
    return std::nullopt;
  return std::move(*result);
}

}  // namespace platform
}  // namespace corvak
