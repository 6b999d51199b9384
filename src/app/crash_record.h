#pragma once
// The pending crash record in the log folder: what a panic leaves for the
// next start (app/panic_hook.h) and the crash notice offers to send. Every
// text stored or shown here is scrubbed first.
#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvak::app {

struct FeedbackPayload {
  std::string tur;           // "crash" or "feedback"
  std::string metin;         // the error text or the user's text
  std::string surum;         // the application's version
  std::string macos_surumu;  // the one-line system description ("Linux …")
  std::string gunluk_ozeti;  // location and backtrace, or the chosen log excerpt
};

inline constexpr std::string_view kOldRecordText = "(kaydedilmemiş — eski kayıt)";

// The five fields' names, and the fields themselves in that order.
inline constexpr std::array<std::string_view, 5> kFeedbackFields = {"tur", "metin", "surum",
                                                                    "macos_surumu", "gunluk_ozeti"};
std::array<const std::string*, 5> feedback_fields(const FeedbackPayload& payload);

// `metin` and `gunluk_ozeti` scrubbed of personal data.
FeedbackPayload scrubbed_payload(FeedbackPayload payload);

// An object with the five members (others ignored) or an array of exactly five
// texts in field order; the error says what is wrong.
std::expected<FeedbackPayload, std::string> parse_feedback_payload(const nlohmann::json& value);
nlohmann::ordered_json feedback_payload_json(const FeedbackPayload& payload);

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

}  // namespace corvak::app
