/*
 * Runs a helper program on a WAV file and turns its JSON answer into time windows with scores for
 * music, crowd, speech and wind. The helper's output is drained by a thread of its own while the
 * calling thread watches the clock. On time-out the helper's process group is killed and the
 * reader is left to finish alone, which is why the two share their data through a shared pointer.
 * Any failure gives an empty result, so callers see "no answer" and not a reason.
 */
#include "ses_olcumu/classifier.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "guc/power_state.h"
#include "platform/child_process.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "surec/programs.h"

namespace corvak::ses_olcumu {
namespace {

using json = nlohmann::json;

// The names are matched exactly against the keys of the answer's label object. A label in none of
// the four groups has no effect on the scores.
constexpr std::array<std::string_view, 15> kMusicLabels = {"music",
                                                           "singing",
                                                           "choir_singing",
                                                           "guitar",
                                                           "electric_guitar",
                                                           "acoustic_guitar",
                                                           "bass_guitar",
                                                           "steel_guitar_slide_guitar",
                                                           "guitar_strum",
                                                           "guitar_tapping",
                                                           "keyboard_musical",
                                                           "drum_kit",
                                                           "drum",
                                                           "piano",
                                                           "rapping"};
constexpr std::array<std::string_view, 6> kCrowdLabels = {"crowd",    "cheering", "applause",
                                                          "clapping", "chatter",  "booing"};
constexpr std::array<std::string_view, 6> kSpeechLabels = {
    "speech", "conversation", "narration_monologue", "shout", "yell", "whispering"};
constexpr std::array<std::string_view, 2> kWindLabels = {"wind_noise_microphone", "wind"};

// Used only for the counts in the log line; the windows carry their scores without any threshold.
constexpr double kPresent = 0.5;

// Takes the strongest label of the group, not a sum: music at 0.2 and piano at 0.7 give 0.7.
// Absent or non-numeric labels are skipped, and the result never drops below 0.
template <std::size_t N>
float group_score(const json& labels, const std::array<std::string_view, N>& group) {
  double best = 0;
  for (const auto& name : group) {
    auto it = labels.find(std::string(name));
    if (it != labels.end() && it->is_number()) best = std::max(best, it->get<double>());
  }
  return static_cast<float>(best);
}

std::optional<std::int64_t> signed_integer(const json& v) {
  // Unsigned values are tested first because is_number_integer is true for them as well, and one
  // above the signed maximum would not survive the conversion. Numbers with a fraction part, such
  // as 1000.0, are refused.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::string summary_text(const std::optional<std::vector<SceneWindow>>& windows) {
  if (!windows) return "okunamadı";
  std::size_t music_crowd = 0, speech = 0, wind = 0;
  for (const auto& w : *windows) {
    // The groups are counted independently, so a window with speech at 0.8 and music at 0.6 counts
    // in both.
    if (std::max(w.music_score, w.crowd_score) >= kPresent) ++music_crowd;
    if (w.speech_score >= kPresent) ++speech;
    if (w.wind_score >= kPresent) ++wind;
  }
  return fill_in("{} pencere ({} müzik/kalabalık, {} konuşma, {} rüzgâr)", windows->size(),
                 music_crowd, speech, wind);
}

// What the reader thread owns: it may outlive the call after a time-out, so
// the pipe and the bytes live here and not on the caller's stack.
struct PipeReader {
  int fd = -1;
  std::string bytes;
  // Closes the pipe when the reading thread never started. The thread sets fd to -1 after its own
  // close, so the descriptor is not closed twice.
  ~PipeReader() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::uint64_t classifier_sound_seconds(std::uint64_t wav_bytes) { return wav_bytes / 32000; }
// Allows one second per four seconds of sound on top of a fixed minute. A file of 3,840,000 bytes
// counts as 120 seconds and gets 60 + 30 = 90 seconds.
std::uint64_t classifier_time_limit(std::uint64_t wav_bytes) { return 60 + wav_bytes / 128000; }

std::optional<std::vector<SceneWindow>> read_classifier_windows(std::string_view raw) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so ends at the next line.
  const json answer = json::parse(raw, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  auto ok = answer.find("ok");
  auto list = answer.find("pencereler");
  if (ok == answer.end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
  if (list == answer.end() || !list->is_array()) return std::nullopt;
  std::vector<SceneWindow> windows;
  windows.reserve(list->size());
  for (const auto& element : *list) {
    // One malformed window refuses the whole answer. The third element is optional: without a
    // label object the window keeps its default scores.
    if (!element.is_array() || element.size() < 2) return std::nullopt;
    auto start = signed_integer(element[0]);
    auto end = signed_integer(element[1]);
    if (!start || !end) return std::nullopt;
    SceneWindow w{.start_ms = *start, .end_ms = *end};
    if (element.size() >= 3 && element[2].is_object()) {
      const json& labels = element[2];
      w.music_score = group_score(labels, kMusicLabels);
      w.crowd_score = group_score(labels, kCrowdLabels);
      w.speech_score = group_score(labels, kSpeechLabels);
      w.wind_score = group_score(labels, kWindLabels);
    }
    windows.push_back(w);
  }
  // The answer may list windows in any order. A stable sort keeps those with the same start in the
  // order they came.
  std::stable_sort(windows.begin(), windows.end(), [](const SceneWindow& a, const SceneWindow& b) {
    return a.start_ms < b.start_ms;
  });
  return windows;
}

std::optional<ClassifierAnswer> run_sound_classifier(const std::filesystem::path& wav) {
  const std::string program = resolve_helper_program("corvak-sesortami");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(program, ec)) return std::nullopt;
  return run_sound_classifier_with(program, wav);
}

std::optional<ClassifierAnswer> run_sound_classifier_with(
    const std::string& program, const std::filesystem::path& wav,
    std::optional<std::uint64_t> limit_seconds) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(program, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(wav, ec);
  const std::uint64_t seconds = ec ? 0 : classifier_sound_seconds(size);
  // An explicit limit wins. If the size of the WAV file cannot be read, the limit is 60 seconds
  // and the log shows 0 seconds of sound.
  const std::uint64_t limit = limit_seconds ? *limit_seconds
                              : ec          ? 60
                                            : classifier_time_limit(size);
  const auto started = std::chrono::steady_clock::now();

  Command command = low_priority_command(program, power_pressure().has_value());
  command.arg(wav.string());
  // A group of its own: a killed classifier takes whatever it started along,
  // so nothing keeps the pipe open after the kill.
  auto child = ChildProcess::spawn(
      command,
      SpawnOptions{
          .in = Stdio::Null, .out = Stdio::Pipe, .err = Stdio::Null, .own_process_group = true});
  if (!child) return std::nullopt;
  auto reader = std::make_shared<PipeReader>();
  // From here on the reader owns the descriptor and closes it.
  reader->fd = child->release_stdout();
  if (reader->fd < 0) {
    child->kill_group();
    (void)child->wait();
    return std::nullopt;
  }
  std::thread reading;
  try {
    // Reading starts before the wait, because a child that fills the pipe would block if nobody
    // emptied it. The lambda holds its own shared pointer, so the data outlives this call if the
    // thread is detached.
    reading = std::thread([reader] {
      if (auto all = read_to_end(reader->fd)) reader->bytes = std::move(*all);
      ::close(reader->fd);
      reader->fd = -1;
    });
  } catch (const std::system_error&) {
    // Without a reader the answer cannot be collected, so the child is killed and reaped and not
    // left running.
    child->kill_group();
    (void)child->wait();
    return std::nullopt;
  }

  // Polled every 100 ms for the time limit, but woken as soon as the
  // classifier ends.
  for (auto nap = std::chrono::milliseconds(0);; nap = std::chrono::milliseconds(100)) {
    auto ended = child->has_ended_within(nap);
    if (ended && *ended) break;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // An empty `ended` means the state of the child could not be read; it is handled like a
    // time-out.
    if (!ended || elapsed >= std::chrono::seconds(limit)) {
      child->kill_group();
      (void)child->wait();
      write_log_line(kLogWarning,
                     fill_in("ses ortamı {} sn'de bitmedi — süzgeç bu klipte yok", limit));
      // The reader ends by itself once the killed group's pipe closes.
      reading.detach();
      return std::nullopt;
    }
  }
  (void)child->wait();
  // Joining makes the bytes complete and readable here without a lock. If reading failed they are
  // empty, which is then refused as an answer.
  reading.join();
  std::string raw = std::move(reader->bytes);

  // The exit status plays no part; the "ok" field and the shape of the JSON decide.
  auto windows = read_classifier_windows(raw);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  write_log_line(kLogInfo, fill_in("ses ortamı: {} sn ses, {} ms, {}", seconds,
                                   static_cast<std::int64_t>(ms), summary_text(windows)));
  if (!windows) return std::nullopt;
  // The windows hold plain numbers and no views into `raw`, so the text can be moved out beside
  // them.
  return ClassifierAnswer{std::move(*windows), std::move(raw)};
}

}  // namespace corvak::ses_olcumu
