/*
 * Measures one clip by starting a single ffmpeg child, folding its piped samples into levels while
 * it runs, and using the two files it writes only after the child has been dealt with. The shorter
 * entry points fill in the tools or the probe and end in classify_sound_environment_probed, which
 * holds the whole sequence. Calls in one process share a temporary folder with a user count and a
 * counter for WAV names, so they can overlap. Levels decide the outcome: without them there is no
 * trace, and both files are removed. A missing classifier or a failed copy only leaves its own
 * field at the default.
 */
#include "ses_olcumu/clip_trace.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/child_process.h"
#include "runtime/fill.h"
#include "ses_olcumu/classifier.h"
#include "ses_olcumu/levels.h"
#include "ses_olcumu/scene.h"
#include "surec/programs.h"

namespace corvak::ses_olcumu {
namespace {

namespace fs = std::filesystem;

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// An index past the prepared outputs gives an empty list, so that output simply gets no mapping
// arguments. The result refers into `inputs` or to a static, so it must not outlive `inputs`.
const std::vector<std::string>& mapping(const scan::AudioInputArgs& inputs, std::size_t i) {
  static const std::vector<std::string> none;
  return i < inputs.outputs.size() ? inputs.outputs[i] : none;
}

std::atomic<std::uint64_t>& wav_sequence() {
  static std::atomic<std::uint64_t> next{0};
  return next;
}

// The error_code overload does not throw for a file that is missing or cannot be removed, so
// cleanup goes on to its next step.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The private WAV folder and the calls that use it. The last call to let
// go removes it, so no process leaves an empty folder behind however it ends.
struct TempFolder {
  std::mutex mutex;
  std::optional<fs::path> folder;
  int users = 0;
};
TempFolder& temp_folder() {
  static TempFolder t;
  return t;
}

}  // namespace

SoundTraceTools default_sound_trace_tools() {
  SoundTraceTools tools{.ffmpeg = ffmpeg_command(), .classifier = std::nullopt};
  const std::string classifier = resolve_helper_program("corvak-sesortami");
  std::error_code ec;
  if (fs::is_regular_file(classifier, ec)) tools.classifier = classifier;
  return tools;
}

std::vector<std::string> sound_trace_arguments(const std::string& clip,
                                               const scan::AudioInputArgs& inputs,
                                               const std::optional<fs::path>& copy_temp,
                                               const std::optional<fs::path>& wav) {
  std::vector<std::string> args{"-v", "error", "-nostdin", "-i", clip};
  append(args, inputs.global);
  // Counts only outputs that are really written: the WAV takes mapping 1 without a listening copy
  // and 2 with one. The order here has to match the count given to audio_input_args.
  std::size_t output = 0;
  append(args, mapping(inputs, output++));
  append(args, {"-vn", "-sn", "-dn", "-ac", "1", "-ar", "16000", "-f", "s16le", "pipe:1"});
  if (copy_temp) {
    append(args, mapping(inputs, output++));
    append(args, {"-vn", "-sn", "-dn", "-ac", "1", "-ar", "22050", "-c:a", "aac", "-b:a", "40k",
                  "-f", "mp4", "-y", copy_temp->string()});
  }
  if (wav) {
    append(args, mapping(inputs, output++));
    append(args, {"-vn", "-sn", "-dn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", "-f", "wav",
                  "-y", wav->string()});
  }
  return args;
}

// The name stays in the final file's folder, so the later rename does not cross file systems.
fs::path listening_temp_name(const fs::path& final_name) {
  fs::path temp = final_name;
  temp.replace_extension(".m4a.yarim");
  return temp;
}

bool ListeningCopyHandover::place(const std::function<bool()>& rename) {
  // The lock is held through the rename itself, so give_up() either stops it beforehand or waits
  // and sees its outcome.
  std::lock_guard lock(mutex_);
  if (given_up_) return false;
  placed_ = rename();
  return placed_;
}

bool ListeningCopyHandover::give_up() {
  std::lock_guard lock(mutex_);
  given_up_ = true;
  return placed_;
}

std::optional<fs::path> acquire_sound_trace_temp_folder() {
  // A private 0700 folder: the WAV names are predictable and ffmpeg writes
  // them with -y, so they must not sit in the shared temporary folder where
  // another user could plant a link under the next name.
  auto& t = temp_folder();
  std::lock_guard lock(t.mutex);
  if (!t.folder) {
    const char* tmp = std::getenv("TMPDIR");
    std::error_code ec;
    const fs::path base = tmp && *tmp ? fs::path(tmp) : fs::temp_directory_path(ec);
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a mutable
    // string, and the folder is read back from it.
    std::string pattern = (base / "corvak-ses-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    t.folder = fs::path(pattern);
  }
  // Counted only on success: a call that got no folder must not release one.
  ++t.users;
  return t.folder;
}

void release_sound_trace_temp_folder() {
  auto& t = temp_folder();
  std::lock_guard lock(t.mutex);
  // With two users the first release goes from 2 to 1 and returns; the second reaches 0 and
  // removes the folder. rmdir takes only an empty folder, so each user deletes its WAV before
  // releasing. The name is forgotten even if rmdir fails, and the next acquire makes a new folder.
  if (t.users == 0 || --t.users > 0 || !t.folder) return;
  ::rmdir(t.folder->c_str());
  t.folder.reset();
}

fs::path classifier_wav_in(const fs::path& folder) {
  // Relaxed order is enough, since the number only has to be unique within the process and orders
  // no other data.
  const auto n = wav_sequence().fetch_add(1, std::memory_order_relaxed);
  return folder / fill_in("corvak-ses-{}-{}.wav", static_cast<std::int64_t>(::getpid()), n);
}

std::optional<SoundTrace> classify_sound_environment(const std::optional<fs::path>& listening,
                                                     const std::string& clip,
                                                     ListeningCopyHandover* handover) {
  return classify_sound_environment_with(default_sound_trace_tools(), listening, clip, handover);
}

std::optional<SoundTrace> classify_sound_environment_with(const SoundTraceTools& tools,
                                                          const std::optional<fs::path>& listening,
                                                          const std::string& clip,
                                                          ListeningCopyHandover* handover) {
  // The same probe tells the length, which lets the waveform fold as it streams.
  return classify_sound_environment_probed(tools, listening, clip,
                                           scan::probe_audio_streams_and_length(clip), handover);
}

std::optional<SoundTrace> classify_sound_environment_probed(
    const SoundTraceTools& tools, const std::optional<fs::path>& listening, const std::string& clip,
    const scan::AudioStreamsAndLength& probed, ListeningCopyHandover* handover) {
  const std::optional<fs::path> copy_temp =
      listening ? std::optional(listening_temp_name(*listening)) : std::nullopt;
  // Stays empty without a classifier or a folder; ffmpeg then writes no WAV and the trace keeps
  // its empty scene summary.
  std::optional<fs::path> wav;
  if (tools.classifier) {
    if (auto folder = acquire_sound_trace_temp_folder()) wav = classifier_wav_in(*folder);
  }

  // Must equal the number of outputs sound_trace_arguments writes for the same two optionals, from
  // 1 to 3.
  const std::size_t outputs = 1 + (copy_temp ? 1 : 0) + (wav ? 1 : 0);
  const scan::AudioInputArgs inputs =
      scan::audio_input_args(probed.streams.count, probed.streams.chosen, {}, outputs);

  Command command = tools.ffmpeg;
  for (auto& a : sound_trace_arguments(clip, inputs, copy_temp, wav)) command.arg(std::move(a));

  std::optional<SoundTrace> trace;
  if (auto child = ChildProcess::spawn(command, SpawnOptions{.in = Stdio::Null,
                                                             .out = Stdio::Pipe,
                                                             .err = Stdio::Null,
                                                             .own_process_group = true})) {
    const int fd = child->release_stdout();
    if (fd >= 0) {
      // The descriptor is closed before the child is waited for: if reading stopped early, a child
      // still writing gets a broken pipe instead of blocking on a full one for ever.
      StreamedLevels streamed = analyse_levels(fd, tools.silence_limit, probed.seconds);
      ::close(fd);
      // A stalled child may never exit by itself, so it is killed before anything waits for it.
      if (streamed.stalled) {
        child->kill_group();
        // One the kernel keeps after its kill (its last close on a card that
        // stopped answering) goes to the watchdog instead of holding the pass.
        (void)kill_and_reap(*child);
      } else {
        (void)child->wait();
      }
      // The exit status is not looked at: one whole 20 ms block is enough for a trace, even if
      // ffmpeg failed later in the clip.
      if (streamed.levels) {
        auto& l = *streamed.levels;
        trace = SoundTrace{.zarf = std::move(l.zarf),
                           .olaylar = std::move(l.events),
                           .dalga = std::move(l.dalga),
                           .sahne = "{}",
                           .ort_db = l.ort_db,
                           .tepe_db = l.tepe_db,
                           .sure_ms = l.sure_ms,
                           .dalga_ms = l.dalga_ms,
                           .dinleme = std::nullopt};
      }
    } else {
      child->kill_group();
      (void)child->wait();
    }
  }

  if (wav) {
    // Runs after the child was waited for, so the WAV is complete; without a trace the
    // classifier's time is not spent.
    if (trace && tools.classifier) {
      if (auto answer = run_sound_classifier_with(*tools.classifier, *wav))
        scene_events_and_summary(*answer, *trace);
    }
    remove_quietly(*wav);
    release_sound_trace_temp_folder();
  }

  if (copy_temp) {
    std::error_code ec;
    const auto size = fs::file_size(*copy_temp, ec);
    // A size error also covers a copy ffmpeg never created. An empty copy, or one from a clip
    // without levels, is not worth keeping.
    if (ec || !trace || size == 0) {
      remove_quietly(*copy_temp);
    } else {
      const auto rename = [&] {
        fs::rename(*copy_temp, *listening, ec);
        return !ec;
      };
      // Both ways return false when the copy did not get its name, and the temporary file is then
      // removed; the handover adds the case of a caller that has given up.
      if (handover ? handover->place(rename) : rename())
        trace->dinleme = *listening;
      else
        remove_quietly(*copy_temp);
    }
  }
  return trace;
}

}  // namespace corvak::ses_olcumu
