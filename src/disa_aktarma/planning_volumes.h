#pragma once
// The export screen's planning looks at the clips' folders and at the
// destination, which lie on cards and shares that may stop answering: it is
// made the watched way (platform/volume_call.h), waited for while their
// volumes answer, and a volume that does not is named in the error.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/volume_silent.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"

namespace corvak::disa_aktarma {

// The folders of the clips (read from the catalogue, under its lock) and the
// destination: the places whose volumes a planning call waits on.
std::expected<std::vector<std::filesystem::path>, std::string> planning_places(
    app::AppState& state, const std::vector<std::int64_t>& ids,
    const std::optional<std::string>& dest);

// What a planning call is given: whether it was left behind. Once it was, it
// writes nothing more (a catalogue row, a test file on the destination).
using PlanningLeft = std::function<bool()>;

// `work` on its own thread, which owns it: it may be left waiting in the kernel.
template <typename T>
std::expected<T, std::string> on_planning_volumes(
    const std::vector<std::filesystem::path>& places,
    std::function<std::expected<T, std::string>(const PlanningLeft& left)> work) {
  if (places.empty()) return work({});
  if (auto silent = app::volume_not_answering_a_look(places))
    return std::unexpected(volume_not_answering_error(*silent));
  auto left = std::make_shared<std::atomic<bool>>(false);
  auto answer = call_on_volumes_while_they_answer(
      places, [work = std::move(work), left] { return work([left] { return left->load(); }); });
  if (!answer.answered()) {
    left->store(true);
    return std::unexpected(volume_not_answering_error(answer.volume));
  }
  return std::move(*answer.value);
}

}  // namespace corvak::disa_aktarma
