#pragma once
// Paths compared as paths: by whole components, so /a/bc does not lie below /a/b.
#include <filesystem>

namespace corvak {
inline namespace runtime {

// True when the path is the folder or lies below it, by whole components.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace runtime
}  // namespace corvak
