/*
 * Checks the file helpers on real temporary folders: where application data goes, how temporary
 * names are formed, and how moving, removing, walking, measuring and syncing treat links, missing
 * paths and bad input. The fixture-based move tests run once for each route a no-replace rename
 * can take, chosen by a setting that outlives the fixture and is therefore reset after each test.
 * Results are compared with what stat reports or with the contents left on disk.
 */
#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;
using files_detail::ForcedFallback;
using testing::read_file;
using testing::TempDir;
using testing::TempHome;
using testing::write_file;

TEST(DataFolders, FollowXdgDataHomeAndFixedCacheOrder) {
  TempHome home;
  EXPECT_EQ(app_support_dir(), home.path() / ".local/share/com.nalvoworks.corvak");
  {
    // A set XDG_DATA_HOME takes the place of home/.local/share as a whole; the application folder
    // keeps its name below it.
    testing::ScopedEnv data("XDG_DATA_HOME", (home.path() / "d").string());
    EXPECT_EQ(app_support_dir(), home.path() / "d/com.nalvoworks.corvak");
  }
  EXPECT_FALSE(fs::exists(app_support_dir()));  // computing creates nothing
  ASSERT_TRUE(ensure_app_support_dir());
  struct stat st {};
  ASSERT_EQ(::stat(app_support_dir().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions, which must admit the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto folders = cache_folders(thumbs_dir());
  const std::vector<std::string> kinds = {"thumbs", "atlas", "filmstrips", "proxies", "models"};
  // The order is part of the result: position and kind have to match, and each cache sits directly
  // in the application folder.
  for (size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(folders[i].first, kinds[i]);
    EXPECT_EQ(folders[i].second, app_support_dir() / kinds[i]);
  }
}

TEST(TempNames, FormAndUniqueness) {
  // Process 1234 is 0x4d2 and fills the tag from bit 32 up, while the 5 fills the lower half,
  // which gives 4d200000005.
  EXPECT_EQ(temp_name_beside("/", 1234, 5)->string(),
            "/.corvak-7b2194aefcf47ff3.4d200000005.corvak-gecici");
  const auto a = temp_name_beside("/Volumes/Card/A001.MOV");
  const auto b = temp_name_beside("/Volumes/Card/A001.MOV");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), "/Volumes/Card");
  EXPECT_TRUE(std::regex_match(a->filename().string(),
                               std::regex(R"(\.corvak-[0-9a-f]{16}\.[0-9a-f]+\.corvak-gecici)")));
  // The writing process is readable back from the upper 32 bits.
  const std::string tag =
      a->filename().string().substr(25, a->filename().string().size() - 25 - 14);
  // The tag starts at offset 25, after .corvak- (8 characters), 16 hex digits and a dot, and stops
  // before the 14 characters of .corvak-gecici.
  EXPECT_EQ(std::stoull(tag, nullptr, 16) >> 32, static_cast<unsigned long long>(::getpid()));
}

TEST(TempNames, RefuseNulAndNonUtf8Targets) {
  // The explicit length 6 keeps the NUL and the c behind it; without it the string would end at
  // /a/b, an ordinary path.
  const auto nul = temp_name_beside(fs::path(std::string("/a/b\0c", 6)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind, FsError::Kind::InvalidInput);
  // In UTF-8 the byte 0xe9 opens a three-byte sequence, and the dot after it cannot continue one.
  const auto latin1 = temp_name_beside("/a/caf\xe9.mov");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().kind, FsError::Kind::InvalidInput);
  EXPECT_NE(latin1.error().message().find("UTF-8"), std::string::npos);
}

class RenameNoReplace : public ::testing::TestWithParam<ForcedFallback> {
 protected:
  void SetUp() override { files_detail::force_fallback(GetParam()); }
  // The forced route is not tied to the fixture object, so without this reset later tests would
  // still run on the last one.
  void TearDown() override { files_detail::force_fallback(ForcedFallback::None); }
  TempDir dir;
};

TEST_P(RenameNoReplace, MovesFilesAndFolders) {
  write_file(dir / "a", "A");
  ASSERT_TRUE(rename_no_replace(dir / "a", dir / "b"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(read_file(dir / "b"), "A");

  // Linux allows no hard links to folders, so in the HardLink run this move has to succeed in
  // another way.
  fs::create_directories(dir / "d1/sub");
  write_file(dir / "d1/sub/f", "F");
  ASSERT_TRUE(rename_no_replace(dir / "d1", dir / "d2"));
  EXPECT_EQ(read_file(dir / "d2/sub/f"), "F");

  fs::create_symlink("b", dir / "link");
  ASSERT_TRUE(rename_no_replace(dir / "link", dir / "link2"));
  // The link itself must move; a move that followed it would leave a regular file here.
  EXPECT_TRUE(fs::is_symlink(dir / "link2"));
}

TEST_P(RenameNoReplace, NeverReplacesAnExistingDestination) {
  write_file(dir / "src", "source");
  write_file(dir / "dst", "destination");
  fs::create_directory(dir / "srcdir");
  fs::create_directory(dir / "dstdir");
  // Plain rename(2) would replace the file in the first pair and the empty folder in the second
  // without an error. src can serve twice because a refused move leaves it in place.
  for (auto [from, to] : {std::pair{"src", "dst"}, {"srcdir", "dstdir"}, {"src", "dstdir"}}) {
    const auto moved = rename_no_replace(dir / from, dir / to);
    ASSERT_FALSE(moved) << from << " -> " << to;
    EXPECT_EQ(moved.error().kind, FsError::Kind::AlreadyExists) << moved.error().message();
  }
  EXPECT_EQ(read_file(dir / "src"), "source");
  EXPECT_EQ(read_file(dir / "dst"), "destination");
  EXPECT_TRUE(fs::is_directory(dir / "srcdir"));
}

TEST_P(RenameNoReplace, FailedMoveLeavesNoPlaceholderBehind) {
  write_file(dir / "src", "source");
  // A destination in a missing folder fails after nothing was created.
  const auto moved = rename_no_replace(dir / "src", dir / "missing/dst");
  ASSERT_FALSE(moved);
  EXPECT_EQ(read_file(dir / "src"), "source");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

INSTANTIATE_TEST_SUITE_P(AllRoutes, RenameNoReplace,
                         ::testing::Values(ForcedFallback::None, ForcedFallback::NoExclusiveRename,
                                           ForcedFallback::NoExclusiveRenameNoLinks),
                         [](const auto& info) {
                           // Each name tells the route that remains: with the exclusive rename off
                           // it is the hard link, and with links off too the placeholder. Test
                           // names must be unique within the suite.
                           switch (info.param) {
                             case ForcedFallback::None:
                               return "ExclusiveRename";
                             case ForcedFallback::NoExclusiveRename:
                               return "HardLink";
                             default:
                               return "Placeholder";
                           }
                         });

TEST(RenameNoReplaceInput, BadPathsAreInvalidInput) {
  TempDir dir;
  write_file(dir / "a", "A");
  // Length 8 carries the path past its NUL; cut there, it would name /tmp/x and the move could
  // really be tried.
  const auto nul = rename_no_replace(dir / "a", fs::path(std::string("/tmp/x\0y", 8)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind, FsError::Kind::InvalidInput);
  const auto latin1 = rename_no_replace(dir / "a", dir / "caf\xe9");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().kind, FsError::Kind::InvalidInput);
  EXPECT_EQ(read_file(dir / "a"), "A");
  const auto missing = rename_no_replace(dir / "nope", dir / "b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, FsError::Kind::NotFound);
}

TEST(RemovePath, FilesTreesLinksAndMissing) {
  TempDir dir;
  // Removing what is not there counts as success.
  EXPECT_TRUE(remove_path(dir / "missing"));
  fs::create_directories(dir / "tree/a/b");
  write_file(dir / "tree/a/b/f", "x");
  fs::create_directories(dir / "target");
  write_file(dir / "target/keep", "k");
  // This link leads out of the tree, so a removal that followed links would delete target/keep as
  // well.
  fs::create_directory_symlink(dir / "target", dir / "tree/link");
  EXPECT_TRUE(remove_path(dir / "tree"));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(read_file(dir / "target/keep"), "k");  // not followed
  fs::create_directory_symlink(dir / "target", dir / "link2");
  EXPECT_TRUE(remove_path(dir / "link2"));
  EXPECT_TRUE(fs::exists(dir / "target/keep"));
}

TEST(FolderSafeToWalk, OnlyRealFoldersAtTheirOwnPlace) {
  TempDir dir;
  fs::create_directory(dir / "real");
  write_file(dir / "file", "x");
  fs::create_directory_symlink(dir / "real", dir / "link");
  fs::create_directory_symlink(dir / "real", dir / "via");
  // A missing folder passes, since there is nothing to walk. real/.. ends at a different folder
  // than real, and via/. makes the system follow the link, so a look at the last component alone
  // would find a real folder there.
  struct Case {
    fs::path path;
    bool safe;
  } cases[] = {
      {dir / "real", true},  {dir / "missing", true},  {dir / "file", false},
      {dir / "link", false}, {dir / "real/..", false}, {dir / "via/.", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_safe_to_walk(c.path), c.safe) << c.path;
}

TEST(DirectorySize, CountsAllocatedBlocksAndSkipsLinks) {
  TempDir dir;
  fs::create_directories(dir / "cache/a/b");
  write_file(dir / "cache/one", std::string(10000, 'x'));
  write_file(dir / "cache/a/b/two", "y");
  {
    // A sparse file: 64 MiB long, almost nothing allocated.
    std::FILE* f = std::fopen((dir / "cache/sparse").c_str(), "w");
    // Seeking past the end and writing one byte leaves a hole: the length becomes 67108865 bytes
    // with few blocks behind it.
    std::fseek(f, 64 << 20, SEEK_SET);
    std::fputc('z', f);
    std::fclose(f);
  }
  // This link points back at its own ancestor, so a walk that followed it would enter cache again
  // and count files twice.
  fs::create_directory_symlink(dir / "cache", dir / "cache/a/loop");
  fs::create_symlink(dir / "cache/one", dir / "cache/alias");

  std::uint64_t expected = 0;
  for (const char* f : {"cache/one", "cache/a/b/two", "cache/sparse"}) {
    struct stat st {};
    ::stat((dir / f).c_str(), &st);
    // Linux counts st_blocks in units of 512 bytes, whatever the block size of the file system.
    expected += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  const auto size = directory_size(dir / "cache");
  EXPECT_EQ(size.files, 3u);
  EXPECT_EQ(size.bytes, expected);
  // A sum of file lengths would pass 64 MiB and fail here.
  EXPECT_LT(size.bytes, 1u << 20);

  EXPECT_EQ(directory_size(dir / "missing"), DirectorySize{});
  // A starting path that is itself a link, or a regular file, gives zero just like a missing one.
  EXPECT_EQ(directory_size(dir / "cache/a/loop"), DirectorySize{});
  EXPECT_EQ(directory_size(dir / "cache/one"), DirectorySize{});
}

TEST(SyncDurably, SyncsRegularFilesAndReportsBadDescriptors) {
  TempDir dir;
  write_file(dir / "f", "data");
  const int fd = ::open((dir / "f").c_str(), O_RDONLY);
  EXPECT_TRUE(sync_file_durably(fd));
  ::close(fd);
  // No open file has the descriptor -1, so this failure is certain and its message can be checked.
  const auto bad = sync_file_durably(-1);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("diske yazma garantisi"), std::string::npos);
  sync_path_durably(dir / "missing");  // best effort, no failure
}

}  // namespace
}  // namespace corvak
