#pragma once
// What the classifier's answer adds to a trace: "ruzgar" ranges where wind
// dominates, and the share of windows in which each everyday scene was heard.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ses_olcumu/classifier.h"
#include "ses_olcumu/sound_trace.h"

namespace corvak::ses_olcumu {

// The scene key of a classifier label ("yagmur", "trafik" …), or none.
std::optional<std::string_view> scene_key_of_label(std::string_view label);

// Wind windows (score 0.5 or more) joined across gaps of up to 350 ms.
std::vector<SoundEvent> wind_events(const std::vector<SceneWindow>& windows);

// The compact scene object over the tool's raw output; "{}" when nothing was heard.
std::string scene_summary(std::string_view raw);

// Appends the wind events, sorts the events again and sets sahne.
void scene_events_and_summary(const ClassifierAnswer& answer, SoundTrace& trace);

}  // namespace corvak::ses_olcumu
