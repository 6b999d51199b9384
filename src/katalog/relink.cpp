/*
 * Points catalogue rows whose files have gone at the same videos found in another folder. relink
 * loads the live rows, narrows them to the missing ones, walks the folder, and matches each found
 * file by size first and then by content identity, or by modification second for rows that have
 * none. The catalogue is locked for loading and again for each rename, never while files are being
 * read. Disk work goes through volume calls that can be stopped or can report a volume that no
 * longer answers.
 */
#include "katalog/relink.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "app/volume_silent.h"
#include "db/content_identity.h"
#include "db/file_rows.h"
#include "katalog/volume_groups.h"
#include "platform/mount_of.h"
#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "platform/volumes.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "scan/video_selection.h"

namespace corvak::katalog {
namespace fs = std::filesystem;
namespace {

using SizeSecond = std::pair<std::int64_t, std::int64_t>;

// Fractions of a second are dropped, and times before 1970 count as 0.
std::int64_t modification_second(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

bool read_status(const std::string& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0;
}

// Live rows' modification times; rows whose time is not an integer are left out.
db::SqlResult<std::map<std::int64_t, std::int64_t>> load_mtimes(db::Connection& db) {
  auto statement = db.prepare("SELECT id, mtime FROM files WHERE deleted_at IS NULL");
  if (!statement) return std::unexpected(statement.error());
  std::map<std::int64_t, std::int64_t> times;
  for (;;) {
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (statement->column_type(0) != SQLITE_INTEGER || statement->column_type(1) != SQLITE_INTEGER)
      continue;
    times.emplace(statement->column_int64(0), statement->column_int64(1));
  }
  return times;
}

// Prefers a row whose old path lay on the found file's volume (or, off the
// removable volumes, a row that was off them too).
std::size_t choose_match(const std::vector<std::size_t>& matches,
                         const std::vector<kayip_izci::LiveFile>& missing,
                         const std::string& found) {
  // With a file found under one volume's root, the first row whose old path had that same root
  // wins. Without a root, the first row that had none either wins. If no row fits, the first match
  // is taken, so matches must not be empty.
  const auto root = volumes_root_of_path(found);
  for (std::size_t position : matches) {
    const auto own = volumes_root_of_path(missing[position].path);
    if (root ? (own && *own == *root) : !own) return position;
  }
  return matches.front();
}

// The videos of the folder and the status of each (none when unreadable).
struct FoundFiles {
  // The two lists run in parallel: statuses[k] belongs to paths[k].
  std::vector<std::string> paths;
  std::vector<std::optional<struct stat>> statuses;
};

// Both flags stay false when the lock or the rename fails. relink then counts nothing and the row
// stays open for a later file.
struct RenameOutcome {
  bool renamed = false;
  bool held_elsewhere = false;
};

RenameOutcome rename_row(Guarded<db::Connection>& catalogue, const kayip_izci::LiveFile& row,
                         const std::string& found) {
  auto held = catalogue.lock();
  if (!held) return {};
  db::Connection& db = **held;
  // Checked under the same lock as the rename, so no other holder of the catalogue can take the
  // path in between. Deleted rows count as holders too, since the query does not leave them out.
  const bool taken =
      db.query_int64("SELECT COUNT(*) > 0 FROM files WHERE path = ?1 AND id <> ?2", found, row.id)
          .value_or(0) != 0;
  if (taken) return {.held_elsewhere = true};
  if (!db::rename_file_path(db, row.id, found, path_file_name(found))) return {};
  // The row keeps its new path even if its source folder cannot be moved along. That failure is
  // only logged.
  if (auto moved = db::relocate_source_folder(db, row.path, found); !moved)
    write_log_line(kLogWarning,
                   fill_in("kaynak klasörü güncellenemedi: {}", moved.error().message));
  return {.renamed = true};
}

}  // namespace

std::vector<kayip_izci::LiveFile> missing_live_files(const std::vector<kayip_izci::LiveFile>& live,
                                                     const std::function<bool()>& stop) {
  const auto by_volume = rows_by_volume(live, &kayip_izci::LiveFile::path);
  // One flag for each entry of live, so the result keeps the order of live although the files are
  // looked at volume by volume.
  std::vector<bool> is_missing(live.size(), false);
  for (const auto& [volume, rows] : by_volume) {
    std::vector<std::string> paths;
    for (const std::size_t i : rows) paths.push_back(live[i].path);
    // A volume that does not answer holds no missing file, as one that is
    // not plugged in: its files cannot be told gone.
    if (app::volume_not_answering_a_look({paths.front()})) continue;
    const auto looked = call_on_volume_while_it_answers(
        paths.front(),
        [paths] {
          // A file counts as gone only if it is missing while its volume is available. Otherwise
          // unplugging a disk would make all its clips look lost. The memo is shared by the paths
          // of this group.
          VolumeAvailabilityMemo memo;
          std::vector<bool> gone;
          for (const auto& path : paths)
            gone.push_back(std::holds_alternative<FileMissing>(file_presence(path)) &&
                           volume_available_cached(memo, path));
          return gone;
        },
        stop);
    // A stop ends the search but keeps what the earlier volumes gave, so the list may then be
    // incomplete.
    if (looked.end == VolumeEnd::stopped) break;
    // Without an answer the flags of this group stay false, and none of its files is reported
    // missing.
    if (!looked.answered()) continue;
    for (std::size_t k = 0; k < rows.size(); ++k) is_missing[rows[k]] = (*looked.value)[k];
  }
  std::vector<kayip_izci::LiveFile> missing;
  for (std::size_t i = 0; i < live.size(); ++i)
    if (is_missing[i]) missing.push_back(live[i]);
  return missing;
}

std::vector<std::string> walk_relink_folder(const std::string& folder) {
  // The scan's own walk: the same folders are skipped and the same files count as videos.
  const auto gathered = scan::collect_scan_videos(fs::path(folder), std::nullopt);
  std::vector<std::string> found;
  found.reserve(gathered.videos.size());
  for (const auto& v : gathered.videos) found.push_back(utf8_lossy(v.native()));
  return found;
}

// A stop returns the counts reached so far, while a silent volume returns an error. In both cases
// the renames already made stay in the catalogue.
std::expected<RelinkCounts, std::string> relink(Guarded<db::Connection>& catalogue,
                                                const std::string& folder,
                                                const RelinkProgress& progress,
                                                const std::function<bool()>& stop) {
  std::vector<kayip_izci::LiveFile> live;
  std::map<std::int64_t, std::int64_t> mtimes;
  {
    auto held = catalogue.lock();
    if (!held) return std::unexpected(held.error());
    auto loaded = kayip_izci::load_live_files(**held);
    if (!loaded) return std::unexpected(loaded.error());
    live = std::move(*loaded);
    auto times = load_mtimes(**held);
    if (!times) return std::unexpected(times.error().message);
    mtimes = std::move(*times);
  }
  const auto missing = missing_live_files(live, stop);
  RelinkCounts counts{.missing = static_cast<std::int64_t>(missing.size())};
  // With nothing missing, the folder is not touched at all.
  if (missing.empty()) return counts;
  // Works out still_missing at the moment of returning, so every later exit agrees with the
  // renames done by then: 5 missing and 2 relinked leave 3.
  const auto ended = [&counts] {
    counts.still_missing = counts.missing - counts.relinked;
    return counts;
  };

  // Rows grouped by size let the loop below skip a found file that no missing row can match,
  // before its content is read.
  std::map<std::int64_t, std::vector<std::size_t>> by_size;
  for (std::size_t i = 0; i < missing.size(); ++i) by_size[missing[i].size].push_back(i);
  // The folder lies on a card or share that may stop answering: it is
  // walked and its files are read the watched way, one file at a time.
  if (auto left = app::volume_not_answering_a_look({folder}))
    return std::unexpected(volume_not_answering_error(*left));
  const auto walked = call_on_volume_while_it_answers(
      folder,
      [folder] {
        FoundFiles files{.paths = walk_relink_folder(folder)};
        for (const auto& path : files.paths) {
          struct stat st {};
          // A file whose status cannot be read still gets an empty entry, which keeps the two
          // lists in step.
          files.statuses.push_back(read_status(path, st) ? std::optional(st) : std::nullopt);
        }
        return files;
      },
      stop);
  if (walked.end == VolumeEnd::stopped) return ended();
  if (!walked.answered()) return std::unexpected(volume_not_answering_error(walked.volume));
  const std::vector<std::string>& found = walked.value->paths;
  const auto& statuses = walked.value->statuses;

  // Rows without a content identity match only a (size, second) that is
  // unique on both sides.
  std::map<SizeSecond, int> missing_side, found_side;
  // Rows without a stored modification time are not counted here and cannot match later, as
  // nothing is left to tell them apart by.
  for (const auto& row : missing)
    if (!row.content_id)
      if (auto t = mtimes.find(row.id); t != mtimes.end()) ++missing_side[{row.size, t->second}];
  if (!missing_side.empty()) {
    for (const auto& st : statuses)
      if (st) ++found_side[{st->st_size, modification_second(*st)}];
  }

  // Positions in missing that already have a new path. When the folder holds two copies of one
  // clip, the first copy takes the row and the second cannot rename it again.
  std::set<std::size_t> relinked;
  for (std::size_t k = 0; k < found.size(); ++k) {
    const std::string& path = found[k];
    if (!statuses[k]) continue;
    const struct stat& st = *statuses[k];
    const auto bucket = by_size.find(st.st_size);
    if (bucket == by_size.end()) continue;
    // One read at a time on the folder's volume: none piles on a silent one.
    if (volume_has_call_left(walked.volume))
      return std::unexpected(volume_not_answering_error(walked.volume));
    const auto identified = call_on_volume(
        path, [path, size = st.st_size] { return db::compute_content_id(path, size); }, stop);
    if (identified.end == VolumeEnd::stopped) return ended();
    if (!identified.answered())
      return std::unexpected(volume_not_answering_error(identified.volume));
    const auto& content_id = *identified.value;
    const SizeSecond key{st.st_size, modification_second(st)};
    std::vector<std::size_t> matches;
    for (std::size_t position : bucket->second) {
      if (relinked.contains(position)) continue;
      const auto& row = missing[position];
      // A row with a content identity is judged by that alone. If the identities differ or the
      // found file has none, size and time are not tried instead.
      if (row.content_id) {
        if (content_id && *content_id == *row.content_id) matches.push_back(position);
        continue;
      }
      const auto t = mtimes.find(row.id);
      if (t == mtimes.end() || t->second != key.second) continue;
      const auto m = missing_side.find(key);
      const auto f = found_side.find(key);
      // Two found files of 5000 bytes with the same second make the found count 2, so neither is
      // matched: guessing could join a row to the wrong clip. The counts were taken before the
      // loop and do not shrink as rows are relinked.
      if (m != missing_side.end() && m->second == 1 && f != found_side.end() && f->second == 1)
        matches.push_back(position);
    }
    if (!matches.empty()) {
      const std::size_t chosen = choose_match(matches, missing, path);
      const RenameOutcome outcome = rename_row(catalogue, missing[chosen], path);
      // The found path already belongs to another row, so the missing row is left as it was.
      if (outcome.held_elsewhere) ++counts.zaten_katalogda;
      if (outcome.renamed) {
        relinked.insert(chosen);
        ++counts.relinked;
      }
    }
    // Among 25 found files, those at index 0, 10, 20 and 24 report 1, 11, 21 and 25 when they get
    // this far. Files passed over earlier in the loop report nothing.
    if (progress && (k % 10 == 0 || k + 1 == found.size())) progress(k + 1, found.size());
  }
  return ended();
}

}  // namespace corvak::katalog
