/*
 * Checks the start-up tidying against real temporary folders: which leftovers are deleted, and
 * that the cache folders exist and carry their tag. The clean-up takes both folders and the
 * process id as arguments, so nothing outside them is involved.
 */
#include "lib/startup_tidy.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "support/temp_dir.h"

namespace corvak::lib {
namespace {
namespace fs = std::filesystem;
using corvak::testing::TempDir;
using corvak::testing::write_file;

TEST(Housekeeping, RemovesOnlyHalfWrittenRegularFiles) {
  TempDir data, tmp;
  fs::create_directories(data / "proxies" / "ses");
  // Carries the running process's id, so it may still be in use and has to stay; the next name has
  // an id one higher and counts as left over.
  const std::string own = "corvak-ses-" + std::to_string(::getpid()) + "-1.wav";
  const std::string other = "corvak-ses-" + std::to_string(::getpid() + 1) + "-1.wav";
  struct Row {
    fs::path path;
    bool removed;
  };
  // The folder matters as well as the ending: inside ses, a.m4a.yarim goes but a.yarim stays. A
  // sound file with no id at all is removed too.
  const Row rows[] = {
      {data / "proxies" / "a.mov.yarim", true},
      {data / "proxies" / "a.avc.mp4", true},
      {data / "proxies" / "a.mp4", false},
      {data / "proxies" / "ses" / "a.m4a.yarim", true},
      {data / "proxies" / "ses" / "a.yarim", false},
      {tmp / other, true},
      {tmp / "corvak-ses-.wav", true},
      {tmp / own, false},
      {tmp / "corvak-ses-1.mp3", false},
  };
  for (const auto& row : rows) write_file(row.path, "x");
  // A link with a half-written name is not a regular file of ours: it stays.
  fs::create_symlink(data / "proxies" / "a.mp4", data / "proxies" / "link.yarim");
  // The name matches, but a folder is not a regular file and must survive.
  fs::create_directory(data / "proxies" / "folder.yarim");

  remove_half_written_files(data.path(), tmp.path(), ::getpid());
  for (const auto& row : rows) EXPECT_EQ(!fs::exists(row.path), row.removed) << row.path;
  EXPECT_TRUE(fs::is_symlink(data / "proxies" / "link.yarim"));
  EXPECT_TRUE(fs::is_directory(data / "proxies" / "folder.yarim"));
}

TEST(Housekeeping, CacheFoldersAreCreatedAndTagged) {
  TempDir data;
  prepare_cache_folders(data.path());
  prepare_cache_folders(data.path());  // a second start writes the tag again
  for (const char* name : {"thumbs", "atlas", "filmstrips", "proxies"}) {
    const std::string tag = corvak::testing::read_file(data / name / "CACHEDIR.TAG");
    // Tools that honour CACHEDIR.TAG look for this signature at the very start of the file.
    EXPECT_TRUE(tag.starts_with("Signature: 8a477f597d28d172789f06886806bc55")) << name;
  }
}

}  // namespace
}  // namespace corvak::lib
