#include "iceaktar/taken.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "db/sqlite.h"
#include "mhl/mhl.h"
#include "runtime/path_order.h"
#include "runtime/text.h"

namespace corvak::iceaktar {
namespace fs = std::filesystem;
namespace {

// FAT keeps times in steps of 2 s, so a copy there may be up to that far off.
constexpr std::int64_t kTimeToleranceSeconds = 2;

bool same_time(std::int64_t a, std::int64_t b) {
  return (a > b ? a - b : b - a) <= kTimeToleranceSeconds;
}

// The copy still stands with the file's size and time.
bool copy_matches(const fs::path& copy, const ListedFile& file) {
  struct stat st {};
  return ::stat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::int64_t>(st.st_size) == file.size &&
         same_time(static_cast<std::int64_t>(st.st_mtim.tv_sec), file.mtime);
}

std::string file_name_of(const std::string& path) {
  return utf8_lossy(fs::path(path).filename().native());
}

}  // namespace

OffloadedCopies find_offloaded_copies(const std::vector<BrowseEntry>& entries,
                                      const std::vector<transfer::TakenRoot>& roots) {
  OffloadedCopies found;
  // Hash lists are read once per target, and only for roots a card lies in.
  std::map<std::string, std::set<std::string>> listed;
  for (const BrowseEntry& entry : entries) {
    for (const ListedFile& file : entry.files) {
      if (file.size <= 0) continue;
      const fs::path path(file.path);
      // The newest offload of the file wins.
      for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
        const fs::path source(root->kaynak);
        if (!lies_under(path, source)) continue;
        const std::string rel = path.lexically_relative(source).generic_string();
        if (rel.empty() || rel.starts_with("..")) continue;
        auto [it, fresh] = listed.try_emplace(root->hedef);
        if (fresh)
          for (auto& [name, hash] :
               mhl::read_mhl_hashes(fs::path(root->hedef) / std::string(mhl::kMhlFolder)))
            it->second.insert(name);
        if (!it->second.contains(rel)) continue;
        const fs::path copy = fs::path(root->hedef) / rel;
        if (!copy_matches(copy, file)) continue;
        found.emplace(file.path, utf8_lossy(copy.native()));
        break;
      }
    }
  }
  return found;
}

std::optional<std::string> taken_copy(db::Connection& db, const ListedFile& file,
                                      const OffloadedCopies& offloaded) {
  if (auto it = offloaded.find(file.path); it != offloaded.end()) return it->second;
  if (file.size <= 0) return std::nullopt;
  // A row outlives its file (an emptied or unplugged target leaves it behind
  // as missing), so only a copy that still stands as catalogued counts.
  auto stmt = db.prepare(
      "SELECT path FROM files WHERE file_name = ?1 AND size = ?2 AND abs(mtime - ?3) <= ?4 "
      "AND deleted_at IS NULL AND path <> ?5 ORDER BY id DESC");
  if (!stmt || !stmt->bind_all(file_name_of(file.path), file.size, file.mtime,
                               kTimeToleranceSeconds, file.path))
    return std::nullopt;
  while (stmt->step().value_or(false)) {
    std::string copy = stmt->column_text(0);
    if (copy_matches(copy, file)) return copy;
  }
  return std::nullopt;
}

void widen_copy_folder(std::optional<std::string>& folder, const std::string& copy) {
  const fs::path parent = fs::path(copy).parent_path();
  if (!folder) {
    folder = utf8_lossy(parent.native());
    return;
  }
  fs::path common = *folder;
  while (!common.empty() && !lies_under(parent, common) && common != common.root_path())
    common = common.parent_path();
  folder = utf8_lossy(common.native());
}

}  // namespace corvak::iceaktar
