/*
 * Prepares one clip for transcription by running ffmpeg, the voice-activity helper and the sound
 * classifier in turn. extract_speech_audio drives the rest: it extracts the whole audio, asks the
 * helper for segments, turns them into padded spans and lets ffmpeg cut and join those. File names
 * depend on the work folder and the clip's id alone, so two runs for one clip in the same folder
 * would write to the same files. The outcome is the joined file, the whole file when the analysis
 * fails, or NoSpeech.
 */
#include "transcribe/wav_files.h"

#include <algorithm>

#include "runtime/fill.h"
#include "runtime/log.h"
#include "scan/ffprobe_helpers.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace corvak::transcribe {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint64_t> size_of(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  return size;
}

bool file_exists(const fs::path& file) {
  std::error_code ec;
  return fs::exists(file, ec);
}

void remove_quietly(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// Milliseconds as seconds with exactly three decimals.
std::string seconds_text(std::int64_t ms) {
  // The remainder is padded to three digits, since 1005 ms must read 1.005 and not 1.5. Needs a
  // value of 0 or more, as a minus sign would end up in the fraction.
  const std::string fraction = std::to_string(ms % 1000);
  return std::to_string(ms / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

std::optional<std::vector<ses_olcumu::SceneWindow>> classify(const fs::path& wav) {
  auto answer = ses_olcumu::run_sound_classifier(wav);
  if (!answer) return std::nullopt;
  return std::move(answer->windows);
}

// The request once more, with a fresh helper when the old one has died.
std::expected<VadAnalysis, std::string> analyse_with_restart(VadProcess& helper,
                                                             const fs::path& wav) {
  auto analysis = parse_vad_reply(helper, wav);
  if (analysis) return analysis;
  // An error from a helper that still runs goes back unchanged. A dead helper gets one retry,
  // whose answer is returned whatever it is.
  if (!helper.has_ended()) return analysis;
  write_log_line(kLogWarning, fill_in("VAD durdu ({}), yeniden açılıyor", analysis.error()));
  auto fresh = run_vad();
  if (!fresh) return std::unexpected(fresh.error());
  helper = std::move(*fresh);  // the old handle is stopped by the assignment
  return parse_vad_reply(helper, wav);
}

}  // namespace

fs::path whole_audio_path(const fs::path& work, std::int64_t file_id) {
  return work / fill_in("vad-{}-full.wav", file_id);
}
fs::path speech_audio_path(const fs::path& work, std::int64_t file_id) {
  return work / fill_in("vad-{}-speech.wav", file_id);
}

bool run_command_with_deadline(const Command& command, std::chrono::seconds limit) {
  auto child = ChildProcess::spawn(command, SpawnOptions{});
  if (!child) return false;
  return wait_child_with_deadline(*child, limit);
}

std::chrono::seconds whole_audio_time_limit(std::optional<std::uint64_t> clip_bytes) {
  // Two minutes plus one second per 5 MB, an hour at most: 2 GB gives 120 + 400 = 520 s. An
  // unknown size gets the bare 120 s.
  return std::chrono::seconds(
      120 + (clip_bytes ? std::min<std::uint64_t>(*clip_bytes / 5'000'000, 3480) : 0));
}

std::chrono::seconds speech_cut_time_limit(std::optional<std::uint64_t> wav_bytes) {
  // The WAV holds 32,000 bytes per second of sound, so each second of audio adds half a second: an
  // hour is 115,200,000 bytes and gets 60 + 1800 = 1860 s.
  return std::chrono::seconds(60 +
                              (wav_bytes ? std::min<std::uint64_t>(*wav_bytes / 64'000, 3540) : 0));
}

bool extract_audio_wav(const fs::path& clip, const fs::path& output) {
  // The only programs of the speech pass that read the clip itself.
  const EndRunsIfVolumeStops watch(clip);
  const scan::AudioStreamChoice streams = scan::probe_audio_streams(clip);
  // A probe ended because the clip's volume stopped answering: the look at
  // the clip's size below would wait in the kernel.
  if (runs_should_end()) return false;
  const scan::AudioInputArgs inputs = scan::audio_input_args(streams.count, streams.chosen, {}, 1);
  Command command = ffmpeg_command();
  command.arg("-v").arg("quiet").arg("-y").arg("-i").arg(clip.string());
  for (const auto& a : inputs.global) command.arg(a);
  if (!inputs.outputs.empty())
    for (const auto& a : inputs.outputs.front()) command.arg(a);
  for (const char* a : {"-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le"}) command.arg(a);
  command.arg(output.string());
  // Exit status 0 is not enough, the file must be there too.
  return run_command_with_deadline(command, whole_audio_time_limit(size_of(clip))) &&
         file_exists(output);
}

std::vector<SpeechSpan> speech_span_map(const std::vector<SpeechSegment>& segments,
                                        std::int64_t duration_ms) {
  std::vector<SpeechSpan> spans;
  for (const SpeechSegment& s : segments) {
    SpeechSpan padded{std::max<std::int64_t>(s.start_ms - kSpanPaddingMs, 0),
                      s.end_ms + kSpanPaddingMs};
    if (duration_ms > 0) padded.end_ms = std::min(padded.end_ms, duration_ms);
    // Segments must come in order of start, since a span is compared with the last kept one alone.
    // 1000-2000 and 2500-3000 become 600-2400 and 2100-3400, which overlap and merge into
    // 600-3400.
    if (!spans.empty() && padded.start_ms <= spans.back().end_ms)
      spans.back().end_ms = std::max(spans.back().end_ms, padded.end_ms);
    else
      spans.push_back(padded);
  }
  return spans;
}

std::string speech_filter_graph(const std::vector<SpeechSpan>& spans) {
  std::string graph;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    graph += "[0:a]atrim=start=" + seconds_text(spans[i].start_ms) +
             ":end=" + seconds_text(spans[i].end_ms) + ",asetpts=PTS-STARTPTS";
    // The silence follows each stretch but the last. A stretch therefore starts in the joined file
    // at the summed lengths of those before it plus 600 ms for each of them.
    if (i + 1 < spans.size()) graph += ",apad=pad_dur=" + seconds_text(kSpanGapMs);
    graph += fill_in("[a{}];", i);
  }
  for (std::size_t i = 0; i < spans.size(); ++i) graph += fill_in("[a{}]", i);
  // whole_dur is a minimum: a joined sound under 1.5 s is filled up with silence, a longer one
  // stays as it is. The list must not be empty; extract_speech_audio returns NoSpeech before it
  // gets here without segments.
  graph += fill_in("concat=n={}:v=0:a=1[birlesik];[birlesik]apad=whole_dur=", spans.size()) +
           seconds_text(kShortestJoinedMs) + "[out]";
  return graph;
}

std::expected<std::variant<PreparedSpeechAudio, NoSpeech>, std::string> extract_speech_audio(
    std::int64_t file_id, const fs::path& clip, const fs::path& work, VadProcess& helper) {
  const fs::path whole = whole_audio_path(work, file_id);
  if (!extract_audio_wav(clip, whole)) {
    remove_quietly(whole);
    return std::unexpected(kAudioNotExtracted);
  }
  auto analysis = analyse_with_restart(helper, whole);
  if (!analysis) {
    // A failed analysis does not lose the clip: the whole WAV is kept and handed on, and the empty
    // span map tells that its times are already clip times.
    return PreparedSpeechAudio{.audio_path = whole,
                               .span_map = {},
                               .segments = {},
                               .windows = classify(whole),
                               .density = -1.0F};
  }
  if (analysis->segments.empty()) {
    remove_quietly(whole);
    return NoSpeech{};
  }
  std::vector<SpeechSpan> spans = speech_span_map(analysis->segments, analysis->duration_ms);
  const fs::path speech = speech_audio_path(work, file_id);
  Command command = ffmpeg_command();
  command.arg("-v").arg("quiet").arg("-y").arg("-i").arg(whole.string());
  command.arg("-filter_complex").arg(speech_filter_graph(spans)).arg("-map").arg("[out]");
  for (const char* a : {"-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le"}) command.arg(a);
  command.arg(speech.string());
  const bool cut = run_command_with_deadline(command, speech_cut_time_limit(size_of(whole))) &&
                   file_exists(speech);
  // The whole WAV was the input of the cut and the measure for its time limit, so it can go only
  // now, whether or not the cut worked.
  remove_quietly(whole);
  if (!cut) {
    // A run that failed half-way may have left part of the file; nobody else knows its name.
    remove_quietly(speech);
    return std::unexpected(kSpeechNotCut);
  }
  return PreparedSpeechAudio{.audio_path = speech,
                             .span_map = std::move(spans),
                             .segments = std::move(analysis->segments),
                             .windows = classify(speech),
                             .density = analysis->density};
}

}  // namespace corvak::transcribe
