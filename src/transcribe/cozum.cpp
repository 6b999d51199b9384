/*
 * Runs whisper-cli as a child process and reads what its diagnostics say. run_whisper ties the
 * rest together: it computes one deadline for all files, builds the arguments, starts the program,
 * and searches the log for a refusal of the DTW options, in which case it goes round once more
 * without them. Detected languages are then taken from the log of the last attempt. Apart from
 * this, the file keeps a Core ML state behind a mutex and sums the memory of the process and its
 * helpers.
 */
#include "transcribe/cozum.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <sstream>

#include "guc/power_state.h"
#include "makine/models.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "surec/limited_run.h"
#include "surec/programs.h"
#include "transcribe/speech_children.h"

namespace corvak::transcribe {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kWavBytesPerSecond = 32000;

// The lines are views into log and valid only as long as its text is. A trailing newline adds no
// empty line, and a '\r' before the newline is removed: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> log_lines(std::string_view log) {
  std::vector<std::string_view> lines;
  while (!log.empty()) {
    const auto nl = log.find('\n');
    std::string_view line = log.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    log.remove_prefix(nl + 1);
  }
  return lines;
}

// Compares whole pieces between white space, so "--dtw" is not found inside a longer option.
bool has_word(std::string_view line, std::string_view word) {
  std::istringstream in{std::string(line)};
  std::string w;
  while (in >> w)
    if (w == word) return true;
  return false;
}

// Guards g_coreml_state, which is empty until probe_coreml_encoder has run.
std::mutex g_coreml_mutex;
std::optional<int> g_coreml_state;

}  // namespace

// Sums over the files, since one process handles them all. 3200000 bytes are 100 s of audio and
// add 400 s; 320000 bytes would add 40 and are raised to 60. No jobs give 0, which run_whisper
// treats as time already used up.
std::uint64_t whisper_deadline_seconds(const std::vector<WhisperJob>& jobs) {
  std::uint64_t total = 0;
  for (const auto& job : jobs) {
    std::error_code ec;
    const auto size = fs::file_size(job.wav, ec);
    total += ec ? 60 : std::max<std::uint64_t>(60, 4 * (size / kWavBytesPerSecond));
  }
  return total;
}

std::uint64_t whisper_thread_count(std::optional<long> online_processors) {
  if (!online_processors || *online_processors <= 0) return 4;
  return static_cast<std::uint64_t>(std::clamp<long>(*online_processors, 2, 8));
}

std::vector<std::string> whisper_arguments(const fs::path& model, std::string_view language,
                                           std::uint64_t threads, bool dtw,
                                           const std::vector<WhisperJob>& jobs) {
  // -ojf writes the token details that parse_whisper_json reads, and -mc 0 keeps earlier text from
  // being carried over as context.
  std::vector<std::string> args{
      "-m", model.string(),   "-l", std::string(language),  "-ojf", "-bs", "3", "-bo", "3", "-mc",
      "0",  "--suppress-nst", "-t", std::to_string(threads)};
  // -nfa goes with --dtw because whisper.cpp does not compute DTW times with flash attention on.
  // The preset has to match the model that is loaded.
  if (dtw) args.insert(args.end(), {"--dtw", "large.v3.turbo", "-nfa"});
  if (language != "auto") args.emplace_back("--no-prints");
  // whisper-cli pairs inputs and output bases by position, so both must be added in the same
  // order.
  for (const auto& job : jobs)
    args.insert(args.end(), {"-f", job.wav.string(), "-of", job.output_base.string()});
  return args;
}

// An unknown argument counts only if the line names one of the two options added for DTW. Any
// other refusal would come back on a second run too.
bool log_rejects_dtw(std::string_view log) {
  for (auto line : log_lines(log)) {
    if (line.find("error: unknown DTW preset") != std::string_view::npos) return true;
    if (line.find("error: unknown argument:") != std::string_view::npos &&
        (has_word(line, "-nfa") || has_word(line, "--dtw")))
      return true;
  }
  return false;
}

// Relies on line order: a "processing '" line sets the file, and the language lines after it
// belong to that file. "processing 'a.wav' (" followed by "auto-detected language: tr (p = 0.97)"
// gives ("a.wav", 0.97).
std::vector<std::pair<std::string, double>> read_detected_languages(std::string_view log) {
  std::vector<std::pair<std::string, double>> found;
  std::string current;
  for (auto line : log_lines(log)) {
    if (const auto at = line.find("processing '"); at != std::string_view::npos) {
      const auto rest = line.substr(at + 12);
      if (const auto end = rest.find("' ("); end != std::string_view::npos)
        current = std::string(rest.substr(0, end));
      continue;
    }
    if (line.find("auto-detected language:") == std::string_view::npos) continue;
    const auto p = line.find("p = ");
    if (p == std::string_view::npos) continue;
    auto digits = line.substr(p + 4);
    std::size_t n = 0;
    while (n < digits.size() &&
           (std::isdigit(static_cast<unsigned char>(digits[n])) || digits[n] == '.'))
      ++n;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + n, value);
    // The whole run of digits and dots must parse, so "0.9.1" is skipped rather than read as 0.9.
    if (ec != std::errc() || ptr != digits.data() + n || n == 0) continue;
    if (std::isfinite(value) && value >= 0.0 && value <= 1.0) found.emplace_back(current, value);
  }
  return found;
}

// With several files the printed name must equal the path passed to -f. The search goes from the
// end, so the last entry for a file wins. A single-file run needs no name match.
std::optional<double> detected_language_probability(const WhisperRunResult& result,
                                                    const fs::path& wav, bool single_file) {
  const auto& list = result.detected_languages;
  if (single_file) return list.empty() ? std::nullopt : std::optional(list.back().second);
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (it->first == wav.string()) return it->second;
  return std::nullopt;
}

WhisperRunResult run_whisper(const fs::path& program, std::string_view language,
                             const std::vector<WhisperJob>& jobs) {
  makine::wait_speech_model_lock();
  const auto deadline = std::chrono::seconds(whisper_deadline_seconds(jobs));
  const auto start = std::chrono::steady_clock::now();
  WhisperRunResult result;
  result.dtw_used = true;
  std::string log;
  // At most two rounds: only the first can reach continue. Both share the deadline counted from
  // start, so the retry gets just the time that is left.
  for (int attempt = 0;; ++attempt) {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    const auto threads = whisper_thread_count(online > 0 ? std::optional(online) : std::nullopt);
    makine::wait_speech_model_lock();
    Command command = low_priority_command(program.string(), power_pressure().has_value());
    for (auto& a :
         whisper_arguments(makine::speech_model_path(), language, threads, result.dtw_used, jobs))
      command.arg(std::move(a));
    // Removes results of an earlier run, so that a JSON file found afterwards is not an old one. A
    // file that does not exist is no error here.
    for (const auto& job : jobs) {
      std::error_code ec;
      fs::remove(fs::path(job.output_base.string() + ".json"), ec);
    }
    const auto left = deadline - (std::chrono::steady_clock::now() - start);
    if (left <= std::chrono::nanoseconds::zero()) {
      result.status = WhisperStatus::Cut;
      // Drops the log of the first attempt, so no languages are read from it.
      log.clear();
      break;
    }
    // Whole seconds, so the deadline message names the deadline itself.
    auto outcome =
        start_whisper_with_heavy_slot(command, std::chrono::ceil<std::chrono::seconds>(left));
    log = std::move(outcome.err);
    if (!is_valid_utf8(log)) {
      write_log_line(kLogWarning, "konuşma günlüğü okunamadı: invalid UTF-8");
      // An unreadable log counts as empty: no DTW retry and no detected languages, but the run
      // itself still stands.
      log.clear();
    }
    // Set before the exits below so that the caller learns of a requested stop whatever the status
    // is.
    result.stopped_on_request = outcome.stopped_on_request;
    // success has three states: none means the program did not start, true that it finished, false
    // that it was cut.
    if (!outcome.success) {
      result.status = WhisperStatus::NotStarted;
      break;
    }
    result.status = *outcome.success ? WhisperStatus::Finished : WhisperStatus::Cut;
    // A requested stop must not be answered with a new start, even if the log names the options.
    if (attempt == 0 && !outcome.stopped_on_request && log_rejects_dtw(log)) {
      write_log_line(kLogWarning,
                     "konuşma: Whisper DTW bayrağını/ön ayarını desteklemiyor — token offset ile "
                     "yeniden deneniyor");
      result.dtw_used = false;
      continue;
    }
    break;
  }
  // A forced language prints no detection (--no-prints): nothing to judge.
  if (language == "auto") result.detected_languages = read_detected_languages(log);
  return result;
}

void probe_coreml_encoder(const fs::path& program) {
  (void)program;
  std::lock_guard lock(g_coreml_mutex);
  // Later calls leave the state alone and do not log again.
  if (g_coreml_state) return;
  // No Core ML encoder exists on Linux, so the probe ends before any run.
  g_coreml_state = kCoremlNone;
  write_log_line(kLogInfo, "CoreML kodlayıcısı yok — konuşma çözümlemesi CPU'da koşacak");
}

std::optional<int> coreml_state() {
  std::lock_guard lock(g_coreml_mutex);
  return g_coreml_state;
}

// Takes two passes because rows may come in any order: a grandchild can stand before the child
// that links it. With self 2048, child 1024 and grandchild 1536 KiB the sum is 4608, so 4 MB,
// rounded down. Deeper descendants are not counted.
std::uint64_t helper_memory_mb(const std::vector<ProcessRow>& rows, std::uint32_t self) {
  std::vector<std::uint32_t> children;
  std::uint64_t kib = 0;
  for (const auto& r : rows) {
    if (r.pid == self) kib += r.rss_kib;
    if (r.ppid == self) {
      kib += r.rss_kib;
      children.push_back(r.pid);
    }
  }
  for (const auto& r : rows)
    if (r.pid != self && std::find(children.begin(), children.end(), r.ppid) != children.end())
      kib += r.rss_kib;
  return kib / 1024;
}

void log_helper_memory(std::string_view label) {
  // Below 1 MB, or with no matching rows, the sum is 0 and nothing is logged.
  if (const auto mb =
          helper_memory_mb(read_own_process_line(), static_cast<std::uint32_t>(::getpid()));
      mb > 0)
    write_log_line(kLogInfo, "bellek [" + std::string(label) + "]: " + std::to_string(mb) + " MB");
}

}  // namespace corvak::transcribe
