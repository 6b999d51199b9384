/*
 * Turns a WAV file into a list of speech stretches and answers requests for that over stdin. A
 * request's bytes become float samples, which go through the model in 512-sample windows, giving
 * one probability per window. A two-threshold state machine turns those into raw segments, which
 * are then padded, merged and measured for density. The model's state and the last 64 samples pass
 * from one window to the next, so windows must run in order. Nothing is carried between requests
 * except the loaded session.
 */
#include "vad.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ort.h"
#include "protocol.h"

namespace corvak::embedder {

namespace {

constexpr int64_t kSampleRate = 16000;
constexpr size_t kWindow = 512;
// Samples repeated from before the window, so one model input holds 64 + 512 = 576 values.
constexpr size_t kContext = 64;
// 512 samples at 16000 per second last 32 ms; change this together with kWindow or kSampleRate, or
// the segment times drift.
constexpr int64_t kWindowMs = 32;
constexpr float kStartThreshold = 0.35f;
// Lower than the start threshold on purpose: a probability of 0.25 keeps running speech alive but
// cannot start it.
constexpr float kEndThreshold = 0.2f;
constexpr int64_t kMinSilenceMs = 150;
constexpr int64_t kMinSpeechMs = 100;
constexpr int64_t kPadMs = 80;
constexpr int64_t kMergeGapMs = 150;

// The cast through uint8_t keeps a byte of 0x80 or more from being sign-extended into the higher
// bits. The caller must make sure that at + 3 is inside the view.
uint32_t le32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t le16(std::string_view b, size_t at) {
  return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

std::expected<std::string, std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::string(std::strerror(errno)));
  return data;
}

}  // namespace

// Walks the chunks in whatever order they come and skips unknown ones. A later "fmt " or "data"
// chunk replaces what an earlier one gave.
std::expected<std::vector<float>, std::string> read_vad_wav(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE")
    return std::unexpected(std::string("geçerli bir WAV değil"));
  const std::string wrong_format = "VAD 16 kHz mono PCM16 WAV bekliyor";
  if (b.size() < 20) return std::unexpected(wrong_format);
  bool format_ok = false;
  bool have_data = false;
  std::string_view data;
  // 64-bit positions: a chunk size near 4 GiB must not wrap.
  uint64_t pos = 12;
  const uint64_t len = b.size();
  while (pos + 8 <= len) {
    std::string_view id = b.substr(pos, 4);
    uint64_t size = le32(b, pos + 4);
    // Leaving the loop keeps what was already found, so a data chunk cut short this way ends in
    // the "no audio data" error, not in partial samples.
    if (pos + 8 + size > len) break;  // a chunk running past the end (a WAV written to a pipe)
    // The size test, with the bounds check above, keeps the read at pos + 22 inside the chunk.
    if (id == "fmt " && size >= 16) {
      format_ok = le16(b, pos + 8) == 1 && le16(b, pos + 10) == 1 &&
                  le32(b, pos + 12) == kSampleRate && le16(b, pos + 22) == 16;
    } else if (id == "data") {
      data = b.substr(pos + 8, size);
      have_data = true;
    }
    // RIFF chunks are padded to an even length: a 5-byte chunk takes 8 + 5 + 1 = 14 bytes. Without
    // the extra byte the next header would be read one byte early.
    pos += 8 + size + (size & 1);
  }
  if (!format_ok) return std::unexpected(wrong_format);
  if (!have_data) return std::unexpected(std::string("WAV ses verisi yok"));
  // An odd last byte is dropped, and an empty data chunk gives an empty vector, not an error.
  std::vector<float> samples(data.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(static_cast<int16_t>(le16(data, 2 * i))) / 32768.0f;
  return samples;
}

// Example: windows 10 to 19 are loud and everything from 20 on is silent. Speech starts at 320 ms,
// silence at 640 ms, and window 25 (800 ms) closes the segment as 320–640.
std::vector<Segment> speech_segments(std::span<const float> probabilities, int64_t duration_ms) {
  std::vector<Segment> kept;
  bool speaking = false;
  bool silence_pending = false;
  int64_t start = 0, silence_start = 0;
  for (size_t k = 0; k < probabilities.size(); ++k) {
    const int64_t t = static_cast<int64_t>(k) * kWindowMs;
    const float p = probabilities[k];
    if (!speaking) {
      // A NaN fails this comparison, so it cannot start speech either.
      if (p >= kStartThreshold) {
        speaking = true;
        start = t;
        silence_pending = false;
      }
      continue;
    }
    if (!(p < kEndThreshold)) {  // a NaN counts as not silent
      silence_pending = false;
      continue;
    }
    // Remembers the first window of the silent run, because the segment ends there and not where
    // the silence became long enough.
    if (!silence_pending) {
      silence_start = t;
      silence_pending = true;
    }
    // In steps of 32 ms the limit of 150 is first reached at 160, the sixth silent window in a
    // row.
    if (t - silence_start < kMinSilenceMs) continue;
    // A burst of three windows (96 ms) is dropped, four (128 ms) are kept; the state is reset in
    // both cases.
    if (silence_start - start >= kMinSpeechMs) kept.push_back({start, silence_start});
    speaking = false;
    silence_pending = false;
  }
  // Speech still open at the end runs to the end of the file, even if a short silence was pending.
  if (speaking && duration_ms - start >= kMinSpeechMs) kept.push_back({start, duration_ms});
  return kept;
}

// Expects segments sorted by start, since each is compared with the last output only. The gap is
// measured after padding: 320–640 and 950–1200 become 240–720 and 870–1280, and 870 <= 720 + 150
// joins them into 240–1280.
std::vector<Segment> pad_and_merge(std::span<const Segment> kept, int64_t duration_ms) {
  std::vector<Segment> out;
  for (const Segment& seg : kept) {
    const int64_t s = std::max<int64_t>(seg.start_ms - kPadMs, 0);
    const int64_t e = std::min<int64_t>(seg.end_ms + kPadMs, duration_ms);
    if (!out.empty() && s <= out.back().end_ms + kMergeGapMs)
      out.back().end_ms = std::max(out.back().end_ms, e);
    else
      out.push_back({s, e});
  }
  return out;
}

float speech_density(std::span<const Segment> segments, int64_t duration_ms) {
  // Fewer than 16 samples also round down to 0 ms, so this guards the division for very short
  // files too.
  if (duration_ms == 0) return 0;
  int64_t covered = 0;
  for (const Segment& s : segments) covered += s.end_ms - s.start_ms;
  float d = static_cast<float>(covered) / static_cast<float>(duration_ms);
  return std::clamp(d, 0.0f, 1.0f);
}

std::expected<VadResult, std::string> detect_speech(ort::Session& session,
                                                    std::span<const float> samples) {
  VadResult result;
  const size_t n = samples.size();
  result.duration_ms = static_cast<int64_t>(n) * 1000 / kSampleRate;
  if (n == 0) return result;

  std::vector<float> context(kContext, 0.0f);
  // Flat storage for the 2 × 1 × 128 state tensor; zeros mark the start of a recording.
  std::vector<float> state(256, 0.0f);
  std::vector<float> input(kContext + kWindow, 0.0f);
  int64_t sr = kSampleRate;
  std::vector<float> probabilities;
  probabilities.reserve(n / kWindow + 1);
  for (size_t at = 0; at < n; at += kWindow) {
    const size_t len = std::min(kWindow, n - at);
    std::copy(context.begin(), context.end(), input.begin());
    std::copy_n(samples.begin() + at, len, input.begin() + kContext);
    // Fills up a short last window, and clears the samples the previous round left in the reused
    // buffer.
    std::fill(input.begin() + kContext + len, input.end(), 0.0f);
    // The views point into input, state and sr, so these must stay alive and unresized until run
    // returns. The empty shape makes sr a scalar.
    const ort::InputView inputs[] = {
        {"input", {1, static_cast<int64_t>(input.size())}, input.data(), nullptr, input.size()},
        {"state", {2, 1, 128}, state.data(), nullptr, state.size()},
        {"sr", {}, nullptr, &sr, 1},
    };
    auto outputs = session.run(inputs);
    if (!outputs) return std::unexpected("VAD çalıştırılamadı: " + outputs.error());
    const ort::NamedOutput* prob = nullptr;
    const ort::NamedOutput* next_state = nullptr;
    for (const auto& o : *outputs) {
      if (o.name == "output") prob = &o;
      if (o.name == "stateN") next_state = &o;
    }
    if (!prob || !next_state)
      return std::unexpected(std::string("VAD modelinde output veya stateN çıktısı yok"));
    if (!prob->value) return std::unexpected(prob->value.error());
    if (!next_state->value) return std::unexpected(next_state->value.error());
    // An empty output counts as silence, which keeps index k in step with the window's time.
    probabilities.push_back(prob->value->floats.empty() ? 0.0f : prob->value->floats[0]);
    // A state of the wrong size would read or write past our buffer on the next run.
    if (next_state->value->floats.size() != state.size())
      return std::unexpected("VAD stateN boyutu " +
                             std::to_string(next_state->value->floats.size()) + ", beklenen 256");
    state = next_state->value->floats;
    // The next context: the last 64 samples of (old context + this window).
    std::vector<float> joined(context);
    joined.insert(joined.end(), samples.begin() + at, samples.begin() + at + len);
    // The old context alone holds 64 samples, so this range is valid even when the last window has
    // a single sample.
    context.assign(joined.end() - kContext, joined.end());
  }
  std::vector<Segment> kept = speech_segments(probabilities, result.duration_ms);
  result.segments = pad_and_merge(kept, result.duration_ms);
  result.density = speech_density(result.segments, result.duration_ms);
  return result;
}

namespace {

// Failures at any step come back as an error answer, so a bad file does not end the mode through
// this function.
Json vad_answer(ort::Session& session, const Json& request) {
  auto path = request.find("path");
  if (path == request.end() || !path->is_string()) return error_answer("path eksik");
  auto bytes = read_file(path->get<std::string>());
  if (!bytes) return error_answer("ses okunamadı: " + bytes.error());
  auto samples = read_vad_wav(*bytes);
  if (!samples) return error_answer(samples.error());
  auto result = detect_speech(session, *samples);
  if (!result) return error_answer(result.error());
  Json segments = Json::array();
  for (const Segment& s : result->segments)
    segments.push_back({{"end_ms", s.end_ms}, {"start_ms", s.start_ms}});
  return Json{{"ok", true},
              {"result",
               {{"density", float_json(result->density)},
                {"duration_ms", result->duration_ms},
                {"segments", std::move(segments)}}}};
}

}  // namespace

std::expected<void, std::string> run_vad_mode(const std::string& model_file) {
  auto runtime = ort::Runtime::get();
  if (!runtime) return std::unexpected(runtime.error());
  auto session = (*runtime)->load(model_file, 1);
  if (!session) return std::unexpected("VAD modeli yüklenemedi: " + session.error());
  // Written after the model has loaded; a failed load returns before any ready line.
  write_answer_line(ready_answer());
  LineReader reader(0);
  return serve_requests(
      reader,
      [&](const std::string& op, const Json& request) -> std::optional<Json> {
        if (op == "ping") return Json{{"ok", true}};
        if (op == "vad") return vad_answer(**session, request);
        return std::nullopt;
      },
      [](const Json& answer) -> std::expected<void, std::string> {
        (void)write_answer_line(answer);  // this mode ignores failed writes
        return {};
      });
}

}  // namespace corvak::embedder
