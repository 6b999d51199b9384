#pragma once
// Looks at files that lie on other volumes than the one being listed (the
// copies on an offload's targets, a card's files compared with the
// catalogue's): any of those may have stopped answering. Each volume's files
// are looked at in one bounded look (platform/bounded_look.h), never under a
// lock: a volume that does not answer, or already has a read or a look stuck
// in the kernel, counts as one where none of them can be found.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bounded_look.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"

namespace corvak::iceaktar {

// Runs `each` over the items grouped by the volume holding their path, each
// volume's items in one bounded look that takes a step per item. A look given
// up on keeps running on its own, so its answers go through a shared list,
// and none of its volume's items count as answered.
template <typename Item, typename Answer>
std::vector<Answer> look_per_volume(
    const std::vector<Item>& items,
    const std::function<std::filesystem::path(const Item&)>& path_of,
    const std::function<std::optional<Answer>(const Item&)>& each) {
  std::map<std::filesystem::path, std::vector<Item>> by_volume;
  for (const Item& item : items) {
    const std::filesystem::path path = path_of(item);
    if (on_stuck_volume(path)) continue;
    by_volume[volume_of_call(path)].push_back(item);
  }
  std::vector<Answer> answered;
  for (auto& [volume, group] : by_volume) {
    struct Found {
      std::mutex mutex;
      std::vector<Answer> answers;
    };
    auto found = std::make_shared<Found>();
    const bool whole =
        look_at_volume(volume, [found, group = std::move(group), each](const LookStep& step) {
          for (const Item& item : group) {
            auto answer = each(item);
            if (answer) {
              std::lock_guard l(found->mutex);
              found->answers.push_back(std::move(*answer));
            }
            step();
          }
        });
    if (!whole) continue;
    std::lock_guard l(found->mutex);
    for (Answer& a : found->answers) answered.push_back(std::move(a));
  }
  return answered;
}

struct FileFacts {
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // whole seconds
};
// The regular files among `paths` (links followed) with their size and time.
std::map<std::string, FileFacts> regular_files(const std::vector<std::string>& paths);

}  // namespace corvak::iceaktar
