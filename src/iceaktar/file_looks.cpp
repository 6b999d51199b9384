/*
 * Stats a batch of paths through look_per_volume and keeps size and modification time for those
 * that are regular files, so a path absent from the result may be missing, unreadable or on a
 * silent volume.
 */
#include "iceaktar/file_looks.h"

#include <sys/stat.h>

#include <utility>

namespace corvak::iceaktar {

std::map<std::string, FileFacts> regular_files(const std::vector<std::string>& paths) {
  using Found = std::pair<std::string, FileFacts>;
  std::map<std::string, FileFacts> files;
  for (auto& [path, facts] : look_per_volume<std::string, Found>(
           paths, [](const std::string& p) { return std::filesystem::path(p); },
           [](const std::string& p) -> std::optional<Found> {
             struct stat st {};
             if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
             // The path travels with its facts because answers come back by volume, not in input
             // order.
             return Found{p,
                          {static_cast<std::int64_t>(st.st_size),
                           static_cast<std::int64_t>(st.st_mtim.tv_sec)}};
           }))
    files.insert_or_assign(std::move(path), facts);
  return files;
}

}  // namespace corvak::iceaktar
