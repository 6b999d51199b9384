/*
 * Turns a feedback payload into one JSON request and posts it. The payload is stamped, scrubbed,
 * cut and then serialised, and that order matters because the body and its key are built from the
 * final texts. The transport comes in as a callable, so the same path runs with the real HTTPS
 * post or a substitute.
 */
#include "app_services/crash_report.h"

#include "app/panic_hook.h"
#include "app/system_description.h"
#include "app_services/service_address.h"
#include "https/curl.h"
#include "karma/karma.h"
#include "runtime/error_text.h"
#include "runtime/text.h"

namespace corvak::app_services {

// Counts characters by their lead bytes: a byte of the form 10xxxxxx continues a character and is
// skipped, so the cut can't split one. With limit 5000, keep is 4989; a text of 5001 characters is
// cut after 4989 and the 11-character marker brings it back to 5000.
std::string truncate_with_marker(std::string_view text, std::size_t limit) {
  constexpr std::string_view kMarker = " [kırpıldı]";
  constexpr std::size_t kMarkerChars = 11;
  std::size_t chars = 0;
  std::size_t cut = std::string_view::npos;  // byte offset after (limit − 11) characters
  const std::size_t keep = limit > kMarkerChars ? limit - kMarkerChars : 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool boundary = i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (!boundary) continue;
    if (chars == keep && cut == std::string_view::npos) cut = i;
    if (i == text.size()) break;
    ++chars;
  }
  if (chars <= limit) return std::string(text);
  return std::string(text.substr(0, cut)) + std::string(kMarker);
}

std::string feedback_address() {
  // A blank base is no base: "   /v1/feedback" is no address either.
  const std::string base(trim_white(service_base_url()));
  if (base.empty()) return {};
  return base + "/v1/feedback";
}

std::string delivery_key(const app::FeedbackPayload& payload) {
  Xxh64State state;
  const auto fields = app::feedback_fields(payload);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Without a separator, "ab" + "c" and "a" + "bc" would give the same key.
    if (i > 0) xxh64_update(state, std::string_view("\x1f", 1));
    xxh64_update(state, *fields[i]);
  }
  return hex16(xxh64_finish(state));
}

std::string feedback_body(const app::FeedbackPayload& sent) {
  // A std::map-backed object keeps its members in name order.
  nlohmann::json body = nlohmann::json::object();
  const auto fields = app::feedback_fields(sent);
  for (std::size_t i = 0; i < app::kFeedbackFields.size(); ++i)
    body[std::string(app::kFeedbackFields[i])] = *fields[i];
  body["teslim"] = delivery_key(sent);
  // With replace, invalid UTF-8 becomes U+FFFD; the default handler would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<void, std::string> send_feedback(app::FeedbackPayload payload,
                                               const JsonPoster& post) {
  payload.surum = std::string(app::kAppVersion);
  payload.macos_surumu = app::describe_system();
  const std::string address = std::string(trim_white(feedback_address()));
  if (address.empty()) return std::unexpected(error_key_message("feedback.error_no_url"));
  app::FeedbackPayload sent = app::scrubbed_payload(std::move(payload));
  // The limits are applied after scrubbing, so they hold for the text that is sent, whatever
  // scrubbing did to its length.
  sent.metin = truncate_with_marker(sent.metin, kFeedbackTextLimit);
  sent.gunluk_ozeti = truncate_with_marker(sent.gunluk_ozeti, kFeedbackDetailsLimit);
  auto reply = post(address, feedback_body(sent));
  // A reply that arrives but does not confirm receipt counts as a failed send; the transport's own
  // error text is dropped.
  if (!reply || !https::reply_confirms_receipt(*reply))
    return std::unexpected(error_key_message("feedback.error_send"));
  return {};
}

std::expected<void, std::string> send_feedback(app::FeedbackPayload payload) {
  return send_feedback(std::move(payload), [](std::string_view url, std::string_view body) {
    return https::post_json(url, body);
  });
}

}  // namespace corvak::app_services
