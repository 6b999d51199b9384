#pragma once
// Catalogue rows grouped by the volume their folder lies on, so that each
// volume is asked once about all of its files. The grouping goes by the
// mount table and the remembered real paths alone: a look per folder of a
// large catalogue would cost a thread each, and nothing here may wait on a
// volume that does not answer.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/mount_of.h"
#include "platform/volumes.h"

namespace corvak::katalog {

// One volume's mount point and the indexes of its rows, in input order.
using VolumeRows = std::pair<std::filesystem::path, std::vector<std::size_t>>;

// The volumes in the order their first row comes; `path_of` gives a row's file path.
template <typename Row, typename PathOf>
std::vector<VolumeRows> rows_by_volume(const std::vector<Row>& rows, PathOf path_of) {
  const std::vector<MountEntry> mounts = read_mounts();
  std::map<std::filesystem::path, std::filesystem::path> volume_of_folder;
  std::vector<VolumeRows> by_volume;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::filesystem::path folder =
        std::filesystem::path(std::invoke(path_of, rows[i])).parent_path();
    auto known = volume_of_folder.find(folder);
    if (known == volume_of_folder.end())
      known = volume_of_folder.emplace(folder, mount_point_holding(folder, mounts)).first;
    auto group = std::ranges::find(by_volume, known->second, &VolumeRows::first);
    if (group == by_volume.end()) group = by_volume.insert(by_volume.end(), {known->second, {}});
    group->second.push_back(i);
  }
  return by_volume;
}

}  // namespace corvak::katalog
