/*
 * Deletes files from the picture caches by two separate rules. The orphan sweep compares folder
 * contents with the paths the catalogue holds; the sweep of old copies goes by file names alone.
 * Both walk a folder through for_each_file, which holds back subfolders and protected names, and
 * count what they remove in delete_counted.
 */
#include "onbellek/preview_sweeps.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include "app/app_state.h"
#include "onbellek/card_covers.h"
#include "runtime/files.h"
#include "runtime/text.h"

namespace corvak::onbellek {
namespace fs = std::filesystem;
namespace {

// File times come from the kernel's coarse clock and some volumes keep only
// even seconds: a picture written just after the read may look a little older.
constexpr std::int64_t kFreshMarginNs = 2'000'000'000;

// Names of pictures still being made: cover candidates, frames, and the
// temporary names of the no-replace writes.
constexpr std::array<std::string_view, 3> kWorkInProgress = {".aday", ".kare", ".corvak-gecici"};

// Wall-clock time, because it is compared with file modification times; a monotonic clock counts
// from another starting point.
std::int64_t now_ns() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The tag must match the whole name, the work marks may stand anywhere in it: "12.aday.jpg" is
// kept.
bool kept_by_name(const std::string& name) {
  if (name == kCacheDirTag) return true;
  for (std::string_view mark : kWorkInProgress)
    if (name.find(mark) != std::string::npos) return true;
  return false;
}

// Deletes the file and counts its allocated size; a refused deletion is silent.
void delete_counted(const fs::path& path, const struct stat& st, SweepResult& result) {
  if (::unlink(path.c_str()) != 0) return;
  result.files += 1;
  // st_blocks counts units of 512 bytes whatever the volume's own block size: a file of 5000 bytes
  // in two 4 KiB blocks has 16 of them and counts as 8192 bytes.
  result.bytes += 512ULL * static_cast<std::uint64_t>(st.st_blocks);
}

// Goes through one folder without descending. A folder that is missing or cannot be opened sets
// `ec` and gets no visit; an error while advancing ends the walk early.
template <typename Visit>
void for_each_file(const fs::path& folder, Visit visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    struct stat st {};
    // lstat looks at a link itself, so a link to a folder is visited like a file, and a deletion
    // removes the link, not its target.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const std::string name = path.filename().native();
    if (kept_by_name(name)) continue;
    visit(path, name, st);
  }
}

}  // namespace

SweepResult sweep_orphan_previews_of(const std::set<std::string>& referenced,
                                     const fs::path& thumbs, std::int64_t read_at) {
  SweepResult result;
  // With an empty set, each older picture would look like an orphan and the whole cache would go.
  if (referenced.empty()) return result;
  std::set<std::string> card_covers;
  for (const std::string& path : referenced)
    if (auto cover = card_cover_path(path)) card_covers.insert(cover->native());
  const auto folders = cache_folders(thumbs);
  for (const auto& [kind, folder] : folders) {
    if (kind != "thumbs" && kind != "atlas") continue;
    for_each_file(folder, [&](const fs::path& path, const std::string&, const struct stat& st) {
      const std::string& text = path.native();
      // A path that is not valid UTF-8 is left alone without being looked up.
      if (!is_valid_utf8(text) || referenced.contains(text) || card_covers.contains(text)) return;
      const std::int64_t mtime =
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
      // With a read at 100 s, a file modified at 98 s or later stays; one from 97 s may go.
      if (mtime >= read_at - kFreshMarginNs) return;
      delete_counted(path, st, result);
    });
  }
  return result;
}

SweepResult sweep_orphan_previews(app::AppState& state, const fs::path& thumbs) {
  std::set<std::string> referenced;
  // Taken before the lock and the query. A picture written and recorded after the query is missing
  // from the set, and only its newer time keeps it; a time taken afterwards could make it look
  // old.
  const std::int64_t read_at = now_ns();
  {
    auto held = state.catalogue.lock();
    if (!held) return {};
    auto statement = (**held).prepare(
        "SELECT thumb_path FROM files WHERE thumb_path IS NOT NULL "
        "UNION SELECT atlas_path FROM files WHERE atlas_path IS NOT NULL "
        "UNION SELECT filmstrip_path FROM files WHERE filmstrip_path IS NOT NULL AND "
        "filmstrip_path <> ''");
    if (!statement) return {};
    for (;;) {
      auto more = statement->step();
      if (!more || !*more) break;
      if (auto path = statement->column_optional_text(0)) referenced.insert(std::move(*path));
    }
  }
  // The lock's scope has ended here, so the slow walk and the deletions do not hold up the
  // catalogue.
  return sweep_orphan_previews_of(referenced, thumbs, read_at);
}

SweepResult sweep_old_preview_copies(const fs::path& thumbs) {
  const fs::path copies = (thumbs.has_parent_path() ? thumbs.parent_path() : thumbs) / "proxies";
  SweepResult result;
  for_each_file(copies, [&](const fs::path& path, const std::string&, const struct stat& st) {
    const std::string stem = path.stem().native();
    if (stem.empty() || !is_valid_utf8(stem)) return;
    // Tested before "-v2", so a name with both marks stays.
    if (stem.find("-v3") != std::string::npos) return;
    // For "12-v2.mp4" the successor is "12-v3.mp4"; text after the mark is dropped, so
    // "12-v2-x.mp4" waits for the same one. A name with neither mark, such as "12.mp4", skips this
    // check and is deleted.
    if (const auto v2 = stem.find("-v2"); v2 != std::string::npos) {
      struct stat successor {};
      if (::stat((copies / (stem.substr(0, v2) + "-v3.mp4")).c_str(), &successor) != 0) return;
    }
    delete_counted(path, st, result);
  });
  return result;
}

}  // namespace corvak::onbellek
