/*
 * Turns the classifier's answer into wind events and a small JSON summary of what was heard. The
 * two come from different forms of the same answer: wind from the parsed windows, the summary from
 * the raw text, whose labels are matched against a fixed vocabulary. scene_events_and_summary
 * writes both into a trace that already holds its level events. Nothing is kept between calls
 * apart from the constant vocabulary.
 */
#include "ses_olcumu/scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

namespace corvak::ses_olcumu {
namespace {

struct SceneRow {
  // Views of string literals, so keys can be returned and stored in maps without copying.
  std::string_view key;
  std::vector<std::string_view> words;
};

// The order decides between rows: a label's first matching row wins.
const std::array<SceneRow, 8>& sound_scene_vocabulary() {
  static const std::array<SceneRow, 8> rows = {{
      {"yagmur", {"rain", "raindrop", "thunderstorm", "thunder"}},
      {"deniz", {"waves", "ocean", "surf", "sea"}},
      {"kalabalik", {"crowd", "chatter", "cheering", "applause", "babble", "clapping"}},
      {"trafik", {"traffic", "horn", "siren", "honk"}},
      {"kus", {"bird", "birds", "chirp", "tweet", "songbird"}},
      {"kopek", {"dog", "bark", "bow", "howl", "growling"}},
      {"muzik", {"music", "singing", "guitar", "piano", "drum", "choir", "orchestra"}},
      {"ates", {"fire", "crackle", "crackling"}},
  }};
  return rows;
}

// Inclusive, for wind scores and label confidences alike: exactly 0.5 counts as heard.
constexpr double kHeard = 0.5;
constexpr std::uint32_t kWindGapMs = 350;

std::uint32_t clamp_ms(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, UINT32_MAX));
}

// A share of 0..100 hundredths as a JSON number with at most two decimals.
std::string share_text(std::int64_t hundredths) {
  // 5 gives "0.05", 50 gives "0.5" and 100 gives "1.0".
  const std::int64_t whole = hundredths / 100, part = hundredths % 100;
  if (part == 0) return std::to_string(whole) + ".0";
  std::string text = std::to_string(whole) + "." + (part < 10 ? "0" : "") + std::to_string(part);
  if (text.back() == '0') text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string_view> scene_key_of_label(std::string_view label) {
  std::string lower(label);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Matches whole words between underscores, so "rainbow" is not rain. "music_crowd" gives
  // "kalabalik", because that row stands before "muzik".
  std::set<std::string, std::less<>> words;
  for (std::size_t from = 0;;) {
    const auto cut = lower.find('_', from);
    words.insert(lower.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
    if (cut == std::string::npos) break;
    from = cut + 1;
  }
  for (const auto& row : sound_scene_vocabulary())
    for (const auto word : row.words)
      if (words.contains(word)) return row.key;
  return std::nullopt;
}

std::vector<SoundEvent> wind_events(const std::vector<SceneWindow>& windows) {
  std::vector<SoundEvent> events;
  for (const auto& w : windows) {
    if (w.wind_score < kHeard) continue;
    const std::uint32_t s = clamp_ms(w.start_ms), e = clamp_ms(w.end_ms);
    // Needs windows sorted by start, as only the last event is compared. After an end at 1000 ms,
    // a start at 1350 joins and 1351 opens a new event. The sum is 64-bit so it cannot wrap near
    // the largest time.
    if (!events.empty() && static_cast<std::uint64_t>(s) <=
                               static_cast<std::uint64_t>(events.back().son_ms) + kWindGapMs)
      events.back().son_ms = std::max(events.back().son_ms, e);
    else
      events.push_back({"ruzgar", s, e});
  }
  return events;
}

std::string scene_summary(std::string_view raw) {
  // With exceptions off, unreadable text gives a discarded value, which is not an object and so
  // ends in "{}".
  const auto answer = nlohmann::json::parse(raw, nullptr, false);
  if (!answer.is_object()) return "{}";
  auto list = answer.find("pencereler");
  if (list == answer.end() || !list->is_array() || list->empty()) return "{}";
  // Counts every window, including those skipped below for their shape, so shares refer to the
  // whole list.
  const auto total = static_cast<std::int64_t>(list->size());
  std::map<std::string_view, std::int64_t> counts;  // ordered by key
  for (const auto& element : *list) {
    if (!element.is_array() || element.size() < 3 || !element[2].is_object()) continue;
    // A set, so a window with both rain and thunder counts once for "yagmur".
    std::set<std::string_view> keys;
    for (const auto& [label, confidence] : element[2].items()) {
      if (!confidence.is_number() || confidence.get<double>() < kHeard) continue;
      if (auto key = scene_key_of_label(label)) keys.insert(*key);
    }
    for (const auto key : keys) ++counts[key];
  }
  std::string text = "{";
  for (const auto& [key, count] : counts) {
    if (text.size() > 1) text += ',';
    // One window of three gives 33, written as 0.33.
    const auto hundredths =
        static_cast<std::int64_t>(std::round(static_cast<double>(count) * 100.0 / total));
    text += "\"" + std::string(key) + "\":" + share_text(hundredths);
  }
  return text + "}";
}

void scene_events_and_summary(const ClassifierAnswer& answer, SoundTrace& trace) {
  auto wind = wind_events(answer.windows);
  trace.olaylar.insert(trace.olaylar.end(), wind.begin(), wind.end());
  // Wind was appended behind the clipping and silence events, so the joined list has to be sorted
  // again.
  sort_events(trace.olaylar);
  trace.sahne = scene_summary(answer.raw);
}

}  // namespace corvak::ses_olcumu
