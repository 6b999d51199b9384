#pragma once
// The sound-trace workers of the background pass: several threads take the
// next clip from one shared list, measure it, and hand the trace back to the
// pass, which writes the catalogue. Workers never touch the catalogue.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/channel.h"
#include "scan/ffprobe_helpers.h"
#include "ses_olcumu/clip_trace.h"
#include "ses_olcumu/sound_trace.h"

namespace corvak::app {
class App;
}

namespace corvak::ses_olcumu {

struct SoundTraceCandidate {
  std::int64_t file_id = 0;
  std::string path;
};

using SoundTraceMessage = std::pair<std::int64_t, SoundTrace>;
using SoundTraceChannel = app::Channel<SoundTraceMessage>;

// The pass's list and its probes, as the clips' turns share them. A turn
// left behind on a card that stopped answering may keep it after the pass,
// so it holds nothing of the pass's sending end.
struct ProbeBoard {
  explicit ProbeBoard(std::vector<std::string> list);

  std::vector<std::string> clips;
  std::atomic<std::size_t> next{0};  // the next clip no worker has taken yet

  // Per clip, whether its probe is not made, under way or made (with the
  // answer, unless the clip's volume did not answer it).
  enum class ProbeState : std::uint8_t { NotMade, UnderWay, Made };
  struct ProbeSlot {
    ProbeState state = ProbeState::NotMade;
    bool answered = true;
    scan::AudioStreamsAndLength answer;
  };
  std::mutex probe_mutex;
  std::condition_variable probe_made;
  std::vector<ProbeSlot> probes;
};

using ProbeClip = std::function<scan::AudioStreamsAndLength(const std::string&)>;

// One clip's turn on a worker. Its probe is made at most once per pass: the
// first clip's turn asks it of ffprobe, and each turn that asks for its own
// also starts, on a side thread, the probe of the next clip nobody has taken
// or probed yet, so later probes (mostly ffprobe's start-up) overlap a decode
// instead of coming before it. That probe is a watched call on its clip's
// volume, ended by `stop`; the turn joins its thread when it ends.
class ProbeTurn {
 public:
  ProbeTurn(std::shared_ptr<ProbeBoard> board, std::size_t index, ProbeClip probe,
            std::function<bool()> stop = {}, ListeningCopyHandover* handover = nullptr)
      : board_(std::move(board)),
        index_(index),
        probe_(std::move(probe)),
        stop_(std::move(stop)),
        handover_(handover) {}
  ProbeTurn(const ProbeTurn&) = delete;
  ProbeTurn& operator=(const ProbeTurn&) = delete;
  ~ProbeTurn();
  // This clip's probe: ready, waited for, or made now; the same answer again
  // when asked twice.
  scan::AudioStreamsAndLength probed();
  // Through which the measure places its listening copy (none outside a watched call).
  ListeningCopyHandover* handover() const { return handover_; }

 private:
  void start_next_probe();
  std::shared_ptr<ProbeBoard> board_;
  std::size_t index_;
  ProbeClip probe_;
  std::function<bool()> stop_;
  ListeningCopyHandover* handover_;
  std::optional<scan::AudioStreamsAndLength> answer_;
  std::thread ahead_;
};

// How one clip is measured: the listening path (or none), the clip's path,
// and its turn, which hands over the clip's probe when the measurement wants
// it. It runs as a watched call on the clip's volume and may be left behind
// there, so it must own what it touches.
using MeasureClip = std::function<std::optional<SoundTrace>(
    const std::optional<std::filesystem::path>&, const std::string&, ProbeTurn&)>;

// Shared by all workers of one pass.
struct SoundTraceJob {
  std::shared_ptr<app::App> app;
  std::vector<SoundTraceCandidate> candidates;
  std::shared_ptr<ProbeBoard> board;  // the candidates' paths and probes
  std::filesystem::path listening_folder;
  bool listening_copies = false;  // set when the folder could be made
  // Counted and reported under one lock, so the page never sees the count go back.
  std::mutex progress_mutex;
  std::uint64_t finished = 0;
  SoundTraceChannel::Sender sender;
  MeasureClip measure;  // classify_sound_environment_probed on the turn's probe, unless wrapped
  ProbeClip probe;      // probe_audio_streams_and_length unless a caller wraps it

  SoundTraceJob(std::shared_ptr<app::App> application, std::vector<SoundTraceCandidate> list,
                SoundTraceChannel::Sender to_pass);
};

// Runs until the list is used up, the speech channel is paused or the
// catalogue asks writers to stop; then drops its share of the job and its
// sending end, so the pass sees the channel close when all workers are done.
// Each clip is measured as a watched call on its volume: one on a card that
// stops answering is left there after the stall limit and sends nothing,
// not even once it comes back, so a later pass measures it again; a clip on
// a volume with a call still left waiting is not started at all.
void sound_trace_worker(std::shared_ptr<SoundTraceJob> job);

}  // namespace corvak::ses_olcumu
