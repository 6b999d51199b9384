/*
 * Measures how loud clips are by running ffmpeg and reading the text it prints. Workers share one
 * AudioLevelRun and claim items through its atomic index; each item is probed for its audio
 * streams, measured over a first window and, if that is quiet and the clip long, over three more.
 * The output of the first run also tells whether the clip opened, whether it has sound and how
 * long it is, so one run answers several questions. Reports go out through the channel, while
 * progress is counted under the run's mutex.
 */
#include "scan/ses_duzeyi.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/app_state.h"
#include "kare/ffmpeg_runner.h"
#include "makine/progress.h"
#include "makine/stage_counters.h"
#include "runtime/text.h"

namespace corvak::scan {
namespace {

constexpr std::string_view kLabel = "ses ölçümü";
// The limit holds for one ffmpeg run, not for a clip: a long quiet clip can take four runs.
constexpr std::uint64_t kMeasureLimitSeconds = 120;
constexpr std::uint32_t kFirstWindow = 60;
constexpr std::uint32_t kExtraWindow = 20;

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The whole word has to be a number: "-23.4" reads, "-23.4dB" does not.
std::optional<double> decimal(std::string_view word) {
  double value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (word.empty() || ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Calls `each` with every line until it answers true.
template <typename F>
void for_lines(std::string_view text, F each) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (each(line)) return;
    // The last line may lack a newline. Without this return, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

bool held_off(const app::AppState& state) { return state.stop_passes.load(); }

}  // namespace

// From "mean_volume: -23.4 dB" this takes -23.4, the word between the blanks after the key. The
// first line with the key settles the result, even if its value does not read.
std::optional<double> parse_volumedetect(std::string_view text, std::string_view key) {
  std::optional<double> found;
  for_lines(text, [&](std::string_view line) {
    const auto at = line.find(key);
    if (at == std::string_view::npos) return false;
    std::string_view rest = line.substr(at + key.size());
    const auto start = rest.find_first_not_of(" \t");
    if (start != std::string_view::npos) {
      rest.remove_prefix(start);
      found = decimal(rest.substr(0, rest.find_first_of(" \t\r")));
    }
    return true;
  });
  return found;
}

std::optional<double> parse_duration_line(std::string_view text) {
  std::optional<double> seconds;
  for_lines(text, [&](std::string_view line) {
    const std::string_view body = trim(line);
    if (!body.starts_with("Duration")) return false;
    // After the word comes one character (the colon), then the value up to the first comma.
    std::string_view value =
        body.substr(std::min(body.size(), std::string_view("Duration").size() + 1));
    value = trim(value.substr(0, value.find(',')));
    double parts[3];
    for (int i = 0; i < 3; ++i) {
      const auto colon = value.find(':');
      // The first two parts must be followed by a colon and the third must not. "00:01:35.50"
      // gives 95.5 seconds, while "01:35" and "N/A" end the search with nothing.
      if ((i < 2) == (colon == std::string_view::npos)) return true;
      const auto part = decimal(trim(value.substr(0, colon)));
      if (!part) return true;
      parts[i] = *part;
      value = i < 2 ? value.substr(colon + 1) : std::string_view();
    }
    seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
    return true;
  });
  return seconds;
}

std::optional<std::string> measure_volume(const std::filesystem::path& clip,
                                          const AudioStreamChoice& streams,
                                          std::optional<double> start_seconds,
                                          std::uint32_t window_seconds) {
  // The info level is needed because ffmpeg prints the stream list, the duration and the
  // volumedetect results at that level.
  std::vector<std::string> args{"-v", "info", "-threads", "1"};
  // Placed before -i, -ss seeks in the input instead of decoding everything up to that point.
  if (start_seconds) {
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", *start_seconds);
    args.insert(args.end(), {"-ss", at});
  }
  args.insert(args.end(), {"-i", clip.string(), "-t", std::to_string(window_seconds)});
  const AudioInputArgs inputs =
      audio_input_args(streams.count, streams.chosen, {"volumedetect"}, 1);
  args.insert(args.end(), inputs.global.begin(), inputs.global.end());
  for (const auto& out : inputs.outputs) args.insert(args.end(), out.begin(), out.end());
  args.insert(args.end(), {"-vn", "-f", "null", "-"});
  auto run = kare::run_ffmpeg(kLabel, args, kMeasureLimitSeconds);
  if (!run) return std::nullopt;
  return utf8_lossy(run->err);
}

std::optional<AudioLevelReport> measure_audio_level(const AudioLevelItem& item) {
  const AudioStreamChoice streams = probe_audio_streams(item.path);
  const auto first = measure_volume(item.path, streams, std::nullopt, kFirstWindow);
  // Without "Input #0" the clip did not open and nothing is reported, so it is not mistaken for a
  // silent one. A clip that opened but lists no audio gets the no-sound report.
  if (!first || first->find("Input #0") == std::string::npos) return std::nullopt;
  if (first->find("Audio:") == std::string::npos)
    return AudioLevelReport{item.file_id, kNoAudioDb, kNoAudioDb};
  const auto mean = parse_volumedetect(*first, "mean_volume:");
  if (!mean) return std::nullopt;
  AudioLevelReport report{item.file_id, *mean,
                          parse_volumedetect(*first, "max_volume:").value_or(*mean)};
  if (report.mean_db > kQuietDb) return report;
  const auto duration = parse_duration_line(*first);
  // Written as a negated comparison so that a duration that is not a number also stops here.
  if (!duration || !(*duration > kLongClipSeconds)) return report;
  // A 200 s clip is heard from 50, 100 and 150 s. Past 90 s even the last window fits: at 92 s it
  // runs from 69 to 89. A window that fails is skipped and the others still count.
  for (const double f : {0.25, 0.5, 0.75}) {
    const auto window = measure_volume(item.path, streams, f * *duration, kExtraWindow);
    if (!window) continue;
    const auto window_mean = parse_volumedetect(*window, "mean_volume:");
    if (!window_mean) continue;
    // Mean and peak are raised separately, so they may come from different windows.
    report.mean_db = std::max(report.mean_db, *window_mean);
    report.peak_db =
        std::max(report.peak_db, parse_volumedetect(*window, "max_volume:").value_or(*window_mean));
  }
  return report;
}

void run_audio_level_pass(AudioLevelRun& run, app::Channel<AudioLevelReport>::Sender* reports) {
  const std::size_t total = run.items.size();
  for (;;) {
    // The atomic step gives each index to one worker. An item claimed just before a stop is left
    // unmeasured.
    const std::size_t index = run.next.fetch_add(1);
    if (index >= total) return;
    if (run.state) {
      if (held_off(*run.state)) return;
      while (run.state->foreground_requests.load() > 0 && !held_off(*run.state))
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
      // Checked again because the wait above also ends on a stop.
      if (held_off(*run.state)) return;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto report = measure_audio_level(run.items[index]);
    makine::count_stage_run(makine::performance_stage("audio"), started);
    if (report && reports) reports->send(*report);
    // Items without a report count too, so the count can still reach the total. With 40 items,
    // progress goes out at 16, 32 and 40.
    std::lock_guard counted(run.progress_mutex);
    const std::size_t n = ++run.done;
    if (n % 16 == 0 || n == total)
      makine::report_progress(run.app, {.current = "", .kind = "audio", .done = n, .total = total});
  }
}

}  // namespace corvak::scan
