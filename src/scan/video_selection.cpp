/*
 * Decides by name which files count as videos, and gathers them either from a caller's selection
 * or by walking a folder. Both ways apply the same name test, folder exclusion and final removal
 * of camera side files, so a file picked by hand is held to the same rules as one found by the
 * walk. Only the walk fills the counts of unsupported extensions, side files and errors.
 */
#include "scan/video_selection.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "runtime/fill.h"
#include "runtime/log.h"
#include "scan/excluded_folders.h"

namespace corvak::scan {
namespace {

namespace fs = std::filesystem;

// Entries are lower case and without a dot, so the extension has to be lowered before the lookup.
// "lrv" is listed although such files are dropped later: this is how the walk comes to count them
// in `onizleme`.
constexpr std::array<std::string_view, 18> kVideoExtensions = {
    "mp4", "mov", "m4v", "avi", "mkv",  "mts",  "mpg",  "wmv",  "flv",
    "3gp", "lrv", "r3d", "mxf", "m2ts", "mpeg", "webm", "insv", "braw"};
constexpr std::array<std::string_view, 18> kUnsupportedExtensions = {
    "rm",  "qt",  "nev", "crm", "rmf", "ari",  "arx",  "vob",  "m2v",
    "ogv", "asf", "f4v", "3g2", "mpv", "cine", "r3dz", "rmvb", "divx"};

// The unsigned char parameter matters: std::tolower is undefined for negative values other than
// EOF, and bytes of non-ASCII names can be negative as plain char.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The text after the last "."; none for a name whose only "." leads, and for "..".
std::optional<std::string> extension_of(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::string& ext) {
  return std::ranges::find(list, ext) != list.end();
}

// True when `inner` lies strictly below `root`, component by component.
bool strictly_inside(const fs::path& inner, const fs::path& root) {
  auto i = inner.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++i) {
    // A root written "/a/b/" ends in an empty component that paths below it lack. Going by
    // component also keeps "/a/bc" out of "/a/b".
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing "/"
    if (i == inner.end() || *i != *r) return false;
  }
  return i != inner.end();
}

std::vector<std::pair<std::string, std::uint64_t>> sorted_counts(
    const std::map<std::string, std::uint64_t>& m) {
  return {m.begin(), m.end()};
}

}  // namespace

bool is_video_extension(std::string_view lowered) {
  return std::ranges::find(kVideoExtensions, lowered) != kVideoExtensions.end();
}

bool is_video_path(const fs::path& path) {
  const std::string name = lower(path.filename().string());
  if (name.empty() || name.starts_with('.')) return false;
  // TypeScript declaration files: "index.d.mts" would otherwise pass, because "mts" is a listed
  // video extension.
  for (const char* tail : {".d.ts", ".d.mts", ".d.cts"})
    if (name.ends_with(tail)) return false;
  auto ext = extension_of(name);
  return ext && listed(kVideoExtensions, *ext);
}

std::size_t drop_camera_side_files(std::vector<fs::path>& paths) {
  const auto before = paths.size();
  std::erase_if(paths, [](const fs::path& p) {
    auto ext = extension_of(p.filename().string());
    if (!ext || ext->size() != 3) return false;
    const auto e = lower(*ext);
    return e == "lrv" || e == "thm" || e == "glv";
  });
  return before - paths.size();
}

// Runs the one name through the removal itself, so the side-file rule stays in one place: "a.mp4"
// gives true, "a.lrv" false.
bool is_importable_video(const fs::path& name) {
  if (!is_video_path(name)) return false;
  std::vector<fs::path> one{name};
  return drop_camera_side_files(one) == 0;
}

bool walk_should_skip_dir(const fs::path& dir, const fs::path& root) {
  // The root is held only to the system path test, so a folder the caller chose is not refused by
  // the exclusion rule that applies further down.
  if (dir.lexically_normal() == root.lexically_normal()) return is_system_path(dir);
  return is_excluded_folder(dir);
}

GatheredVideos collect_scan_videos(const fs::path& root,
                                   const std::optional<std::vector<fs::path>>& selection) {
  GatheredVideos out;
  if (selection) {
    std::set<fs::path> seen;
    for (const auto& p : *selection) {
      if (!strictly_inside(p, root) || !seen.insert(p).second) continue;
      std::error_code ec;
      // Looks at the path itself, not at a link's target, so a link to a video is refused.
      if (fs::symlink_status(p, ec).type() != fs::file_type::regular || ec || !is_video_path(p))
        continue;
      bool skip = false;
      // Tests the folders from the file up to the root, as the walk would on its way down: for
      // /a/b/c/x.mp4 under /a these are /a/b/c, /a/b and /a. One refusal rules the file out.
      for (fs::path dir = p.parent_path(); !skip; dir = dir.parent_path()) {
        skip = walk_should_skip_dir(dir, root);
        if (!strictly_inside(dir, root)) break;  // the root itself was the last one
      }
      if (!skip) out.videos.push_back(p);
    }
    drop_camera_side_files(out.videos);
    return out;
  }

  std::map<std::string, std::uint64_t> skipped;
  auto walk_error = [&](const fs::path& where, const std::error_code& ec) {
    write_log_line("uyarı", fill_in("taranamadı: {}: {}", where.string(), ec.message()));
    ++out.walk_errors;
  };
  if (walk_should_skip_dir(root, root)) return out;
  // Depth first, in listing order; links below the root are not followed.
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) {
      walk_error(dir, ec);
      continue;
    }
    std::vector<fs::path> subdirs;
    for (; it != end; it.increment(ec)) {
      if (ec) {
        walk_error(dir, ec);
        break;
      }
      std::error_code sec;
      const auto type = it->symlink_status(sec).type();
      // A failed status costs this entry only; the rest of the folder is still read.
      if (sec) {
        walk_error(it->path(), sec);
        continue;
      }
      const fs::path& p = it->path();
      if (type == fs::file_type::directory) {
        if (!walk_should_skip_dir(p, root)) subdirs.push_back(p);
        continue;
      }
      if (type != fs::file_type::regular) continue;
      const std::string name = p.filename().string();
      // Tested before the extension, so hidden files do not count as unsupported either.
      if (name.starts_with('.')) continue;
      if (is_video_path(p)) {
        out.videos.push_back(p);
      } else if (auto ext = extension_of(name);
                 ext && listed(kUnsupportedExtensions, lower(*ext))) {
        ++skipped[lower(*ext)];
      }
    }
    // Reversed onto the stack so the first listed folder is walked first.
    for (auto s = subdirs.rbegin(); s != subdirs.rend(); ++s) stack.push_back(std::move(*s));
  }
  out.onizleme = drop_camera_side_files(out.videos);
  out.skipped = sorted_counts(skipped);
  return out;
}

}  // namespace corvak::scan
