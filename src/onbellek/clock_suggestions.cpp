/*
 * Turns the estimator's rows into notices and remembers what was announced. The setting under a
 * camera's key holds the last announced offset: it is read before a notice is recorded and written
 * after it. A failed write ends the loop, so the rows behind it are not looked at.
 */
#include "onbellek/clock_suggestions.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "db/notifications.h"
#include "db/settings.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::onbellek {
namespace {

constexpr std::int64_t kSameSuggestionSeconds = 60;

// An optional sign and decimal digits, surrounding white space aside.
std::optional<std::int64_t> whole_number(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
  // from_chars takes a minus but no plus, so the plus is cut off here. A digit must follow it, or
  // "+-5" would be read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// |a - b| without overflow, held to the largest 64-bit value.
std::int64_t distance(std::int64_t a, std::int64_t b) {
  const __int128 d = static_cast<__int128>(a) - b;
  const __int128 magnitude = d < 0 ? -d : d;
  return magnitude > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(magnitude);
}

void warn(std::string_view failure) {
  write_log_line(kLogWarning, fill_in("kamera saati önerisi yazılamadı: {}", failure));
}

}  // namespace

std::string clock_suggestion_key(std::string_view display_name) {
  std::string key(kClockSuggestionPrefix);
  for (char c : display_name) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return key;
}

std::size_t record_clock_suggestions(db::Connection& db, const CameraClockEstimator& estimate) {
  auto rows = estimate(db);
  if (!rows) {
    warn(rows.error());
    return 0;
  }
  std::size_t recorded = 0;
  for (const auto& row : *rows) {
    if (!row.oneri) continue;
    const std::string key = clock_suggestion_key(row.ad);
    if (auto stored = db::read_setting(db, key)) {
      const auto shown = whole_number(*stored);
      // With 100 remembered, a suggestion of 160 is passed over and 161 is announced. A stored
      // text that is no number holds nothing back.
      if (shown && distance(*shown, *row.oneri) <= kSameSuggestionSeconds) continue;
    }
    // The sign picks the message and the data carries only the size: -3600 against an applied 0
    // gives the "ahead" key with 3600 seconds.
    const __int128 d = static_cast<__int128>(*row.oneri) - row.fark;
    nlohmann::ordered_json veri{{"name", row.ad}, {"sani", distance(*row.oneri, row.fark)}};
    db::NotificationInput notice;
    notice.seviye = "bilgi";
    notice.anahtar = d < 0 ? "notify.camera_clock_ahead" : "notify.camera_clock_behind";
    notice.veri = veri.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    notice.eylem = "camera_clock_fix";
    if (auto done = db::record_notification(db, notice); !done) {
      warn(done.error().message);
      return recorded;
    }
    // Counted before the setting is written, since the notice exists even when remembering it
    // fails.
    ++recorded;
    if (auto done = db::write_setting(db, key, std::to_string(*row.oneri)); !done) {
      warn(done.error().message);
      return recorded;
    }
  }
  return recorded;
}

}  // namespace corvak::onbellek
