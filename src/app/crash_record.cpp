/*
 * Keeps a single feedback record as a JSON file and reads it back. Writing scrubs the payload,
 * turns it into text, fills a temporary file, flushes it and renames it over the old record, so a
 * reader meets either the previous record or the complete new one. Reading runs the other way
 * through the parser, and any failure there simply yields no record. Field names and field
 * pointers are paired by index, so both lists must keep the same order.
 */
#include "app/crash_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "gonderi_temizle/gonderi_temizle.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/log.h"

namespace corvak::app {
namespace fs = std::filesystem;

namespace {

// Writable counterpart of feedback_fields. The order must match kFeedbackFields, because the
// parser stores value i through pointer i. The pointers are valid only while p lives.
std::array<std::string*, 5> fields_of(FeedbackPayload& p) {
  return {&p.tur, &p.metin, &p.surum, &p.macos_surumu, &p.gunluk_ozeti};
}

// With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
// default handler would throw, and the record would be lost over one bad byte in a text.
std::string dump(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Reads errno at the moment of the call, so it has to run before any clean-up call that may
// overwrite it.
std::string errno_text() { return os_error_text(errno); }

}  // namespace

std::array<const std::string*, 5> feedback_fields(const FeedbackPayload& p) {
  return {&p.tur, &p.metin, &p.surum, &p.macos_surumu, &p.gunluk_ozeti};
}

FeedbackPayload scrubbed_payload(FeedbackPayload payload) {
  payload.metin = scrub_report_text(payload.metin);
  payload.gunluk_ozeti = scrub_report_text(payload.gunluk_ozeti);
  return payload;
}

// Stops at the first problem in field order: an array of four texts gives "invalid length 4, …",
// and an object holding only `tur` gives "missing field `metin`".
std::expected<FeedbackPayload, std::string> parse_feedback_payload(const nlohmann::json& value) {
  FeedbackPayload payload;
  auto fields = fields_of(payload);
  if (value.is_array()) {
    // The length is settled before the loop, since indexing a const JSON array past its end is not
    // checked.
    if (value.size() != kFeedbackFields.size())
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct FeedbackPayload with 5 elements");
    for (std::size_t i = 0; i < kFeedbackFields.size(); ++i) {
      if (!value[i].is_string())
        return std::unexpected("invalid type for `" + std::string(kFeedbackFields[i]) +
                               "`, expected a string");
      *fields[i] = value[i].get<std::string>();
    }
    return payload;
  }
  if (!value.is_object()) return std::unexpected("invalid type, expected struct FeedbackPayload");
  for (std::size_t i = 0; i < kFeedbackFields.size(); ++i) {
    const auto it = value.find(kFeedbackFields[i]);
    if (it == value.end())
      return std::unexpected("missing field `" + std::string(kFeedbackFields[i]) + "`");
    if (!it->is_string())
      return std::unexpected("invalid type for `" + std::string(kFeedbackFields[i]) +
                             "`, expected a string");
    *fields[i] = it->get<std::string>();
  }
  return payload;
}

nlohmann::ordered_json feedback_payload_json(const FeedbackPayload& payload) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  const auto fields = feedback_fields(payload);
  for (std::size_t i = 0; i < kFeedbackFields.size(); ++i)
    out[std::string(kFeedbackFields[i])] = *fields[i];
  return out;
}

fs::path crash_report_path() { return log_dir() / "crash_pending.json"; }

std::expected<void, std::string> write_crash_report(const FeedbackPayload& payload) {
  const fs::path target = crash_report_path();
  const std::string bytes = dump(feedback_payload_json(scrubbed_payload(payload)), 2);

  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // create_directories leaves the mode of an existing folder alone, so the mode is set on every
  // write. Errors here are not returned; a folder that cannot be used makes a later step fail.
  if (!ec) ::chmod(target.parent_path().c_str(), 0700);

  auto temp = temp_name_beside(target);
  if (!temp) return std::unexpected(temp.error().message());
  // O_EXCL makes the open fail if the name already exists, so no other file or link is written
  // through.
  const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text());
  std::size_t written = 0;
  // write may take fewer bytes than offered: if 4096 of 5000 are taken, the next round offers the
  // remaining 904. An interrupted call is repeated from the same position.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is taken first because close and unlink can change errno.
      const std::string error = errno_text();
      ::close(fd);
      ::unlink(temp->c_str());
      return std::unexpected(error);
    }
    written += static_cast<std::size_t>(n);
  }
  // Flushing must come before the rename; otherwise a power loss could leave the final name
  // pointing at incomplete content.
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
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  const auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  auto payload = parse_feedback_payload(value);
  if (!payload) return std::nullopt;
  // Records of this build carry the Linux system line; anything else is older.
  if (payload->macos_surumu.size() < 5 || !payload->macos_surumu.starts_with("Linux")) {
    payload->surum = std::string(kOldRecordText);
    payload->macos_surumu = std::string(kOldRecordText);
  }
  return scrubbed_payload(std::move(*payload));
}

std::expected<void, std::string> delete_crash_report() {
  const fs::path target = crash_report_path();
  struct stat st {};
  // lstat looks at the entry itself, so a link whose target is gone still counts as present and is
  // removed.
  if (::lstat(target.c_str(), &st) != 0) return {};
  // ENOENT means the record vanished between the two calls, which is the wanted end state.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text());
  return {};
}

}  // namespace corvak::app
