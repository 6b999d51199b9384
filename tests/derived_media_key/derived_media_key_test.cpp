/*
 * Pins the exact key of one path with no file, an empty file and a file of 1000 bytes, since a
 * changed key would no longer match one made earlier.
 */
#include "derived_media_key/derived_media_key.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace corvak {
namespace {

// The key of the relative path "abc" depends on the file in the working folder.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  // The working folder belongs to the whole process, so it is put back for later tests.
  ~InFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

TEST(DerivedMediaKey, ThePathAloneThenItsSizeMakeTheKey) {
  testing::TempDir dir;
  // Declared after dir, so it is destroyed first and leaves the folder before dir goes.
  InFolder here(dir.path());
  EXPECT_EQ(derived_media_key::derived_media_key("abc"), "ef09e0f4895a251d");  // no such file
  testing::write_file(dir / "abc", "");
  EXPECT_EQ(derived_media_key::derived_media_key("abc"), "55f5729fabebe13f");
  testing::write_file(dir / "abc", std::string(1000, 'x'));
  EXPECT_EQ(derived_media_key::derived_media_key("abc"), "ff305eb164451b32");
  EXPECT_EQ(derived_media_key::derived_media_key("abc", std::nullopt), "ef09e0f4895a251d");
  // An explicit size stands in for the file's own: 0 gives the empty file's key although 1000
  // bytes are there.
  EXPECT_EQ(derived_media_key::derived_media_key("abc", 0), "55f5729fabebe13f");
}

}  // namespace
}  // namespace corvak
