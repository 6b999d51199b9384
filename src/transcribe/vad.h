#pragma once
// The application's side of corvak-embedder's voice-activity mode: start the
// helper and wait for its ready line, one request per prepared WAV with the
// reply read into segments, and stopping it. A handle belongs to one thread;
// a reader thread of its own turns the helper's output into lines.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/channel.h"
#include "platform/child_process.h"

namespace corvak::transcribe {

struct SpeechSegment {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const SpeechSegment&) const = default;
};

struct VadAnalysis {
  std::int64_t duration_ms = 0;
  float density = 0;
  std::vector<SpeechSegment> segments;
};

// One reply line as the helper wrote it.
struct VadEnvelope {
  bool ok = false;
  std::optional<VadAnalysis> result;
  std::optional<std::string> error;
};

inline constexpr std::chrono::seconds kVadReadyLimit{20};

class VadProcess {
 public:
  VadProcess(ChildProcess child, app::Channel<std::string>::Receiver lines);
  VadProcess(VadProcess&& other) noexcept;
  VadProcess& operator=(VadProcess&& other) noexcept;
  VadProcess(const VadProcess&) = delete;
  VadProcess& operator=(const VadProcess&) = delete;
  // Stops the helper as stop_vad_process does.
  ~VadProcess();

  pid_t pid() const { return child_ ? child_->pid() : -1; }
  bool exit_status_known() const { return child_ && child_->reaped(); }
  std::optional<ExitStatus> exit_status() const { return child_ ? child_->status() : std::nullopt; }
  // Whether the helper has ended: reaps it when it has; a failed check counts as ended.
  bool has_ended();

 private:
  friend std::expected<VadAnalysis, std::string> parse_vad_reply_within(
      VadProcess&, const std::filesystem::path&, std::chrono::milliseconds);
  friend void stop_vad_process(VadProcess& process);
  void stop();
  // The next line within the limit; none on time-out or a closed channel.
  std::optional<std::string> next_line(std::chrono::milliseconds limit);
  void kill_and_reap();

  std::optional<ChildProcess> child_;
  std::optional<app::Channel<std::string>::Receiver> lines_;
};

// Starts corvak-embedder --vad with the installed model.
std::expected<VadProcess, std::string> run_vad();
// The same with a given command line and ready limit.
std::expected<VadProcess, std::string> run_vad_with(
    const Command& command, std::chrono::milliseconds ready_limit = kVadReadyLimit);

// One "vad" request for the WAV and its reply. After a reply time-out the
// helper has been killed and reaped.
std::expected<VadAnalysis, std::string> parse_vad_reply(VadProcess& process,
                                                        const std::filesystem::path& wav);
std::expected<VadAnalysis, std::string> parse_vad_reply_within(VadProcess& process,
                                                               const std::filesystem::path& wav,
                                                               std::chrono::milliseconds limit);

void stop_vad_process(VadProcess& process);

// 20 s plus 10 s per 320,000 bytes, at most 1800 s; 20 s for an unknown size.
std::chrono::seconds vad_reply_limit(std::optional<std::uint64_t> wav_bytes);

// The request line for one file, without its line end.
std::string vad_request_line(const std::filesystem::path& wav);
// One reply line, or the reader's reason why it is not a reply.
std::expected<VadEnvelope, std::string> read_vad_envelope(std::string_view line);
// The analysis of a reply line, or the reason there is none.
std::expected<VadAnalysis, std::string> read_vad_reply(std::string_view line);

}  // namespace corvak::transcribe
