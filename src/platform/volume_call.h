#pragma once
// The one way to make a call that can wait on a volume (a card, a share, a
// target disk, a backup, a watched folder). A volume that hangs (a failing
// card, a USB bridge that stops without dropping off, a NAS gone from the
// network, a FUSE daemon that stops serving) never gives an error: the
// thread that asked waits in the kernel for as long as it hangs. So the call
// runs on a thread of its own, and the caller waits for it only while the
// volume answers and the job is not stopped.
//
// Every such call names its volume by the mount that holds its path, so that
// one registry knows which volumes have a call stuck in the kernel (a volume
// is silent until the last of them comes back), one stall limit says when a
// call has waited too long, and one look decides whether a silent volume
// answers again. A job's verdict is taken once: a stop seen before the volume
// was found silent is the stop (no volume blamed, none held); a volume found
// silent stays the answer, whatever comes after.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/volumes.h"

namespace corvak {
inline namespace platform {

// How long a call on a volume may make no progress before the volume counts
// as not answering: 20 s, longer than a healthy card or a sleeping disk ever
// keeps a read waiting, short enough that the user is not left guessing.
inline constexpr std::chrono::milliseconds kReaderStallLimit{20'000};
std::chrono::milliseconds reader_stall_limit();
// Tests shorten the limit (corvak-driver's CORVAK_TEST_READER_STALL_MS).
void set_reader_stall_limit(std::chrono::milliseconds limit);

// How long a call still running after the job's stop is waited for before it
// is left: a stop is then a stop, whatever the volume does.
inline constexpr std::chrono::milliseconds kStopGrace{1000};

// How long a look that only asks whether a volume is there and answers (a
// list of unfinished jobs, a resume round, the volume watcher, the fresh look
// after a stall limit) waits: a healthy card or disk answers a fresh
// directory read within moments, and a list must not wait for the stall limit
// of a card that hangs.
inline constexpr std::chrono::milliseconds kPresenceLookLimit{2000};

// The registry of silent volumes, by the name the caller gave (a mount point,
// or a device a look at a volume's facts reads). Each hold is one call stuck
// in the kernel; the volume is silent while any is held.
void hold_silent(const std::filesystem::path& volume);
void release_silent(const std::filesystem::path& volume);
bool volume_is_silent(const std::filesystem::path& volume);
// A list's short look (bounded_look.h) given up on is kept in the same
// registry but is no verdict: a disk that takes over a second to wake is not
// silent for a job. It only keeps further looks from piling threads on it.
// `since`: when the look began to wait (now when not given); released by
// the same time (the latest held when not given).
void hold_left_look(const std::filesystem::path& volume,
                    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now());
void release_left_look(const std::filesystem::path& volume,
                       std::optional<std::chrono::steady_clock::time_point> since = std::nullopt);
// Silent, or a list's look at it is still left waiting.
bool volume_has_call_left(const std::filesystem::path& volume);
// A look left on it has waited `limit` already: a volume that gave no
// answer for the stall limit is silent for a call made since, however
// recently that call began.
bool volume_left_waiting_for(const std::filesystem::path& volume,
                             std::chrono::steady_clock::duration limit);
// Every volume held silent now.
std::vector<std::filesystem::path> silent_volumes();
// Whether anything is held silent (no lock, no table read when nothing is).
bool any_volume_silent();

// The mount point a call on `path` waits on, by the mount table alone.
std::filesystem::path volume_of_call(const std::filesystem::path& path);

// The fresh look that decides whether a volume answers, made on the calling
// thread (so it waits in the kernel as long as the volume hangs): a new open
// and read of the mount point and of its first folder, and whether the
// device its mount table entry names is still there. False when the volume
// answers with an error that says it is gone (ENOTCONN, EIO, ENODEV, ENXIO,
// ESTALE) or its device is gone; true for anything else, a volume that
// refuses access included: that one is there.
bool fresh_look_answers(const std::filesystem::path& mount_point,
                        const std::vector<MountEntry>& mounts);

enum class VolumeEnd {
  answered,  // the call came back
  silent,    // no answer within the stall limit: `volume` is held silent until it comes back
  stopped,   // the job was stopped before the call, or it still ran kStopGrace after the stop:
             // nothing blamed or held
};

// How a call is waited for.
struct VolumeWait {
  enum class Kind {
    // At most `limit` (the stall limit when zero).
    within,
    // As long as the volumes answer: after each stall limit without an end a
    // fresh look decides (a program reading a clip may rightly take long).
    while_it_answers,
  };
  Kind kind = Kind::within;
  std::chrono::milliseconds limit{0};
};

// The end of a call without its value. `volume`: for silent, the mount point
// that did not answer; else the first one asked (empty when stopped).
struct VolumeCallEnd {
  VolumeEnd end = VolumeEnd::silent;
  std::filesystem::path volume;
};

// How long a VolumeWatch's fresh look may take, and how soon a volume that
// answered it is looked at again; zero: the presence look's bound, and a
// quarter of the stall limit (at least a second). A stop's grace asks for
// less, and a look after the stop is no verdict: left waiting, it only keeps
// the short looks off.
struct WatchPace {
  std::chrono::milliseconds look_limit{0};
  std::chrono::milliseconds look_again{0};
  bool verdict = true;
};

// The verdict on calls that run on threads the caller keeps (a reading
// thread that goes on to the next block, a target's lane, a walk's workers):
// the same rules run_on_volumes keeps for its own. Asked at each step of the
// caller's wait, after the caller has looked at its stop (a stop seen first
// is the verdict and blames no volume). `on`: the volumes the calls are on;
// `waited_long`: those of them where a call has had no news for the stall
// limit. Another call's verdict in the registry is the answer at once. Past
// the stall limit a call waited for `within` it (one read of a file) is
// silent; one waited for `while_it_answers` is silent when a short look is
// still left waiting on the volume (as good as a fresh look that got none),
// else the fresh look, on a thread of its own, decides, and a volume that
// answers it is looked at again a while later. The caller holds the volume
// it is given silent (by the call it leaves behind); a fresh look left
// waiting holds it too.
class VolumeWatch {
 public:
  explicit VolumeWatch(VolumeWait::Kind kind = VolumeWait::Kind::while_it_answers,
                       WatchPace pace = {});
  ~VolumeWatch();
  VolumeWatch(const VolumeWatch&) = delete;
  VolumeWatch& operator=(const VolumeWatch&) = delete;

  std::optional<std::filesystem::path> silent(
      const std::vector<std::filesystem::path>& on,
      const std::vector<std::filesystem::path>& waited_long);

 private:
  struct Look;
  VolumeWait::Kind kind_;
  WatchPace pace_;
  std::unique_ptr<Look> look_;
  std::chrono::steady_clock::time_point next_look_{};
};

// The one waiting call: `call` on a thread of its own, which owns it (it may
// be left behind in the kernel, so it must own everything it touches).
// `volumes` are mount points (volume_of_call); in a test build a call from a
// thread that may not make one is reported with `caller`.
VolumeCallEnd run_on_volumes(const std::vector<std::filesystem::path>& volumes,
                             std::function<void()> call, const std::function<bool()>& stop,
                             VolumeWait wait, const std::source_location& caller);

template <typename T>
struct VolumeAnswer {
  VolumeEnd end = VolumeEnd::silent;
  std::optional<T> value;  // once answered
  std::filesystem::path volume;

  bool answered() const { return end == VolumeEnd::answered; }
};

namespace volume_call_detail {
template <typename F>
using Result = std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, std::monostate,
                                  std::invoke_result_t<F&>>;

template <typename F>
VolumeAnswer<Result<F>> run(std::vector<std::filesystem::path> volumes, F fn,
                            const std::function<bool()>& stop, VolumeWait wait,
                            const std::source_location& caller) {
  using R = Result<F>;
  auto value = std::make_shared<std::optional<R>>();
  VolumeCallEnd end = run_on_volumes(
      volumes,
      [value, fn = std::move(fn)]() mutable {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
          fn();
          value->emplace();
        } else {
          value->emplace(fn());
        }
      },
      stop, wait, caller);
  VolumeAnswer<R> answer{end.end, std::nullopt, std::move(end.volume)};
  // Read only once answered: a call left behind may still write it.
  if (answer.end == VolumeEnd::answered) answer.value = std::move(*value);
  return answer;
}
}  // namespace volume_call_detail

// `fn` on the volume holding `on`, waited for up to the stall limit.
template <typename F>
auto call_on_volume(const std::filesystem::path& on, F fn, const std::function<bool()>& stop = {},
                    const std::source_location& caller = std::source_location::current()) {
  return volume_call_detail::run({volume_of_call(on)}, std::move(fn), stop, {}, caller);
}

// The same with a bound of its own (a presence look).
template <typename F>
auto call_on_volume_within(const std::filesystem::path& on, std::chrono::milliseconds limit, F fn,
                           const std::function<bool()>& stop = {},
                           const std::source_location& caller = std::source_location::current()) {
  return volume_call_detail::run({volume_of_call(on)}, std::move(fn), stop,
                                 {VolumeWait::Kind::within, limit}, caller);
}

// `fn` waited for as long as the volume holding `on` answers.
template <typename F>
auto call_on_volume_while_it_answers(
    const std::filesystem::path& on, F fn, const std::function<bool()>& stop = {},
    const std::source_location& caller = std::source_location::current()) {
  return volume_call_detail::run({volume_of_call(on)}, std::move(fn), stop,
                                 {VolumeWait::Kind::while_it_answers, {}}, caller);
}

// `fn` touching several volumes, waited for while every one answers; left on
// the one that does not (named in the answer).
template <typename F>
auto call_on_volumes_while_they_answer(
    const std::vector<std::filesystem::path>& on, F fn, const std::function<bool()>& stop = {},
    const std::source_location& caller = std::source_location::current()) {
  std::vector<std::filesystem::path> volumes;
  for (const auto& path : on) {
    std::filesystem::path volume = volume_of_call(path);
    if (std::find(volumes.begin(), volumes.end(), volume) == volumes.end())
      volumes.push_back(std::move(volume));
  }
  return volume_call_detail::run(std::move(volumes), std::move(fn), stop,
                                 {VolumeWait::Kind::while_it_answers, {}}, caller);
}

}  // namespace platform
}  // namespace corvak
