#pragma once
// The import screen's list of sources: the discovered volumes, then one
// entry per phone or camera the phone helper reports.
#include <expected>
#include <string>
#include <vector>

#include "iceaktar/phone_helper.h"
#include "iceaktar/volume_discovery.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::iceaktar {

// One phone's entry; its `yol` ends in a marker the page reads: "#link-kapali"
// (phone linking off), "#kilitli", "#okunuyor" (not read yet) or "#ptp" (a
// non-Apple device showing no videos).
VolumeRow phone_volume_row(const PhoneDevice& device, bool link_on);

// Volumes in discovery order, then phones by id. Fails only on a poisoned
// catalogue lock.
std::expected<std::vector<VolumeRow>, std::string> collect_volume_rows(app::AppState& state);

}  // namespace corvak::iceaktar
