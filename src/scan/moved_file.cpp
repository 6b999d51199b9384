/*
 * Looks for a catalogue row that already describes the scanned file under an old path, and renames
 * that row. Candidates with equal size and time are read in one database access, their old paths
 * are then examined on disk outside it, and a second access makes the change after checking that
 * the row still stands. When several rows fit, they are narrowed by volume, content and folder
 * closeness, and if doubt remains nothing is changed.
 */
#include "scan/moved_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/content_identity.h"
#include "db/file_rows.h"
#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak::scan {
namespace {

namespace fs = std::filesystem;

struct Candidate {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::string> content_id;
};

// Unknown means a folder could not be listed; find_moved_row acts only on Differs, so a read error
// does not cause a rename.
enum class Spelling { Exact, Differs, Unknown };

// Whether every component of the path is listed byte for byte by its folder.
Spelling path_spelling(const fs::path& path) {
  // Each folder is listed because stat also succeeds on a case-insensitive volume when the case is
  // wrong. A stored CLIP.MP4 listed as clip.mp4 gives Differs.
  fs::path folder = path.root_path();
  const fs::path relative = path.relative_path();
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    if (part->empty()) continue;
    std::error_code ec;
    bool found = false;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end;
         !ec && it != end; it.increment(ec))
      if (it->path().filename() == *part) {
        found = true;
        break;
      }
    if (ec) return Spelling::Unknown;
    if (!found) return Spelling::Differs;
    folder /= *part;
  }
  return Spelling::Exact;
}

// Counts equal leading components, the root included, and stops at the first difference:
// /media/d/old/a.mp4 and /media/d/new/a.mp4 share 3, although the file names match.
std::size_t shared_components(const fs::path& a, const fs::path& b) {
  std::size_t n = 0;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end() && *i == *j; ++i, ++j) ++n;
  return n;
}

// What a candidate's old path says about the file being scanned.
struct OldPath {
  bool same_file = false;
  Spelling spelling = Spelling::Unknown;
  bool gone = false;  // missing from a volume that is mounted
};

OldPath read_old_path(const std::string& old, const struct stat* self) {
  OldPath out;
  if (self) {
    struct stat other {};
    // Device and inode together identify a file, so a match means both paths lead to the same one.
    // A hard link matches too, but its spelling is Exact and its row is left alone.
    if (::stat(old.c_str(), &other) == 0 && other.st_dev == self->st_dev &&
        other.st_ino == self->st_ino) {
      out.same_file = true;
      out.spelling = path_spelling(old);
      return out;
    }
  }
  // Both conditions are needed: on an unplugged disk each file looks missing, and its rows must
  // not be taken for moved ones.
  out.gone = std::holds_alternative<FileMissing>(file_presence(old)) && volume_available(old);
  return out;
}

// An old path on another volume (the card a copy was made from) is read on
// that volume's terms: a card whose reader hangs would keep the scan of the
// copy waiting in the kernel, while the scan watches only the copy's volume,
// which answers. Such a candidate is left alone: none when it did not answer.
std::optional<OldPath> look_at_old_path(const std::string& old, const struct stat* self,
                                        const fs::path& own_volume) {
  if (mount_point_of(old) == own_volume) return read_old_path(old, self);
  // The task holds copies and a shared result and refers to nothing on this stack frame, so it
  // stays valid even if it is still running after this function has returned.
  auto out = std::make_shared<OldPath>();
  std::optional<struct stat> self_copy;
  if (self) self_copy = *self;
  if (!ask_volume(old, [out, old, self_copy] {
        *out = read_old_path(old, self_copy ? &*self_copy : nullptr);
      }))
    return std::nullopt;
  return *out;
}

void adopt(const db::ConnectionAccess& access, const Candidate& moved, const fs::path& path) {
  const std::string new_path = utf8_lossy(path.string());
  const std::string name =
      path.has_filename() ? utf8_lossy(path.filename().string()) : std::string();
  (void)access([&](db::Connection& db) {
    // The database was released while the disk was examined, so the row may have been moved or
    // deleted, or the new path catalogued, in the meantime. In those cases nothing is changed.
    auto still =
        db.query_int64("SELECT 1 FROM files WHERE id = ?1 AND path = ?2 AND deleted_at IS NULL",
                       moved.id, moved.path);
    if (!still || db::is_path_catalogued(db, new_path)) return;
    if (!db::rename_file_path(db, moved.id, new_path, name)) return;
    // Failure here is only logged; the row keeps its new path.
    if (auto kept = db::relocate_source_folder(db, moved.path, new_path); !kept)
      write_log_line("uyarı", fill_in("kaynak klasörü güncellenemedi: {}", kept.error().message));
  });
}

}  // namespace

void find_moved_row(const db::ConnectionAccess& access, const fs::path& path, std::int64_t size,
                    std::int64_t mtime) {
  const std::string p = utf8_lossy(path.string());
  std::vector<Candidate> candidates;
  auto looked = access([&](db::Connection& db) {
    if (db::is_path_catalogued(db, p)) return;
    auto stmt = db.prepare(
        "SELECT id, path, content_id FROM files\n              WHERE size = ?1 AND mtime = ?2 AND "
        "deleted_at IS NULL");
    if (!stmt || !stmt->bind_all(size, mtime)) return;
    while (true) {
      auto row = stmt->step();
      if (!row || !*row) break;
      candidates.push_back(
          {stmt->column_int64(0), stmt->column_text(1), stmt->column_optional_text(2)});
    }
  });
  // Also ends the search when path is already catalogued, since the query above was then skipped.
  if (!looked || candidates.empty()) return;

  // The same file reached through a path spelled otherwise, or the old path
  // gone from a mounted volume.
  struct stat self {};
  const bool self_read = ::stat(path.c_str(), &self) == 0;
  const fs::path own_volume = mount_point_of(path);
  std::vector<Candidate> gone;
  for (const auto& c : candidates) {
    if (c.path == p) continue;
    const auto old = look_at_old_path(c.path, self_read ? &self : nullptr, own_volume);
    if (!old) continue;
    // The same file under a differently spelled path is certain, so it is adopted at once, ahead
    // of candidates that are merely gone.
    if (old->same_file && old->spelling == Spelling::Differs) return adopt(access, c, path);
    if (old->gone) gone.push_back(c);
  }

  if (gone.size() > 1) {
    const auto root = volumes_root_of_path(path);
    std::vector<Candidate> same, rest;
    for (auto& c : gone)
      (volumes_root_of_path(c.path) == root ? same : rest).push_back(std::move(c));
    // Rows from the file's own volume are preferred; the others stay in play only when there are
    // none.
    gone = same.empty() ? std::move(rest) : std::move(same);
  }
  // Content is read only to break a tie, and only if some candidate has an id to compare with. A
  // cloud-only file is not read.
  if (gone.size() > 1 &&
      std::ranges::any_of(gone, [](const Candidate& c) { return c.content_id.has_value(); }) &&
      !std::holds_alternative<FileCloudOnly>(file_presence(path))) {
    if (auto id = db::compute_content_id(path, size))
      std::erase_if(gone, [&](const Candidate& c) {
        // Removes only candidates whose id is known and different; one without an id cannot be
        // ruled out.
        return c.content_id && !c.content_id->empty() && *c.content_id != *id;
      });
  }
  if (gone.size() > 1) {
    std::size_t best = 0;
    std::vector<Candidate> top;
    for (auto& c : gone) {
      const auto n = shared_components(c.path, path);
      // A longer match discards the shorter ones collected so far. For a new path in
      // /media/d/2024/b, an old one in /media/d/2024/a shares 4 components and beats one in
      // /media/d/old with 3.
      if (n > best) top.clear(), best = n;
      if (n == best) top.push_back(std::move(c));
    }
    // Two equally close rows, or none with a shared component, leave the choice open, and the scan
    // goes on without a rename.
    if (top.size() != 1 || best == 0) return;
    gone = std::move(top);
  }
  if (gone.size() == 1) adopt(access, gone.front(), path);
}

}  // namespace corvak::scan
