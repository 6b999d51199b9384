#pragma once
// What every preview-copy render shares with the others and with a cancel,
// keyed by the copy's final path: the cancel generations (a render gives up
// once the generation of its path rose past the one it started with), the
// registry of render processes (a cancel marks and signals them) and the
// copies in progress (a second producer of the same copy waits for the first
// instead of rendering it twice). All three live for the whole process.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace corvak::uretim {

// 0 for a path never raised (and for every path when the lock is poisoned).
std::uint64_t cancel_generation(const std::filesystem::path& final_path);
// Adds 1 to the path's generation; past 1024 paths the least recently
// raised one is forgotten.
void bump_render_cancel_count(const std::filesystem::path& final_path);

// The render's process in the registry for as long as the object lives. The
// entry keeps a pidfd of the child, so a later signal can never reach another
// process that reused the id after the child was reaped.
class RegisteredRender {
 public:
  RegisteredRender(std::filesystem::path final_path, pid_t pid);
  ~RegisteredRender();
  RegisteredRender(const RegisteredRender&) = delete;
  RegisteredRender& operator=(const RegisteredRender&) = delete;

 private:
  std::filesystem::path path_;
  std::uint64_t token_;
};

// The instant a cancel marked the path's running render, if any.
std::optional<std::chrono::steady_clock::time_point> render_cancel_mark(
    const std::filesystem::path& final_path);
// Number of registered render processes (tests).
std::size_t registered_render_count();

// With a path: raises the generations of the copy and of its head copy
// ("bas.mp4"), wakes the heavy-slot waiters, marks and sends SIGTERM to the
// renders of those two paths. Without: the same for every registered render,
// no generation raised. True when at least one process was found and each
// was signalled.
bool kill_proxy_renders(const std::optional<std::filesystem::path>& final_path);

// The copy with its extension replaced by "bas.mp4".
std::filesystem::path head_copy_path(const std::filesystem::path& copy);

// Copies in progress. begin: the owner (no other render of the path is
// running) gets `owner` true and must call inflight_copy_finish on every way
// out; a joiner waits and gets the owner's success.
struct InflightTurn {
  bool owner = false;
  bool joined_success = false;
};
InflightTurn inflight_copy_begin(const std::filesystem::path& final_path);
void inflight_copy_finish(const std::filesystem::path& final_path, bool success);

// Runs the render as owner, or joins the one running; the render's answer.
template <typename Render>
bool render_once(const std::filesystem::path& final_path, Render&& render) {
  const InflightTurn turn = inflight_copy_begin(final_path);
  if (!turn.owner) return turn.joined_success;
  struct Finish {
    const std::filesystem::path& path;
    bool success = false;
    ~Finish() { inflight_copy_finish(path, success); }
  } finish{final_path};
  finish.success = render();
  return finish.success;
}

}  // namespace corvak::uretim
