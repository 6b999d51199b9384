/*
 * Fetches the update feed with curl, parses it and compares its version with the running one. A
 * failed fetch, invalid UTF-8 and an unreadable record all give a default CheckResult, so the
 * caller can't tell them apart.
 */
#include "app_services/update_feed.h"

#include "app/panic_hook.h"
#include "app_services/update_constants.h"
#include "app_services/versions.h"
#include "https/curl.h"
#include "runtime/text.h"

namespace corvak::app_services {

std::string update_feed_address() { return update_constants().feed_url; }

std::optional<std::string> fetch_update_feed(std::string_view address) {
  auto command = https::curl_command(address);
  if (!command) return std::nullopt;
  // --fail turns an HTTP error status into a failed exit, so an error page isn't parsed as a
  // record. The whole request gets 6 seconds, of which connecting may take 4.
  for (const char* a :
       {"-s", "--fail", "--connect-timeout", "4", "--max-time", "6", "-H", "User-Agent: Corvak"})
    command->arg(a);
  command->arg(std::string(address));
  auto run = run_and_capture(*command);
  if (!run || !run->status.success() || !is_valid_utf8(run->out)) return std::nullopt;
  return std::move(run->out);
}

CheckResult check_update_feed() {
  const auto body = fetch_update_feed(update_feed_address());
  if (!body) return {};
  auto record = read_update_record(*body);
  if (!record) return {};
  // A result of zero also gives guncel; the record is handed on for a positive one.
  if (compare_versions(record->version, app::kAppVersion) <= 0)
    return {CheckOutcome::guncel, std::nullopt};
  return {CheckOutcome::yeni, std::move(record)};
}

}  // namespace corvak::app_services
