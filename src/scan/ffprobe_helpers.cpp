/*
 * Runs ffprobe with a time limit and turns its answers into stream choices, audio stream counts,
 * durations and timecodes, and builds the ffmpeg arguments that use such a choice. Queries go
 * through one runner that reports any failure as an empty result, and each caller decides what
 * that means for it. The functions ending in _using take the ffprobe program to run; their
 * namesakes look it up on each call and pass it on. The argument builder runs no program, working
 * only from the count and choice it is given.
 */
#include "scan/ffprobe_helpers.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "guc/power_state.h"
#include "makine/stage_counters.h"
#include "runtime/fill.h"
#include "scan/media_probe.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace corvak::scan {
namespace {

// The path goes last, after all options, as ffprobe's input. A run that could not be made and one
// that ended unsuccessfully both give none, so callers cannot tell them apart.
std::optional<ToolOutput> run_ffprobe(const std::string& ffprobe,
                                      std::initializer_list<const char*> args,
                                      const std::filesystem::path& path,
                                      std::uint64_t limit_seconds) {
  Command command = low_priority_command(ffprobe, power_pressure().has_value());
  for (const char* a : args) command.arg(a);
  command.arg(path.string());
  auto run = run_tool_capture("ffprobe", command, limit_seconds);
  if (!run || !run->success) return std::nullopt;
  return std::move(*run);
}

// A line of nothing but white space becomes empty, which the callers use to skip it.
std::string trimmed(std::string line) {
  const auto first = line.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  const auto last = line.find_last_not_of(" \t\r\n\v\f");
  return line.substr(first, last - first + 1);
}

// ffprobe's JSON answer with the stream fields the stream choice reads and,
// when asked, the container's duration; none when ffprobe fails.
std::optional<nlohmann::json> stream_probe(const std::filesystem::path& path,
                                           const std::string& ffprobe, bool with_duration) {
  auto run =
      with_duration
          ? run_ffprobe(
                ffprobe,
                {"-v", "error", "-show_entries",
                 "stream=index,codec_type,width,height:stream_disposition=default,attached_pic:"
                 "format=duration",
                 "-of", "json"},
                path, 30)
          : run_ffprobe(
                ffprobe,
                {"-v", "error", "-show_entries",
                 "stream=index,codec_type,width,height:stream_disposition=default,attached_pic",
                 "-of", "json"},
                path, 30);
  if (!run) return std::nullopt;
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // so fails the next check.
  auto output = nlohmann::json::parse(run->out, nullptr, false);
  if (!output.is_object() || !output.contains("streams") || !output["streams"].is_array())
    return std::nullopt;
  return output;
}

// The stream list that the stream choice reads; none when ffprobe fails.
std::optional<nlohmann::json> stream_entries(const std::filesystem::path& path,
                                             const std::string& ffprobe) {
  auto output = stream_probe(path, ffprobe, false);
  if (!output) return std::nullopt;
  return std::move((*output)["streams"]);
}

// Counts all audio streams but names one only when it is the sole one. With two or more, chosen
// stays empty.
AudioStreamChoice choice_of(const nlohmann::json& streams) {
  AudioStreamChoice choice{.count = 0, .chosen = std::nullopt};
  for (const auto& stream : streams)
    if (stream.is_object() && stream.value("codec_type", "") == "audio") ++choice.count;
  if (choice.count == 1) choice.chosen = select_streams(streams).second;
  return choice;
}

// anull passes audio through unchanged. It fills the place of a missing or empty filter, because a
// filter graph needs a filter between its input and output labels.
std::string filter_or_anull(const std::vector<std::string>& filters, std::size_t i) {
  return i < filters.size() && !filters[i].empty() ? filters[i] : "anull";
}

}  // namespace

// Counts distinct index lines, so output of 1, 2, 1, 2 gives 2.
std::uint32_t probe_audio_stream_indexes_using(const std::filesystem::path& path,
                                               const std::string& ffprobe) {
  auto run = run_ffprobe(
      ffprobe,
      {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of", "csv=p=0"},
      path, 30);
  // A failed probe is taken as one audio stream, whereas a successful one that lists none returns
  // 0.
  if (!run) return 1;
  // A transport stream lists its streams once more under its program: an
  // index counts once.
  std::istringstream lines(run->out);
  std::set<std::string> indexes;
  for (std::string line; std::getline(lines, line);)
    if (!trimmed(line).empty()) indexes.insert(std::string(trimmed(line)));
  return static_cast<std::uint32_t>(indexes.size());
}

std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> probe_stream_list_using(
    const std::filesystem::path& path, const std::string& ffprobe) {
  const auto streams = stream_entries(path, ffprobe);
  if (!streams) return {};
  return select_streams(*streams);
}

AudioStreamChoice probe_audio_streams_using(const std::filesystem::path& path,
                                            const std::string& ffprobe) {
  const auto streams = stream_entries(path, ffprobe);
  if (!streams) return {};
  return choice_of(*streams);
}

AudioStreamsAndLength probe_audio_streams_and_length_using(const std::filesystem::path& path,
                                                           const std::string& ffprobe) {
  const auto output = stream_probe(path, ffprobe, true);
  if (!output) return {};
  AudioStreamsAndLength probed{.streams = choice_of((*output)["streams"]), .seconds = std::nullopt};
  const auto format = output->find("format");
  if (format != output->end() && format->is_object() && format->contains("duration") &&
      (*format)["duration"].is_string()) {
    const auto& text = (*format)["duration"].get_ref<const std::string&>();
    double seconds = 0;
    // The whole text must be a number: "12.5" is taken, while "N/A" fails to parse and "12.5x"
    // stops before its end. from_chars also accepts "inf" and "nan", hence the isfinite test.
    // Whatever is refused leaves seconds empty but keeps the stream choice.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec == std::errc() && end == text.data() + text.size() && std::isfinite(seconds) &&
        seconds > 0)
      probed.seconds = seconds;
  }
  return probed;
}

// Has three outcomes: none when ffprobe failed, an empty string when it ran but found no timecode,
// and otherwise the first non-blank line. A caller can thus tell a file without a timecode from
// one that could not be asked.
std::optional<std::string> look_up_timecode_using(const std::filesystem::path& path,
                                                  const std::string& ffprobe) {
  const auto started = std::chrono::steady_clock::now();
  auto run =
      run_ffprobe(ffprobe,
                  {"-v", "error", "-show_entries", "format_tags=timecode:stream_tags=timecode",
                   "-of", "default=noprint_wrappers=1:nokey=1"},
                  path, 10);
  // Placed before the failure check so that failed and timed-out runs are counted as well.
  makine::count_stage_run(makine::performance_stage("probe"), started);
  if (!run) return std::nullopt;
  std::istringstream lines(run->out);
  for (std::string line; std::getline(lines, line);)
    if (auto t = trimmed(line); !t.empty()) return t;
  return std::string();
}

std::optional<std::string> read_timecode_tag_using(const std::filesystem::path& path,
                                                   const std::string& ffprobe) {
  auto found = look_up_timecode_using(path, ffprobe);
  // Folds the failed run and the missing tag into one empty result, for callers that need only the
  // timecode.
  if (!found || found->empty()) return std::nullopt;
  return found;
}

std::uint32_t probe_audio_stream_indexes(const std::filesystem::path& path) {
  return probe_audio_stream_indexes_using(path, resolve_helper_program("ffprobe"));
}
std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> probe_stream_list(
    const std::filesystem::path& path) {
  return probe_stream_list_using(path, resolve_helper_program("ffprobe"));
}
std::optional<std::string> read_timecode_tag(const std::filesystem::path& path) {
  return read_timecode_tag_using(path, resolve_helper_program("ffprobe"));
}
std::optional<std::string> look_up_timecode(const std::filesystem::path& path) {
  return look_up_timecode_using(path, resolve_helper_program("ffprobe"));
}
AudioStreamChoice probe_audio_streams(const std::filesystem::path& path) {
  return probe_audio_streams_using(path, resolve_helper_program("ffprobe"));
}
AudioStreamsAndLength probe_audio_streams_and_length(const std::filesystem::path& path) {
  return probe_audio_streams_and_length_using(path, resolve_helper_program("ffprobe"));
}

// Gives each output its own -map arguments, and global arguments only when streams must be mixed.
// The filter at position i belongs to output i; a list shorter than the outputs leaves the rest
// unfiltered.
AudioInputArgs audio_input_args(std::uint32_t stream_count, std::optional<std::uint32_t> chosen,
                                const std::vector<std::string>& filters, std::size_t outputs) {
  AudioInputArgs args;
  if (stream_count < 2) {
    // A chosen number is an absolute stream index, as in 0:3, while 0:a:0 means the first audio
    // stream whatever its index.
    const std::string map = chosen ? fill_in("0:{}", *chosen) : "0:a:0";
    for (std::size_t i = 0; i < outputs; ++i) {
      std::vector<std::string> out{"-map", map};
      if (i < filters.size() && !filters[i].empty()) {
        out.push_back("-af");
        out.push_back(filters[i]);
      }
      args.outputs.push_back(std::move(out));
    }
    return args;
  }
  std::string graph;
  for (std::uint32_t s = 0; s < stream_count; ++s) graph += fill_in("[0:a:{}]", s);
  // amix normally scales its inputs down; normalize=0 keeps their levels, so the sum can be louder
  // than any one stream. duration=longest stops a short stream from ending the mix early.
  graph += fill_in("amix=inputs={}:duration=longest:normalize=0", stream_count);
  if (outputs <= 1) {
    // Two streams and the filter volume=2 give
    // [0:a:0][0:a:1]amix=inputs=2:duration=longest:normalize=0,volume=2[s0].
    graph += fill_in(",{}[s0]", filter_or_anull(filters, 0));
  } else {
    // A labelled pad can be used only once, so the mix is split into one copy per output. Two
    // outputs without filters append ,asplit=2[a0][a1];[a0]anull[s0];[a1]anull[s1].
    graph += fill_in(",asplit={}", outputs);
    for (std::size_t i = 0; i < outputs; ++i) graph += fill_in("[a{}]", i);
    for (std::size_t i = 0; i < outputs; ++i)
      graph += fill_in(";[a{}]{}[s{}]", i, filter_or_anull(filters, i), i);
  }
  args.global = {"-filter_complex", graph};
  // The labels must match the [s0], [s1] endings of the graph above. The lower bound of 1 goes
  // with the single-output form, which ends in [s0] even when outputs is 0.
  for (std::size_t i = 0; i < std::max<std::size_t>(outputs, 1); ++i)
    args.outputs.push_back({"-map", fill_in("[s{}]", i)});
  return args;
}

}  // namespace corvak::scan
