/*
 * Checks which paths count as videos, which side files get dropped, and what a folder walk or an
 * explicit list yields. The first three tests pass plain path strings to the predicates, so
 * nothing has to exist on disk. The last one builds a real tree in a temporary folder and uses it
 * for both forms of collect_scan_videos: std::nullopt walks the root, a list limits the answer to
 * its entries.
 */
#include "scan/video_selection.h"

#include <gtest/gtest.h>

#include "scan/excluded_folders.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Sorts, so that the comparison does not depend on the order in which the walk meets the files;
// expected lists must be sorted too.
std::vector<std::string> names(const std::vector<fs::path>& paths, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(VideoSelection, NamesAndExtensions) {
  struct Case {
    const char* path;
    bool video;
  } cases[] = {{"/a/A001.MOV", true},     {"/a/._A001.MOV", false}, {"/a/.hidden.mp4", false},
               {"/a/types.d.mts", false}, {"/a/.mov", false},       {"/a/clip.braw", true},
               {"/a/clip.qt", false},     {"/a/noext", false},      {"/a/x.MTS", true}};
  for (const auto& c : cases) EXPECT_EQ(scan::is_video_path(c.path), c.video) << c.path;

  std::vector<fs::path> list{"/a/GX010001.MP4", "/a/GL010001.LRV", "/a/x.Thm", "/a/y.glv",
                             "/a/z.lrvx"};
  // Returns how many entries went and edits the list in place, keeping the order of the rest.
  // Letter case is ignored, but the extension must match whole, so `.lrvx` stays.
  EXPECT_EQ(scan::drop_camera_side_files(list), 3u);
  EXPECT_EQ(list, (std::vector<fs::path>{"/a/GX010001.MP4", "/a/z.lrvx"}));
}

// What an offload hands on for cataloguing, from a card or a phone.
TEST(VideoSelection, ImportableVideosAreVideosThatAreNotSideFiles) {
  struct Case {
    const char* path;
    bool importable;
  } cases[] = {{"IMG_0001.MOV", true},
               {"/t/Phone_2025-03-01/clip.mp4", true},
               {"/c/DCIM/100GOPRO/GX010001.MP4", true},
               {"/c/IMG_0001.MOV", true},
               {"GX010001.LRV", false},
               {"/c/DCIM/100GOPRO/GX010001.LRV", false},
               {"/c/DCIM/100GOPRO/GX010001.THM", false},
               {"IMG_0001.HEIC", false},
               {"/c/IMG_0001.HEIC", false},
               {".IMG_0001.MOV.corvak-parca", false}};
  for (const auto& c : cases) EXPECT_EQ(scan::is_importable_video(c.path), c.importable) << c.path;
}

TEST(VideoSelection, SystemAndExcludedFolders) {
  for (const char* p :
       {"/proc", "/proc/1", "/sys/class", "/dev/shm", "/run/user/0", "/x/node_modules", "/x/.Git",
        "/x/Foo.app", "/x/.Trash-1000", "/x/Lib.photoslibrary"})
    EXPECT_TRUE(scan::is_system_path(p)) << p;
  // `/run/media` lies below `/run`, yet must stay scannable while `/run/user/0` is refused; a bare
  // prefix test on `/run` would hide mounted cards.
  for (const char* p :
       {"/run/media/ana/CARD", "/media/ana/CARD/DCIM", "/home/ana/Videos", "/x/application"})
    EXPECT_FALSE(scan::is_system_path(p)) << p;
}

TEST(VideoSelection, WalkTakesVideosCountsSkippedAndLeavesGitTreesOut) {
  TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "DCIM/100GOPRO");
  fs::create_directories(root / "code/.git");
  fs::create_directories(root / "node_modules");
  fs::create_directory(root / ".git");  // the root itself is a working tree: still walked
  for (const char* f : {"A001.MOV", "._A001.MOV", ".hidden.mp4", "types.d.mts", "movie.RMVB",
                        "clip.qt", "DCIM/100GOPRO/GX010001.MP4", "DCIM/100GOPRO/GL010001.LRV",
                        "DCIM/100GOPRO/GX010001.THM", "code/inside.mp4", "node_modules/x.mp4"})
    write_file(root / f, "x");
  // The link's target is collected under its own name, so following the link would list the same
  // clip twice.
  fs::create_symlink(root / "A001.MOV", root / "link.mov");

  auto got = scan::collect_scan_videos(root, std::nullopt);
  EXPECT_EQ(names(got.videos, root),
            (std::vector<std::string>{"A001.MOV", "DCIM/100GOPRO/GX010001.MP4"}));
  EXPECT_EQ(got.onizleme, 1u);
  EXPECT_EQ(got.walk_errors, 0u);
  // Extensions are counted in lower case without the dot. Hidden names, `.d.mts` and side files do
  // not appear here.
  EXPECT_EQ(got.skipped,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"qt", 1}, {"rmvb", 1}}));

  // One entry per reason to refuse: a duplicate, a path outside the root, a folder, a clip inside
  // a git tree, a symlink and a side file. Two of eight remain.
  const std::vector<fs::path> list{root / "A001.MOV",
                                   root / "A001.MOV",
                                   "/elsewhere/b.mp4",
                                   root / "DCIM",
                                   root / "code/inside.mp4",
                                   root / "link.mov",
                                   root / "DCIM/100GOPRO/GL010001.LRV",
                                   root / "DCIM/100GOPRO/GX010001.MP4"};
  auto chosen = scan::collect_scan_videos(root, list);
  EXPECT_EQ(chosen.videos,
            (std::vector<fs::path>{root / "A001.MOV", root / "DCIM/100GOPRO/GX010001.MP4"}));
  // Entries refused from an explicit list are dropped without being counted, even the LRV.
  EXPECT_EQ(chosen.onizleme, 0u);
  EXPECT_TRUE(chosen.skipped.empty());

  EXPECT_TRUE(scan::collect_scan_videos("/proc", std::nullopt).videos.empty());
}

}  // namespace
}  // namespace corvak
