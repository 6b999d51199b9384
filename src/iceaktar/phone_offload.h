#pragma once
// The phone branch of an offload: which files of which phone roots are taken
// and where each goes (one dated folder per device), the target checks, the
// file copies of phone_copy.h, one ASC MHL generation per device folder, and
// the result handed back to the transfer engine's router.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "iceaktar/phone_copy.h"
#include "iceaktar/phone_helper.h"
#include "scan/streaming_catalogue.h"
#include "transfer/offload.h"
#include "transfer/source_files.h"

namespace corvak::app {
class App;
struct AppState;
}  // namespace corvak::app

namespace corvak::iceaktar {

struct PhonePlan {
  std::vector<PhoneItem> items;
  std::vector<FileFinding> findings;
};

// Each phone file once per run, whichever roots name it; devices that are
// missing, locked or not catalogued yet become findings.
PhonePlan plan_phone_items(const std::vector<transfer::AktarimKoku>& roots, std::string_view date,
                           const std::filesystem::path& target,
                           const std::map<std::string, PhoneDevice>& devices);

// The whole run; an error text only when it could not begin (feature off,
// target refused). `handoff` takes every copied or present video for
// cataloguing while the run goes on.
std::expected<PhoneRunResult, std::string> run_phone_offload(
    const app::App* app, app::AppState& state, const std::vector<transfer::AktarimKoku>& roots,
    const std::string& target, std::optional<scan::PathChannel::Sender> handoff);

// The same run under a given stop and pause control (the router passes the
// running transfer's).
std::expected<PhoneRunResult, std::string> run_phone_offload(
    const app::App* app, app::AppState& state, const std::vector<transfer::AktarimKoku>& roots,
    const std::string& target, std::optional<scan::PathChannel::Sender> handoff,
    const transfer::TransferControl& control);

struct PhoneTargetCount {
  std::uint64_t toplam = 0;  // files an import of the roots would take
  std::uint64_t zaten = 0;   // of those, already in one of the device's folders there
};
// Before an import: the phone roots among `roots` against the target folder.
std::expected<PhoneTargetCount, std::string> count_phone_files_at_target(
    const std::vector<transfer::AktarimKoku>& roots, const std::filesystem::path& target);

// The run's result as the offload engine reports it: failures, warnings
// (not counted failed), clips the phone can free, placed files, folders.
transfer::OffloadResult phone_offload_result(const PhoneRunResult& run);

}  // namespace corvak::iceaktar
