#pragma once
// The sound-trace workers of the background pass: several threads take the
// next clip from one shared list, measure it, and hand the trace back to the
// pass, which writes the catalogue. Workers never touch the catalogue.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/channel.h"
#include "ses_olcumu/sound_trace.h"

namespace corvak::lib {
class App;
}

namespace corvak::ses_olcumu {

struct SoundTraceCandidate {
  std::int64_t file_id = 0;
  std::string path;
};

using SoundTraceMessage = std::pair<std::int64_t, SoundTrace>;
using SoundTraceChannel = lib::Channel<SoundTraceMessage>;

// How one clip is measured: the listening path (or none) and the clip's path.
using MeasureClip =
    std::function<std::optional<SoundTrace>(const std::optional<std::filesystem::path>&, const std::string&)>;

// Shared by all workers of one pass.
struct SoundTraceJob {
  std::shared_ptr<lib::App> app;
  std::vector<SoundTraceCandidate> candidates;
  std::atomic<std::size_t> next{0};
  std::filesystem::path listening_folder;
  bool listening_copies = false;  // set when the folder could be made
  // Counted and reported under one lock, so the page never sees the count go back.
  std::mutex progress_mutex;
  std::uint64_t finished = 0;
  SoundTraceChannel::Sender sender;
  MeasureClip measure;  // classify_sound_environment unless a caller wraps it

  SoundTraceJob(std::shared_ptr<lib::App> application, std::vector<SoundTraceCandidate> list,
                SoundTraceChannel::Sender to_pass);
};

// Runs until the list is used up, the speech channel is paused or the
// catalogue asks writers to stop; then drops its share of the job and its
// sending end, so the pass sees the channel close when all workers are done.
void sound_trace_worker(std::shared_ptr<SoundTraceJob> job);

}  // namespace corvak::ses_olcumu
