#pragma once
// The files a quick copy (or its source check) takes from the chosen sources,
// each top-level name made unique in the target, and the run-time check that
// no file to copy exists only in the cloud.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::transfer {

struct CopyItem {
  std::filesystem::path source;
  std::filesystem::path target;
  std::uint64_t size = 0;
};

// The name itself when free, else "stem n.ext" (or "name n") for n = 2, 3, …;
// the flag tells whether it changed.
std::pair<std::string, bool> unique_numbered_name(
    const std::string& name, const std::function<bool(const std::string&)>& taken);

// Every regular file of the sources (folders walked, links below a root not
// followed, ".DS_Store" and "._*" skipped) with its place under the target;
// and the number of top-level names that had to be renumbered.
std::pair<std::vector<CopyItem>, std::uint64_t> collect_source_files(
    const std::vector<std::string>& sources, const std::filesystem::path& target);

struct KaynakOnayi {
  std::vector<std::string> atlanan_yollar;
  std::vector<std::string> tasima_onayi;
};
// From {atlanan_yollar, tasima_onayi} or [atlanan_yollar, tasima_onayi]; null means none.
std::expected<std::optional<KaynakOnayi>, std::string> read_source_approval(
    const nlohmann::json& value);

// The paths to take: those the user left out are dropped; a cloud-only file
// among the rest fails with "transfer.cloud_only".
std::expected<std::vector<std::string>, std::string> find_cloud_only_sources(
    const std::vector<std::string>& paths, const KaynakOnayi& approval);

}  // namespace corvak::transfer
