#pragma once
// Roots that name a phone's contents ("iphone:<device>[/<folder>[/<file>]]",
// optionally ending in one state marker), and the phone half of an offload.
// The engine only routes such roots; the import side, which talks to phones,
// installs the runner at start-up.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_forward.h"
#include "scan/streaming_catalogue.h"
#include "transfer/offload.h"
#include "transfer/source_files.h"

namespace corvak::transfer {

inline constexpr std::string_view kPhonePathPrefix = "iphone:";

struct PhonePath {
  std::string device;                 // never empty
  std::optional<std::string> klasor;  // absent without a "/" after the device
  std::optional<std::string> ad;      // everything after the second "/", kept whole
  bool marked = false;                // a state marker was removed from the end
  bool operator==(const PhonePath&) const = default;
};

std::optional<PhonePath> parse_phone_path(std::string_view text);
// "iphone:" + device + "/" + klasor + "/" + ad.
std::string phone_file_path(std::string_view device, std::string_view klasor, std::string_view ad);

// Runs the phone roots of an offload into `target` under the application's
// stop and pause control; `handoff` takes every copied or present video for
// cataloguing while the run goes on. An error text only when it could not
// begin.
using PhoneOffloadRunner = std::function<std::expected<OffloadResult, std::string>(
    const app::App* app, app::AppState& state, const std::vector<AktarimKoku>& roots,
    const std::string& target, std::optional<scan::PathChannel::Sender> handoff)>;
void set_phone_offload_runner(PhoneOffloadRunner runner);
// The installed runner's answer; until one is installed phone roots cannot be
// offloaded and the answer says so.
std::expected<OffloadResult, std::string> run_phone_part(
    const app::App* app, app::AppState& state, const std::vector<AktarimKoku>& roots,
    const std::string& target, std::optional<scan::PathChannel::Sender> handoff);

}  // namespace corvak::transfer
