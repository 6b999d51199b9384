#pragma once
// What an offload left at its target, as tests look at it: the files under
// their final names and the hash-list generations (header-only).
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace corvak::testing {

inline bool is_temporary_copy(const std::filesystem::path& p) {
  const std::string name = p.filename().string();
  return name.starts_with(".corvak-") && name.ends_with(".corvak-gecici");
}

// Regular files below the folder by relative path, the hash-list folder and
// temporary copies left out.
inline std::map<std::string, std::filesystem::path> final_files(
    const std::filesystem::path& folder) {
  std::map<std::string, std::filesystem::path> found;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path rel = it->path().lexically_relative(folder);
    if (*rel.begin() == "ascmhl" || is_temporary_copy(it->path())) continue;
    if (it->is_regular_file(ec)) found.emplace(rel.generic_string(), it->path());
  }
  return found;
}

// The hash-list generations of a copied folder, oldest first.
inline std::vector<std::filesystem::path> manifests(const std::filesystem::path& sub) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(sub / "ascmhl", ec), end; !ec && it != end;
       it.increment(ec))
    if (it->path().extension() == ".mhl") found.push_back(it->path());
  std::ranges::sort(found);
  return found;
}

inline std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

}  // namespace corvak::testing
