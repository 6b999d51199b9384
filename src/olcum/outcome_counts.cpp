/*
 * Turns stage results into usage counter keys and keeps a bounded in-memory queue of outcome
 * events. A slow job passes through record_slow_job_measurement, which adds to a counter and, past
 * a higher threshold, also queues an event. The queue is shared state behind one mutex; events
 * stay in it until take_outcome_events empties it.
 */
#include "olcum/outcome_counts.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "olcum/usage_counts.h"

namespace corvak {
namespace {

constexpr std::uint64_t kSlowMs = 300000;
constexpr std::uint64_t kSlowEventMs = 600000;
constexpr std::size_t kMaxPendingEvents = 50;

// Guards the vector behind pending_events(), which hands out a bare reference; callers hold this
// lock for as long as they use it.
std::mutex g_events_mutex;
std::vector<OutcomeEvent>& pending_events() {
  static std::vector<OutcomeEvent> events;
  return events;
}

bool all_of(std::string_view text, std::size_t min, std::size_t max, bool (*ok)(char)) {
  return text.size() >= min && text.size() <= max && std::ranges::all_of(text, ok);
}
bool digit(char c) { return c >= '0' && c <= '9'; }
bool word_char(char c) { return (c >= 'a' && c <= 'z') || digit(c) || c == '_'; }
bool tool_char(char c) { return word_char(c) || c == '-'; }

}  // namespace

std::string media_key_of_file(const std::filesystem::path&) { return "diger_x_x"; }

std::string outcome_measure_key(std::string_view stage, bool slow, std::string_view media_key) {
  return "hata." + std::string(stage) + (slow ? ".yavas." : ".basarisiz.") + std::string(media_key);
}

void count_stage_media(std::string_view stage, std::string_view media_key) {
  add_usage_count("tamam." + std::string(stage) + "." + std::string(media_key), 1);
}

void record_slow_job_measurement(std::string_view stage, std::string_view media_key,
                                 std::uint64_t milliseconds, std::uint64_t bytes) {
  // 450000 ms adds to the counter but queues no event; 600000 ms does both.
  if (milliseconds < kSlowMs) return;
  add_usage_count(outcome_measure_key(stage, true, media_key), 1);
  if (milliseconds >= kSlowEventMs)
    record_outcome_event(stage, true, "bilinmiyor", media_key, bytes);
}

// Splits at the first dot only, so "io.a.b" leaves "a.b", which fails because a dot is no word
// character. For "av" one leading minus is dropped before the digits are checked: "av.-12" passes,
// "av.--12" does not.
bool is_event_error_code(std::string_view code) {
  if (code == "bilinmiyor" || code == "zaman_asimi" || code == "bellek_siniri") return true;
  const auto dot = code.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view prefix = code.substr(0, dot);
  std::string_view suffix = code.substr(dot + 1);
  if (prefix == "io") return all_of(suffix, 1, 24, word_char);
  if (prefix == "av") {
    if (suffix.starts_with('-')) suffix.remove_prefix(1);
    return all_of(suffix, 1, 6, digit);
  }
  if (prefix == "ffmpeg" || prefix == "ffprobe") return all_of(suffix, 1, 3, digit);
  if (prefix == "whisper" || prefix == "vision") return all_of(suffix, 1, 16, tool_char);
  return false;
}

void record_outcome_event(std::string_view stage, bool slow, std::string_view code,
                          std::string_view media_key, std::uint64_t bytes) {
  OutcomeEvent event{std::string(stage), slow ? "yavas" : "basarisiz",
                     is_event_error_code(code) ? std::string(code) : "bilinmiyor",
                     std::string(media_key), bytes};
  std::lock_guard lock(g_events_mutex);
  auto& events = pending_events();
  // When 50 events are waiting, a new one is dropped and the older ones stay. Taking the events
  // makes room again.
  if (events.size() < kMaxPendingEvents) events.push_back(std::move(event));
}

std::vector<OutcomeEvent> take_outcome_events() {
  std::lock_guard lock(g_events_mutex);
  // Reading and emptying happen under one lock, so an event goes to a single taker.
  return std::exchange(pending_events(), {});
}

}  // namespace corvak
