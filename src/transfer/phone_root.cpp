/*
 * Parses and builds the text form of phone paths and hands the phone half of an offload to
 * whatever runner has been installed. The runner lives in one process-wide slot behind a mutex:
 * one function replaces it, another copies it out and calls it.
 */
#include "transfer/phone_root.h"

#include <array>
#include <mutex>
#include <utility>

#include "runtime/error_text.h"

namespace corvak::transfer {
namespace {

constexpr std::array<std::string_view, 4> kStateMarkers = {"#kilitli", "#okunuyor", "#link-kapali",
                                                           "#ptp"};

std::mutex g_runner_mutex;
PhoneOffloadRunner g_runner;

}  // namespace

std::optional<PhonePath> parse_phone_path(std::string_view text) {
  if (text.size() < kPhonePathPrefix.size() || !text.starts_with(kPhonePathPrefix))
    return std::nullopt;
  std::string_view rest = text.substr(kPhonePathPrefix.size());
  PhonePath path;
  // The marker goes before the split, else it would stick to the last component. At most one is
  // removed: "iphone:A/B/c.mov#ptp" gives device "A", klasor "B", ad "c.mov" and marked set.
  for (const auto marker : kStateMarkers) {
    if (rest.size() >= marker.size() && rest.ends_with(marker)) {
      rest.remove_suffix(marker.size());
      path.marked = true;
      break;
    }
  }
  const auto first = rest.find('/');
  path.device = std::string(rest.substr(0, first));
  // Refuses "iphone:", "iphone:/x" and "iphone:#ptp" alike, which keeps the device non-empty.
  if (path.device.empty()) return std::nullopt;
  if (first == std::string_view::npos) return path;
  const std::string_view after = rest.substr(first + 1);
  const auto second = after.find('/');
  path.klasor = std::string(after.substr(0, second));
  // "iphone:A/" ends with an empty klasor and no ad; "iphone:A/B/" has an empty ad.
  if (second != std::string_view::npos) path.ad = std::string(after.substr(second + 1));
  return path;
}

std::string phone_file_path(std::string_view device, std::string_view klasor, std::string_view ad) {
  std::string out(kPhonePathPrefix);
  out.append(device).append("/").append(klasor).append("/").append(ad);
  return out;
}

void set_phone_offload_runner(PhoneOffloadRunner runner) {
  std::lock_guard lock(g_runner_mutex);
  g_runner = std::move(runner);
}

std::expected<OffloadResult, std::string> run_phone_part(
    const app::App* app, app::AppState& state, const std::vector<AktarimKoku>& roots,
    const std::string& target, std::optional<scan::PathChannel::Sender> handoff) {
  // Works on a copy so that the mutex is not held during a long run, and replacing the runner
  // meanwhile leaves this call untouched.
  PhoneOffloadRunner runner;
  {
    std::lock_guard lock(g_runner_mutex);
    runner = g_runner;
  }
  // Without the import side the phone feature is not there at all.
  if (!runner) return std::unexpected(error_key_message("error.plugin.disabled"));
  return runner(app, state, roots, target, std::move(handoff));
}

}  // namespace corvak::transfer
