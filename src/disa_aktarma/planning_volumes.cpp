/*
 * Gathers the distinct folders a planning call will touch. The catalogue lock covers just the read
 * of the clips' paths, and the folder set is built from that copy after the lock is released.
 */
#include "disa_aktarma/planning_volumes.h"

#include <set>

#include "db/file_rows.h"

namespace corvak::disa_aktarma {

namespace fs = std::filesystem;

std::expected<std::vector<fs::path>, std::string> planning_places(
    app::AppState& state, const std::vector<std::int64_t>& ids,
    const std::optional<std::string>& dest) {
  std::vector<std::string> paths;
  {
    auto held = state.catalogue.lock();
    if (!held) return std::unexpected(std::move(held).error());
    auto read = db::load_file_paths(**held, ids);
    if (!read) return std::unexpected(read.error().message);
    paths = std::move(*read);
  }
  // One per folder: thousands of clips lie in a few.
  std::set<fs::path> places;
  for (const auto& path : paths) places.insert(fs::path(path).parent_path());
  // With no ids and no destination the list stays empty.
  if (dest && !dest->empty()) places.insert(*dest);
  return std::vector<fs::path>(places.begin(), places.end());
}

}  // namespace corvak::disa_aktarma
