// Statuses read together on several threads answer, path by path, what one
// read of each would: sizes, kinds, links followed or not, and the error of a
// path that cannot be read.
#include "disa_aktarma/source_stats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;

TEST(SourceStatsTest, StatusesReadTogetherMatchOneReadEach) {
  testing::TempDir dir;
  std::vector<std::string> paths;
  // Enough paths to be shared among threads, in an order unlike the folder's.
  for (int i = 2999; i >= 0; --i) {
    const fs::path p = dir.path() / ("f" + std::to_string(i));
    switch (i % 5) {
      case 0:
        break;  // never made
      case 1:
        fs::create_directory(p);
        break;
      case 2:
        ASSERT_EQ(::symlink((dir.path() / "f3").c_str(), p.c_str()), 0);
        break;
      default:
        std::ofstream(p) << std::string(static_cast<std::size_t>(i), 'x');
    }
    paths.push_back(p.string());
  }
  paths.push_back((dir.path() / "f3" / "below").string());  // a file is no folder
  std::vector<const std::string*> asked;
  for (const auto& p : paths) asked.push_back(&p);
  for (const bool follow : {true, false}) {
    const auto read = read_statuses(asked, follow);
    ASSERT_EQ(read.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      struct stat st {};
      const int rc = follow ? ::stat(paths[i].c_str(), &st) : ::lstat(paths[i].c_str(), &st);
      const int error = rc == 0 ? 0 : errno;
      ASSERT_EQ(read[i].st.has_value(), rc == 0) << paths[i];
      if (rc == 0) {
        EXPECT_EQ(read[i].st->st_ino, st.st_ino) << paths[i];
        EXPECT_EQ(read[i].st->st_mode, st.st_mode) << paths[i];
        EXPECT_EQ(read[i].st->st_size, st.st_size) << paths[i];
      } else {
        EXPECT_EQ(read[i].error, error) << paths[i];
      }
    }
  }
  EXPECT_TRUE(read_statuses({}, true).empty());

  // Read ahead, the cache answers as a lone read does, and a path asked
  // twice is read once.
  SourceStats stats;
  std::vector<const std::string*> twice = asked;
  twice.push_back(&paths[7]);
  stats.read_ahead(twice);
  for (const auto& p : paths) {
    struct stat st {};
    const bool readable = ::stat(p.c_str(), &st) == 0;
    ASSERT_EQ(stats.followed(p).has_value(), readable) << p;
    if (readable) EXPECT_EQ(stats.followed(p)->st_ino, st.st_ino) << p;
  }
}

}  // namespace
}  // namespace corvak::disa_aktarma
