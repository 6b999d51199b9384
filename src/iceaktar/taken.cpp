/*
 * Finds, for card files, a copy elsewhere that still stands. find_offloaded_copies derives the
 * copies' paths from earlier offloads and their hash lists, while add_standing_copies takes
 * candidates from the catalogue's answers; both collect everything first and pass it to
 * `standing`, which compares size and time on disk. catalogued_copies only proposes candidates
 * from the database. Files already in `taken` keep their entry, so what was put there first wins.
 */
#include "iceaktar/taken.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "db/sqlite.h"
#include "iceaktar/file_looks.h"
#include "mhl/mhl.h"
#include "runtime/path_order.h"
#include "runtime/text.h"

namespace corvak::iceaktar {
namespace fs = std::filesystem;
namespace {

// FAT keeps times in steps of 2 s, so a copy there may be up to that far off.
constexpr std::int64_t kTimeToleranceSeconds = 2;

bool same_time(std::int64_t a, std::int64_t b) {
  // The smaller is taken from the larger, so the order of the arguments does not matter: 100 and
  // 102 match, 100 and 103 do not.
  return (a > b ? a - b : b - a) <= kTimeToleranceSeconds;
}

std::string file_name_of(const std::string& path) {
  return utf8_lossy(fs::path(path).filename().native());
}

// A copy that may be a listed file's, and the file's size and time.
struct Candidate {
  std::string copy;
  // The card file's own values, which the copy must show when it is looked at.
  std::int64_t size = 0, mtime = 0;
};

// The candidates that still stand with their files' size and time.
std::set<std::string> standing(const std::vector<Candidate>& candidates) {
  // All paths go to regular_files in one call, so the looks can be grouped instead of made copy by
  // copy.
  std::vector<std::string> paths;
  for (const Candidate& c : candidates) paths.push_back(c.copy);
  const auto files = regular_files(paths);
  std::set<std::string> stand;
  for (const Candidate& c : candidates) {
    // A copy missing from the answer, whether gone or on a volume that gave none, does not stand.
    const auto file = files.find(c.copy);
    if (file != files.end() && file->second.size == c.size &&
        same_time(file->second.mtime, c.mtime))
      stand.insert(c.copy);
  }
  return stand;
}

}  // namespace

OffloadedCopies find_offloaded_copies(const std::vector<BrowseEntry>& entries,
                                      const std::vector<transfer::TakenRoot>& roots) {
  // Hash lists are read once per target, and only for roots a card lies in.
  std::vector<std::string> targets;
  {
    // A set, so several cards offloaded to one target ask for its hash lists once.
    std::set<std::string> wanted;
    for (const BrowseEntry& entry : entries)
      for (const ListedFile& file : entry.files)
        for (const transfer::TakenRoot& root : roots)
          if (file.size > 0 && lies_under(fs::path(file.path), fs::path(root.kaynak)))
            wanted.insert(root.hedef);
    targets.assign(wanted.begin(), wanted.end());
  }
  using Listed = std::pair<std::string, std::set<std::string>>;
  // Names by target. A target that gave no answer has no entry here, and its copies are passed
  // over below.
  std::map<std::string, std::set<std::string>> listed;
  for (auto& [target, names] : look_per_volume<std::string, Listed>(
           targets, [](const std::string& t) { return fs::path(t); },
           [](const std::string& t) -> std::optional<Listed> {
             std::set<std::string> names;
             // Only the names are kept; the hashes are not compared here.
             for (auto& [name, hash] :
                  mhl::read_mhl_hashes(fs::path(t) / std::string(mhl::kMhlFolder)))
               names.insert(name);
             return Listed{t, std::move(names)};
           }))
    listed.insert_or_assign(target, std::move(names));

  // Each file's copies in the order its offloads are trusted: the newest first.
  std::vector<std::pair<const ListedFile*, std::vector<std::string>>> wanted;
  std::vector<Candidate> candidates;
  for (const BrowseEntry& entry : entries) {
    for (const ListedFile& file : entry.files) {
      // An empty file is not matched to a copy and so stays new; catalogued_copies keeps the same
      // rule.
      if (file.size <= 0) continue;
      const fs::path path(file.path);
      std::vector<std::string> copies;
      for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
        const fs::path source(root->kaynak);
        if (!lies_under(path, source)) continue;
        // The path below the offloaded root is both the name looked up in the hash list and the
        // copy's place under the target. For source /Volumes/CARD, the file
        // /Volumes/CARD/DCIM/A.MOV gives DCIM/A.MOV.
        const std::string rel = path.lexically_relative(source).generic_string();
        if (rel.empty() || rel.starts_with("..")) continue;
        const auto names = listed.find(root->hedef);
        if (names == listed.end() || !names->second.contains(rel)) continue;
        copies.push_back(utf8_lossy((fs::path(root->hedef) / rel).native()));
        // Older copies are candidates too, since the newest may be gone while an older one still
        // stands.
        candidates.push_back({copies.back(), file.size, file.mtime});
      }
      // The pointer refers into `entries`, which outlives this function's use of it.
      if (!copies.empty()) wanted.emplace_back(&file, std::move(copies));
    }
  }
  const std::set<std::string> stand = standing(candidates);
  OffloadedCopies found;
  for (const auto& [file, copies] : wanted)
    for (const std::string& copy : copies)
      if (stand.contains(copy)) {
        // The list runs from the newest offload to the oldest, so stopping at the first hit keeps
        // the newest standing copy.
        found.emplace(file->path, copy);
        break;
      }
  return found;
}

std::vector<std::string> catalogued_copies(db::Connection& db, const ListedFile& file) {
  std::vector<std::string> copies;
  if (file.size <= 0) return copies;
  // A row outlives its file (an emptied or unplugged target leaves it behind
  // as missing), so these are only candidates: a look decides.
  auto stmt = db.prepare(
      "SELECT path FROM files WHERE file_name = ?1 AND size = ?2 AND abs(mtime - ?3) <= ?4 "
      "AND deleted_at IS NULL AND path <> ?5 ORDER BY id DESC");
  // The file's own path is bound last and excluded, or a card that is itself catalogued would
  // count as its own copy. If the query cannot be prepared or bound, the list is empty and the
  // file has no candidates from here.
  if (!stmt || !stmt->bind_all(file_name_of(file.path), file.size, file.mtime,
                               kTimeToleranceSeconds, file.path))
    return copies;
  while (stmt->step().value_or(false)) copies.push_back(stmt->column_text(0));
  // A failing step ends the loop as the last row does, so the rows read until then are still
  // returned.
  return copies;
}

void add_standing_copies(const std::vector<BrowseEntry>& entries, const CatalogueAnswers& known,
                         OffloadedCopies& taken) {
  std::vector<Candidate> candidates;
  for (const BrowseEntry& entry : entries)
    for (const ListedFile& file : entry.files)
      if (const auto answer = known.find(file.path); answer != known.end())
        for (const std::string& copy : answer->second.copies)
          candidates.push_back({copy, file.size, file.mtime});
  const std::set<std::string> stand = standing(candidates);
  for (const BrowseEntry& entry : entries)
    for (const ListedFile& file : entry.files) {
      const auto answer = known.find(file.path);
      // Files without a catalogue answer are passed over, and a copy found earlier is not
      // replaced.
      if (answer == known.end() || taken.contains(file.path)) continue;
      for (const std::string& copy : answer->second.copies)
        if (stand.contains(copy)) {
          taken.emplace(file.path, copy);
          break;
        }
    }
}

// Called once per copy with the same `folder`, which starts unset, takes the first copy's parent
// and afterwards only stays or moves up.
void widen_copy_folder(std::optional<std::string>& folder, const std::string& copy) {
  const fs::path parent = fs::path(copy).parent_path();
  if (!folder) {
    folder = utf8_lossy(parent.native());
    return;
  }
  // Climbs until the folder also holds this copy: /T/A/x with a copy /T/A/y/1.mov gives /T/A. The
  // root is its own parent, so without the root test a copy outside it would keep the loop going;
  // the empty test does the same for relative paths.
  fs::path common = *folder;
  while (!common.empty() && !lies_under(parent, common) && common != common.root_path())
    common = common.parent_path();
  folder = utf8_lossy(common.native());
}

}  // namespace corvak::iceaktar
