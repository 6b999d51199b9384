#include "app_services/crash_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "app_services/service_address.h"
#include "app_services/system_description.h"
#include "gonderi_temizle.h"
#include "https/curl.h"
#include "karma.h"
#include "app/panic_hook.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kFields = {"tur", "metin", "surum", "macos_surumu", "gunluk_ozeti"};

std::array<std::string*, 5> fields_of(FeedbackPayload& p) {
  return {&p.tur, &p.metin, &p.surum, &p.macos_surumu, &p.gunluk_ozeti};
}
std::array<const std::string*, 5> fields_of(const FeedbackPayload& p) {
  return {&p.tur, &p.metin, &p.surum, &p.macos_surumu, &p.gunluk_ozeti};
}

std::string dump(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

FeedbackPayload scrubbed(FeedbackPayload payload) {
  payload.metin = scrub_report_text(payload.metin);
  payload.gunluk_ozeti = scrub_report_text(payload.gunluk_ozeti);
  return payload;
}

std::string errno_text() { return os_error_text(errno); }

}  // namespace

std::expected<FeedbackPayload, std::string> parse_feedback_payload(const nlohmann::json& value) {
  FeedbackPayload payload;
  auto fields = fields_of(payload);
  if (value.is_array()) {
    if (value.size() != kFields.size())
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct FeedbackPayload with 5 elements");
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (!value[i].is_string()) return std::unexpected("invalid type for `" + std::string(kFields[i]) + "`, expected a string");
      *fields[i] = value[i].get<std::string>();
    }
    return payload;
  }
  if (!value.is_object()) return std::unexpected("invalid type, expected struct FeedbackPayload");
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const auto it = value.find(kFields[i]);
    if (it == value.end()) return std::unexpected("missing field `" + std::string(kFields[i]) + "`");
    if (!it->is_string()) return std::unexpected("invalid type for `" + std::string(kFields[i]) + "`, expected a string");
    *fields[i] = it->get<std::string>();
  }
  return payload;
}

nlohmann::ordered_json feedback_payload_json(const FeedbackPayload& payload) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  const auto fields = fields_of(payload);
  for (std::size_t i = 0; i < kFields.size(); ++i) out[std::string(kFields[i])] = *fields[i];
  return out;
}

fs::path crash_report_path() { return log_dir() / "crash_pending.json"; }

std::expected<void, std::string> write_crash_report(const FeedbackPayload& payload) {
  const fs::path target = crash_report_path();
  const std::string bytes = dump(feedback_payload_json(scrubbed(payload)), 2);

  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (!ec) ::chmod(target.parent_path().c_str(), 0700);

  auto temp = temp_name_beside(target);
  if (!temp) return std::unexpected(temp.error().message());
  const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string error = errno_text();
      ::close(fd);
      ::unlink(temp->c_str());
      return std::unexpected(error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (auto synced = sync_file_durably(fd); !synced) {
    ::close(fd);
    ::unlink(temp->c_str());
    return std::unexpected(synced.error());
  }
  ::close(fd);
  if (::rename(temp->c_str(), target.c_str()) != 0) {
    const std::string error = errno_text();
    ::unlink(temp->c_str());
    return std::unexpected(error);
  }
  return {};
}

std::optional<FeedbackPayload> check_crash_report() {
  const auto text = read_whole_file(crash_report_path());
  if (!text) return std::nullopt;
  const auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  auto payload = parse_feedback_payload(value);
  if (!payload) return std::nullopt;
  // Records of this build carry the Linux system line; anything else is older.
  if (payload->macos_surumu.size() < 5 || !payload->macos_surumu.starts_with("Linux")) {
    payload->surum = std::string(kOldRecordText);
    payload->macos_surumu = std::string(kOldRecordText);
  }
  return scrubbed(std::move(*payload));
}

std::expected<void, std::string> delete_crash_report() {
  const fs::path target = crash_report_path();
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return {};
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text());
  return {};
}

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

std::string delivery_key(const FeedbackPayload& payload) {
  Xxh64State state;
  const auto fields = fields_of(payload);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) xxh64_update(state, std::string_view("\x1f", 1));
    xxh64_update(state, *fields[i]);
  }
  return hex16(xxh64_finish(state));
}

std::string feedback_body(const FeedbackPayload& sent) {
  // A std::map-backed object keeps its members in name order.
  nlohmann::json body = nlohmann::json::object();
  const auto fields = fields_of(sent);
  for (std::size_t i = 0; i < kFields.size(); ++i) body[std::string(kFields[i])] = *fields[i];
  body["teslim"] = delivery_key(sent);
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<void, std::string> send_feedback(FeedbackPayload payload, const JsonPoster& post) {
  payload.surum = std::string(lib::kAppVersion);
  payload.macos_surumu = describe_system();
  const std::string address = std::string(trim_white(feedback_address()));
  if (address.empty()) return std::unexpected(error_key_message("feedback.error_no_url"));
  FeedbackPayload sent = scrubbed(std::move(payload));
  sent.metin = truncate_with_marker(sent.metin, kFeedbackTextLimit);
  sent.gunluk_ozeti = truncate_with_marker(sent.gunluk_ozeti, kFeedbackDetailsLimit);
  auto reply = post(address, feedback_body(sent));
  if (!reply || !reply_confirms_receipt(*reply)) return std::unexpected(error_key_message("feedback.error_send"));
  return {};
}

std::expected<void, std::string> send_feedback(FeedbackPayload payload) {
  return send_feedback(std::move(payload), [](std::string_view url, std::string_view body) { return post_json(url, body); });
}

}  // namespace corvak
