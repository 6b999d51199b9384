/*
 * Runs a helper process that finds speech in WAV files, exchanging one JSON line each way over
 * pipes. run_vad_with starts it, gives its output to a detached reader thread that fills a
 * channel, and returns a VadProcess once the helper reports ready. After that, each request takes
 * the next line from the channel as its reply. Nothing read from a reply names its request, so
 * requests must not overlap, and a helper that misses its limit is killed.
 */
#include "transcribe/vad.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <thread>
#include <utility>

#include "app/command_args.h"
#include "guc/power_state.h"
#include "makine/models.h"
#include "runtime/strict_json.h"
#include "surec/programs.h"

namespace corvak::transcribe {
namespace {

namespace fs = std::filesystem;
using Lines = app::Channel<std::string>;
using nlohmann::json;

// Reads the helper's output line by line until its end, a read error, or
// nobody listening any more; then closes the read end.
void read_reply_lines(int fd, Lines::Sender sender) {
  // Holds the unfinished line between reads: after "ab\ncd" the line "ab" is sent and "cd" waits
  // for more. Text left without a newline at the end of output is not sent.
  std::string pending;
  char buffer[8192];
  bool listening = true;
  while (listening) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before data arrived, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; listening && (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A failed send means the receiver is gone; it ends both loops, so the descriptor is closed
      // instead of being read for nobody.
      listening = sender.send(std::move(line));
    }
  }
  ::close(fd);
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::expected<std::int64_t, std::string> read_int64(const json& value) {
  if (value.is_number_integer()) {
    // The JSON library doesn't check the range when converting, so 9223372036854775808 would turn
    // negative without this test. Floating-point numbers such as 3.0 are refused below.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(app::invalid_type_text(value, "i64"));
    return value.get<std::int64_t>();
  }
  return std::unexpected(app::invalid_type_text(value, "i64"));
}

std::expected<std::int64_t, std::string> int_member(const json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::unexpected(missing_field(name));
  return read_int64(*it);
}

std::expected<SpeechSegment, std::string> read_segment(const json& value) {
  if (!value.is_object())
    return std::unexpected(app::invalid_type_text(value, "struct SpeechSegment"));
  auto start = int_member(value, "start_ms");
  if (!start) return std::unexpected(start.error());
  auto end = int_member(value, "end_ms");
  if (!end) return std::unexpected(end.error());
  return SpeechSegment{*start, *end};
}

// Fields are checked in a fixed order and the first problem is returned. Unknown keys are ignored,
// and neither the density's range nor the order of a segment's ends is checked.
std::expected<VadAnalysis, std::string> read_analysis(const json& value) {
  if (!value.is_object())
    return std::unexpected(app::invalid_type_text(value, "struct VadAnalysis"));
  VadAnalysis analysis;
  auto duration = int_member(value, "duration_ms");
  if (!duration) return std::unexpected(duration.error());
  analysis.duration_ms = *duration;
  const auto density = value.find("density");
  if (density == value.end()) return std::unexpected(missing_field("density"));
  if (!density->is_number()) return std::unexpected(app::invalid_type_text(*density, "f32"));
  analysis.density = density->get<float>();
  const auto segments = value.find("segments");
  if (segments == value.end()) return std::unexpected(missing_field("segments"));
  if (!segments->is_array())
    return std::unexpected(app::invalid_type_text(*segments, "a sequence"));
  for (const json& item : *segments) {
    // One bad segment rejects the analysis; a shortened list would pass speech off as silence.
    auto segment = read_segment(item);
    if (!segment) return std::unexpected(segment.error());
    analysis.segments.push_back(*segment);
  }
  return analysis;
}

}  // namespace

VadProcess::VadProcess(ChildProcess child, Lines::Receiver lines)
    : child_(std::move(child)), lines_(std::move(lines)) {}

VadProcess::VadProcess(VadProcess&& other) noexcept {
  if (other.child_) child_.emplace(std::move(*other.child_));
  if (other.lines_) lines_.emplace(std::move(*other.lines_));
  // A moved-from optional still holds a value, so without the reset the other handle's destructor
  // would run stop() on an emptied child.
  other.child_.reset();
  other.lines_.reset();
}

VadProcess& VadProcess::operator=(VadProcess&& other) noexcept {
  // stop() ends the current helper before its handle is overwritten; on self-assignment that would
  // be the very helper to keep.
  if (this != &other) {
    stop();
    if (other.child_) child_.emplace(std::move(*other.child_));
    if (other.lines_) lines_.emplace(std::move(*other.lines_));
    other.child_.reset();
    other.lines_.reset();
  }
  return *this;
}

VadProcess::~VadProcess() { stop(); }

// A handle that was stopped or moved from has no child and counts as ended.
bool VadProcess::has_ended() {
  if (!child_) return true;
  if (child_->reaped()) return true;
  auto ended = child_->try_wait();
  return !ended || ended->has_value();
}

std::optional<std::string> VadProcess::next_line(std::chrono::milliseconds limit) {
  if (!lines_) return std::nullopt;
  // The flag is dropped, so callers can't tell a time-out from a closed channel.
  bool closed = false;
  return lines_->recv_until(std::chrono::steady_clock::now() + limit, closed);
}

// Keeps child_ in place, unlike stop(), so the pid and exit status can still be asked for
// afterwards.
void VadProcess::kill_and_reap() {
  if (!child_) return;
  child_->kill();
  if (!child_->reaped()) (void)child_->wait();
}

// May be called repeatedly, since child_ is empty after the first time. The result of the quit
// request is ignored because the helper may already be gone.
void VadProcess::stop() {
  if (!child_) return;
  if (child_->stdin_fd() >= 0) (void)write_all_to_pipe(child_->stdin_fd(), "{\"op\":\"quit\"}\n");
  if (!child_->reaped()) {
    auto ended = child_->try_wait();
    // Killing a helper that is still running keeps the wait below from hanging on one that ignores
    // the quit request.
    if (!ended || !ended->has_value()) child_->kill();
  }
  if (!child_->reaped()) (void)child_->wait();
  child_->close_pipes();
  child_.reset();
  lines_.reset();  // the reader ends at the end of the helper's output
}

void stop_vad_process(VadProcess& process) { process.stop(); }

std::expected<VadProcess, std::string> run_vad() {
  if (!embedder_program_path()) return std::unexpected("VAD yardımcı programı bulunamadı");
  Command command =
      low_priority_command(resolve_helper_program("corvak-embedder"), power_pressure().has_value());
  command.arg("--vad").arg(makine::vad_model_path().string());
  return run_vad_with(command);
}

std::expected<VadProcess, std::string> run_vad_with(const Command& command,
                                                    std::chrono::milliseconds ready_limit) {
  auto child = ChildProcess::spawn(
      command, SpawnOptions{.in = Stdio::Pipe, .out = Stdio::Pipe, .err = Stdio::Null});
  if (!child) return std::unexpected("VAD başlatılamadı: " + child.error());
  // No VadProcess exists yet whose destructor would stop the child, so each early exit after the
  // spawn must go through here.
  const auto fail = [&](std::string reason) -> std::expected<VadProcess, std::string> {
    child->kill();
    if (!child->reaped()) (void)child->wait();
    child->close_pipes();
    return std::unexpected(std::move(reason));
  };
  if (child->stdin_fd() < 0) return fail("VAD girişi açılamadı");
  if (child->stdout_fd() < 0) return fail("VAD çıktısı açılamadı");
  auto [sender, receiver] = Lines::make();
  // The thread takes over the descriptor and closes it itself. It holds nothing of the VadProcess,
  // so the handle can be moved while the thread runs.
  std::thread(read_reply_lines, child->release_stdout(), std::move(sender)).detach();
  bool closed = false;
  const auto line = receiver.recv_until(std::chrono::steady_clock::now() + ready_limit, closed);
  if (!line) return fail("VAD modeli zamanında açılamadı");
  auto ready = read_strict_json(*line);
  if (!ready) return fail(ready.error());
  // Only the boolean true under "ok" counts as ready, so {"ok":1} does not. Otherwise the helper's
  // own error text is preferred to the general message.
  if (ready->is_object()) {
    const auto ok = ready->find("ok");
    if (ok != ready->end() && ok->is_boolean() && ok->get<bool>())
      return VadProcess(std::move(*child), std::move(receiver));
    const auto error = ready->find("error");
    if (error != ready->end() && error->is_string()) return fail(error->get<std::string>());
  }
  return fail("VAD hazır değil");
}

std::chrono::seconds vad_reply_limit(std::optional<std::uint64_t> wav_bytes) {
  if (!wav_bytes) return std::chrono::seconds(20);
  // Whole steps of 320,000 bytes add one second each: 9,600,000 bytes give 20 + 30 = 50 s, and
  // 319,999 add nothing. The cap is reached at 569,600,000 bytes.
  return std::chrono::seconds(20 + std::min<std::uint64_t>(*wav_bytes / 320000, 1780));
}

std::string vad_request_line(const fs::path& wav) {
  nlohmann::ordered_json request;
  request["op"] = "vad";
  request["path"] = wav.string();
  // Without the replace handler, a path that isn't valid UTF-8 would throw. The compact dump
  // escapes newlines, so the request stays on one line whatever the path holds.
  return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<VadEnvelope, std::string> read_vad_envelope(std::string_view line) {
  auto value = read_strict_json(line);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object())
    return std::unexpected(app::invalid_type_text(*value, "struct VadEnvelope"));
  VadEnvelope envelope;
  const auto ok = value->find("ok");
  if (ok == value->end()) return std::unexpected(missing_field("ok"));
  if (!ok->is_boolean()) return std::unexpected(app::invalid_type_text(*ok, "a boolean"));
  envelope.ok = ok->get<bool>();
  // A null result or error is treated like an absent one; "ok" is the only field that must be
  // there.
  if (const auto result = value->find("result"); result != value->end() && !result->is_null()) {
    auto read = read_analysis(*result);
    if (!read) return std::unexpected(read.error());
    envelope.result = std::move(*read);
  }
  if (const auto e = value->find("error"); e != value->end() && !e->is_null()) {
    if (!e->is_string()) return std::unexpected(app::invalid_type_text(*e, "a string"));
    envelope.error = e->get<std::string>();
  }
  return envelope;
}

std::expected<VadAnalysis, std::string> read_vad_reply(std::string_view line) {
  auto envelope = read_vad_envelope(line);
  if (!envelope) return std::unexpected(envelope.error());
  // The flag decides alone: an error beside ok = true is ignored, and so is a result beside ok =
  // false.
  if (envelope->ok) {
    if (!envelope->result) return std::unexpected("VAD sonucu boş");
    return std::move(*envelope->result);
  }
  return std::unexpected(envelope->error.value_or("VAD çalıştırılamadı"));
}

std::expected<VadAnalysis, std::string> parse_vad_reply(VadProcess& process, const fs::path& wav) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(wav, ec);
  return parse_vad_reply_within(
      process, wav, vad_reply_limit(ec ? std::nullopt : std::optional<std::uint64_t>(size)));
}

std::expected<VadAnalysis, std::string> parse_vad_reply_within(VadProcess& process,
                                                               const fs::path& wav,
                                                               std::chrono::milliseconds limit) {
  // A stopped handle gives the same text as a broken pipe, so callers see one kind of failure for
  // a missing helper.
  if (!process.child_ || process.child_->stdin_fd() < 0) return std::unexpected(errno_text(EPIPE));
  if (auto written = write_all_to_pipe(process.child_->stdin_fd(), vad_request_line(wav) + "\n");
      !written)
    return std::unexpected(errno_text(written.error()));
  const auto line = process.next_line(limit);
  if (!line) {
    // A late reply would otherwise be waiting in the channel and be taken for the answer to the
    // next request.
    process.kill_and_reap();
    return std::unexpected("VAD yanıt vermedi");
  }
  return read_vad_reply(*line);
}

}  // namespace corvak::transcribe
