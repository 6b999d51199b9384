#pragma once
// The sound trace of one clip from one ffmpeg run with up to three outputs:
// raw 16 kHz samples into a pipe for the levels, a small AAC listening copy,
// and a 16 kHz WAV for the sound-scene classifier.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "scan/ffprobe_helpers.h"
#include "ses_olcumu/sound_trace.h"

namespace corvak::ses_olcumu {

// ffmpeg's pipe may stay silent this long before the clip is given up on: a
// stalled network volume or a damaged file must not hold a worker for ever.
inline constexpr std::chrono::seconds kPipeSilenceLimit{120};

// The outside programs one trace uses.
struct SoundTraceTools {
  Command ffmpeg;                         // with its fixed leading options
  std::optional<std::string> classifier;  // corvak-sesortami, when present
  std::chrono::milliseconds silence_limit = kPipeSilenceLimit;
};
// The resolved ffmpeg under the current power pressure, and corvak-sesortami
// when it is a regular file.
SoundTraceTools default_sound_trace_tools();

// The arguments after the ffmpeg command: input, then the pipe, the copy and
// the WAV in that order, each after its mapping arguments.
std::vector<std::string> sound_trace_arguments(
    const std::string& clip, const scan::AudioInputArgs& inputs,
    const std::optional<std::filesystem::path>& copy_temp,
    const std::optional<std::filesystem::path>& wav);

// "42.m4a" -> "42.m4a.yarim": the copy reaches its final name only by a rename.
std::filesystem::path listening_temp_name(const std::filesystem::path& final_name);

// Between a measure run as a watched call and its caller: whether the caller
// gave up on it (its card stopped answering), told under one lock with the
// placing of the measure's listening copy under its name, so that a measure
// left behind leaves no copy once it comes back, whichever of the two comes
// first.
class ListeningCopyHandover {
 public:
  // By the measure: runs `rename` unless the caller gave up; false then, or
  // when the rename failed.
  bool place(const std::function<bool()>& rename);
  // By the caller that gives up: true when the copy was placed already, so
  // that the caller removes it.
  bool give_up();

 private:
  std::mutex mutex_;
  bool given_up_ = false;
  bool placed_ = false;
};

// The process's private 0700 folder for classifier WAVs, made when a call
// needs it and removed when the last call using it is done (none when it
// cannot be made); and the next WAV name inside a folder:
// "corvak-ses-<pid>-<sequence>.wav".
std::optional<std::filesystem::path> acquire_sound_trace_temp_folder();
void release_sound_trace_temp_folder();
std::filesystem::path classifier_wav_in(const std::filesystem::path& folder);

// None when the clip gave no usable sound (no audio, unreadable, stalled).
// With a handover, the listening copy takes its name only through it.
std::optional<SoundTrace> classify_sound_environment(
    const std::optional<std::filesystem::path>& listening, const std::string& clip,
    ListeningCopyHandover* handover = nullptr);
std::optional<SoundTrace> classify_sound_environment_with(
    const SoundTraceTools& tools, const std::optional<std::filesystem::path>& listening,
    const std::string& clip, ListeningCopyHandover* handover = nullptr);
// The same from the clip's stream probe when the caller has it already (the
// workers probe the next clip while this one decodes).
std::optional<SoundTrace> classify_sound_environment_probed(
    const SoundTraceTools& tools, const std::optional<std::filesystem::path>& listening,
    const std::string& clip, const scan::AudioStreamsAndLength& probed,
    ListeningCopyHandover* handover = nullptr);

}  // namespace corvak::ses_olcumu
