#pragma once
// The feedback report sent to the maker's service (the pending crash record
// is app/crash_record.h). Every text sent here is scrubbed first.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/crash_record.h"

namespace corvak::app_services {

inline constexpr std::size_t kFeedbackTextLimit = 5000;
inline constexpr std::size_t kFeedbackDetailsLimit = 60000;

// The first (limit − 11) characters and " [kırpıldı]" when the text has more
// than `limit` Unicode characters; otherwise the text itself.
std::string truncate_with_marker(std::string_view text, std::size_t limit);

// The service base address + "/v1/feedback", or the empty text.
std::string feedback_address();

// XXH64 of the five fields joined by 0x1F, as 16 lower-case hex digits.
std::string delivery_key(const app::FeedbackPayload& payload);
// The compact request body: the five fields and "teslim", in name order.
std::string feedback_body(const app::FeedbackPayload& sent);

using JsonPoster = std::function<std::expected<std::string, std::string>(std::string_view url,
                                                                         std::string_view body)>;
// Stamps version and system, scrubs, cuts, posts; the structured error
// "feedback.error_no_url" or "feedback.error_send" on failure.
std::expected<void, std::string> send_feedback(app::FeedbackPayload payload,
                                               const JsonPoster& post);
std::expected<void, std::string> send_feedback(app::FeedbackPayload payload);

}  // namespace corvak::app_services
