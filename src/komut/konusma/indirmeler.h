#pragma once
// Plugin model downloads left half-way in the models folder: a state file
// with a non-empty partial file, no finished target and no download running.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::komut::konusma {

struct UnfinishedDownload {
  std::string id;  // "plugin:<plugin>:<model>"
  std::string ad;
  std::uint64_t inen = 0;  // bytes of the partial file
  std::uint64_t toplam = 0;
};

// In the folder's listing order; nothing when it cannot be listed.
std::vector<UnfinishedDownload> list_unfinished_downloads(const std::filesystem::path& models);

// [{"id","ad","inen","toplam"}, …] in that member order.
nlohmann::ordered_json unfinished_downloads_json(const std::vector<UnfinishedDownload>& list);

}  // namespace corvak::komut::konusma
