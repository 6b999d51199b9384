#pragma once
// The one place a speech helper command (whisper-cli, its encoder probe) is
// started: inside a heavy-work slot, registered so that the exit and the
// foreground speech search can stop it, and waited for with a deadline.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace corvak::transcribe {

struct HelperRunOutcome {
  // None: not started; true: exit status 0; false: failed, killed or unobserved.
  std::optional<bool> success;
  // Ended on purpose by `kill_transcription_child`: no fault of the clip.
  bool stopped_on_request = false;
  // The command's standard error (UTF-8 not checked, at most 16 MiB).
  std::string err;
};

// Runs the command (its standard error captured) once a heavy slot is free.
// Not started when the speech helpers were stopped while it waited.
HelperRunOutcome start_whisper_with_heavy_slot(const Command& command,
                                               std::chrono::nanoseconds deadline);

// Bumped each time the speech helpers are stopped.
std::uint64_t speech_stop_generation();
// The process ids of the running speech helper commands (a copy).
std::vector<pid_t> speech_children();

// Exit: SIGTERM to every running speech helper, waiting starts give up.
void stop_speech_analyses();
// The foreground speech search and a volume eject take the machine: the
// running transcription is killed and its run is marked stopped on request.
void kill_transcription_child(bool at_exit);
// Waits at most `limit` until no speech helper runs; true when none is left.
bool wait_speech_children_gone(std::chrono::milliseconds limit);
// The volume eject's stop: the running transcription is killed and waited
// for, so it holds no file of the volume when it is unmounted.
void stop_transcription_for_eject();
// Counts kill_transcription_child calls: a clip whose run saw it move is not to blame.
std::uint64_t transcription_kill_count();

}  // namespace corvak::transcribe
