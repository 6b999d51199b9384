#pragma once
// The pending crash record in the log folder and the feedback report sent to
// the maker's service. Every text stored, shown or sent here is scrubbed first.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvak {

struct FeedbackPayload {
  std::string tur;           // "crash" or "feedback"
  std::string metin;         // the error text or the user's text
  std::string surum;         // the application's version
  std::string macos_surumu;  // the one-line system description ("Linux …")
  std::string gunluk_ozeti;  // location and backtrace, or the chosen log excerpt
};

inline constexpr std::string_view kOldRecordText = "(kaydedilmemiş — eski kayıt)";
inline constexpr std::size_t kFeedbackTextLimit = 5000;
inline constexpr std::size_t kFeedbackDetailsLimit = 60000;

// An object with the five members (others ignored) or an array of exactly five
// texts in field order; the error says what is wrong.
std::expected<FeedbackPayload, std::string> parse_feedback_payload(const nlohmann::json& value);

std::filesystem::path crash_report_path();

// Scrubs `metin` and `gunluk_ozeti`, then replaces the record through a
// 0600 temporary file beside it (folder 0700), flushed before the rename.
std::expected<void, std::string> write_crash_report(const FeedbackPayload& payload);
// The pending record for the crash notice, scrubbed again; nothing for a
// missing, unreadable or malformed file. A record whose system text is not a
// Linux line comes from an older form and shows kOldRecordText instead.
std::optional<FeedbackPayload> check_crash_report();
// A missing record is success.
std::expected<void, std::string> delete_crash_report();

// The first (limit − 11) characters and " [kırpıldı]" when the text has more
// than `limit` Unicode characters; otherwise the text itself.
std::string truncate_with_marker(std::string_view text, std::size_t limit);

// The service base address + "/v1/feedback", or the empty text.
std::string feedback_address();

// XXH64 of the five fields joined by 0x1F, as 16 lower-case hex digits.
std::string delivery_key(const FeedbackPayload& payload);
// The compact request body: the five fields and "teslim", in name order.
std::string feedback_body(const FeedbackPayload& sent);

using JsonPoster = std::function<std::expected<std::string, std::string>(std::string_view url, std::string_view body)>;
// Stamps version and system, scrubs, cuts, posts; the structured error
// "feedback.error_no_url" or "feedback.error_send" on failure.
std::expected<void, std::string> send_feedback(FeedbackPayload payload, const JsonPoster& post);
std::expected<void, std::string> send_feedback(FeedbackPayload payload);

nlohmann::ordered_json feedback_payload_json(const FeedbackPayload& payload);

}  // namespace corvak
