/*
 * Finds the first volume among the given places that does not answer, taking each volume once
 * however many places lie on it.
 */
#include "app/volume_silent.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "platform/volume_call.h"
#include "platform/volumes.h"
#include "runtime/error_text.h"

namespace corvak::app {

namespace fs = std::filesystem;

namespace {

// Each volume once, with the first place on it.
std::vector<std::pair<fs::path, fs::path>> volumes_of(const std::vector<fs::path>& places) {
  std::vector<std::pair<fs::path, fs::path>> out;
  for (const auto& place : places) {
    fs::path volume = volume_of_call(place);
    if (std::ranges::find(out, volume, &std::pair<fs::path, fs::path>::first) == out.end())
      out.emplace_back(std::move(volume), place);
  }
  return out;
}

}  // namespace

std::optional<fs::path> volume_left_waiting(const std::vector<fs::path>& places) {
  for (const auto& [volume, place] : volumes_of(places))
    if (volume_has_call_left(volume)) return volume;
  return std::nullopt;
}

std::optional<fs::path> volume_not_answering_a_look(const std::vector<fs::path>& places) {
  const auto volumes = volumes_of(places);
  // Volumes already known to hang are looked for first, so no status read is started when one of
  // them is among the places.
  for (const auto& [volume, place] : volumes)
    if (volume_has_call_left(volume)) return volume;
  for (const auto& [volume, place] : volumes) {
    // The lambda copies the place because a call given up on can outlive this function. The stat
    // result is not examined: a missing file still counts as an answer.
    const auto looked = call_on_volume(place, [place] {
      struct stat st {};
      return ::stat(place.c_str(), &st);
    });
    if (!looked.answered()) return looked.volume.empty() ? volume : looked.volume;
  }
  return std::nullopt;
}

}  // namespace corvak::app
