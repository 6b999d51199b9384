#pragma once
// The looks a command makes before its work on a card, share or disk
// (platform/volume_call.h), so that a volume that hangs is named within
// moments; a silent one is answered with volume_not_answering_error
// (platform/volume_answers.h).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvak::app {

// The first volume of the places (volume_of_call) on which a call given up
// on still waits in the kernel: a command answers at once that it does not
// answer, and piles no further thread on it.
std::optional<std::filesystem::path> volume_left_waiting(
    const std::vector<std::filesystem::path>& places);

// The same, and then one status read of a place on each other volume,
// waited for up to the stall limit: the first volume that did not answer it.
// Work waited for while its volumes answer gives up on a volume that hangs
// from its start only after the stall limit and a fresh look; this look
// names it at the stall limit. (The shorter presence look would be no
// verdict for the jobs that share the registry: a disk waking from sleep.)
std::optional<std::filesystem::path> volume_not_answering_a_look(
    const std::vector<std::filesystem::path>& places);

}  // namespace corvak::app
