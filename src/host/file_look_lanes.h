#pragma once
// The page's looks at local files (the asset: scheme), bounded per volume.
// A picture on a share whose server went away, or on a card that hangs,
// keeps the thread that reads it waiting in the kernel for as long as it
// hangs, and a page asks for dozens of pictures at once. So each volume gets
// a lane of at most a fixed number of threads, and a request that cannot be
// served promptly is answered that the file cannot be read: a look that goes
// a whole bound without a call on its volume coming back makes the volume
// silent for the lane, and once it has waited the stall limit it holds the
// volume silent in the one registry (platform/volume_call.h) as every stuck
// call does. While the volume is silent for either, every request for it is
// answered so at once and none starts a thread. The threads left waiting stay counted until
// they come back, so a hung volume never holds more than the lane's threads.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/bounded_look.h"

namespace corvak::host {

inline constexpr std::size_t kFileLookThreads = 32;

struct FileLookLimits {
  std::size_t threads = kFileLookThreads;
  // A healthy disk, card or share answers a call within moments, a disk
  // waking from sleep within about a second.
  std::chrono::milliseconds bound = kVolumeLookBound;
};

// What a running look tells its lane.
class FileLook {
 public:
  virtual ~FileLook() = default;
  // A call on the volume comes next (or one came back): the bound starts again.
  virtual void step() = 0;
  // The look waits on nothing of its volume for now (it hands bytes to the
  // page): not timed until its next step.
  virtual void rest() = 0;
  // Takes the request's answer: true once, unless the request was answered
  // as unreadable meanwhile. Only after true may the look answer it.
  virtual bool claim() = 0;
};

class FileLookLanes {
 public:
  explicit FileLookLanes(FileLookLimits limits = {});
  ~FileLookLanes();
  FileLookLanes(const FileLookLanes&) = delete;
  FileLookLanes& operator=(const FileLookLanes&) = delete;

  // Runs `look` on a thread of the lane of `volume` (a mount point), timed
  // from its start, or calls `refused` instead: at once while the volume is
  // silent, else once the look, or its wait for a free thread, has gone a
  // whole bound without a step. `refused` runs on the caller's thread or the
  // lanes' watch, at most once, and never after the look's claim() was true.
  // A look left behind must own what it touches.
  void start(const std::filesystem::path& volume, std::function<void(FileLook&)> look,
             std::function<void()> refused);

  // The lane's threads alive now, those left waiting included.
  std::size_t threads(const std::filesystem::path& volume) const;

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the threads, which may outlive the lanes
};

// The lanes of the window's asset: scheme.
FileLookLanes& page_file_lanes();

}  // namespace corvak::host
