/*
 * Tests the pass that gives cover pictures a small JPEG companion named .kart.jpg. The folder
 * tests draw pictures with ImageMagick into a temporary folder, run make_card_covers on it and
 * judge by the count returned, the names in the folder and the file identities.
 * install_card_cover, the step that puts a new cover in place, is also called directly, with the
 * expected identity of the file it may replace.
 */
#include "onbellek/card_covers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/child_process.h"
#include "support/temp_dir.h"
#include "surec/limited_run.h"

namespace corvak::onbellek {
namespace {

namespace fs = std::filesystem;

TEST(CardCoverPath, OnlyCoverPicturesHaveACardCover) {
  // Covers and half-made covers yield no path, or each pass would make covers of covers. Endings
  // are matched in lower case only, a name that is not valid UTF-8 has no cover, and just the last
  // ending is replaced: a.b.jpg gives a.b.kart.jpg.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/t/A1.jpg", "/t/A1.kart.jpg"},
      {"/t/A1.heic", "/t/A1.kart.jpg"},
      {"/t/X.kart.jpg", ""},
      {"/t/X.kart.yarim.jpg", ""},
      {"/t/X.JPG", ""},
      {"/t/X.HEIC", ""},
      {"/t/X.png", ""},
      {"/t/\xff\xfe.jpg", ""},
      {"/t/a.b.jpg", "/t/a.b.kart.jpg"}};
  for (const auto& [source, cover] : cases) {
    const auto got = card_cover_path(source);
    EXPECT_EQ(got ? got->string() : "", cover) << source;
  }
}

class CardCovers : public ::testing::Test {
 protected:
  // A plain picture of the given size, drawn by the same program the pass uses.
  void picture(const std::string& name, int w, int h) {
    // The prefix fixes the format that is written, whatever the file name suggests.
    const std::string coder = name.ends_with(".heic") ? "heic:" : "jpeg:";
    const auto made =
        run_tool_capture("deneme resmi",
                         Command{"/usr/bin/convert",
                                 {"-size", std::to_string(w) + "x" + std::to_string(h),
                                  "gradient:red-blue", coder + (dir_ / name).string()}},
                         60);
    ASSERT_TRUE(made && made->success) << name << (made ? made->err : "");
  }
  std::string size_of(const fs::path& picture) {
    const auto read = run_tool_capture(
        "boyut", Command{"/usr/bin/identify", {"-format", "%m %wx%h", picture.string()}}, 60);
    // A failed read gives a question mark, which matches no expected size, so the caller's
    // comparison fails.
    return read && read->success ? read->out : "?";
  }
  void set_mtime(const fs::path& path, std::int64_t seconds) {
    // Access and modification time both; the flag below sets a link's own times rather than its
    // target's.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  std::set<std::string> entries() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
  // Must stay ahead of dir_, whose initializer reads it.
  testing::TempDir tmp_;
  fs::path dir_ = tmp_.path();
};

TEST_F(CardCovers, APassMakesSmallCoversOnceAndLeavesNothingElseBehind) {
  picture("big.jpg", 1200, 600);
  picture("small.heic", 300, 200);
  picture("tall.jpg", 400, 1024);
  std::ofstream(dir_ / "broken.jpg") << "not a picture";
  std::ofstream(dir_ / "notes.txt") << "x";

  EXPECT_EQ(make_card_covers(dir_), 3u);
  // The longer side becomes 512 and the other follows: 1200x600 gives 512x256, 400x1024 gives
  // 200x512.
  EXPECT_EQ(size_of(dir_ / "big.kart.jpg"), "JPEG 512x256");
  EXPECT_EQ(size_of(dir_ / "small.kart.jpg"), "JPEG 300x200");  // never enlarged
  EXPECT_EQ(size_of(dir_ / "tall.kart.jpg"), "JPEG 200x512");
  const auto quality = run_tool_capture(
      "kalite", Command{"/usr/bin/identify", {"-format", "%Q", (dir_ / "big.kart.jpg").string()}},
      60);
  ASSERT_TRUE(quality && quality->success);
  EXPECT_EQ(quality->out, "80");
  // The broken picture gets no cover, and no working folder stays.
  EXPECT_EQ(entries(),
            (std::set<std::string>{"big.jpg", "big.kart.jpg", "small.heic", "small.kart.jpg",
                                   "tall.jpg", "tall.kart.jpg", "broken.jpg", "notes.txt"}));

  // The count alone could hide a silent rewrite, so the file's identity is compared as well.
  const auto before = regular_file_identity(dir_ / "big.kart.jpg");
  EXPECT_EQ(make_card_covers(dir_), 0u);
  EXPECT_EQ(regular_file_identity(dir_ / "big.kart.jpg"), before);
}

TEST_F(CardCovers, OldAndOutdatedCoversAreMadeAgain) {
  picture("a.jpg", 800, 400);
  ASSERT_EQ(make_card_covers(dir_), 1u);
  const fs::path cover = dir_ / "a.kart.jpg";
  struct Case {
    std::int64_t source, cover;
    bool remade;
  };
  // At the cut-off or before it a cover is stale; after it, only a newer source counts.
  for (const Case c :
       {Case{1'793'600'000, kCardCoverStaleUntil, true},
        Case{1'793'600'000, kCardCoverStaleUntil + 1, false},
        Case{1'800'000'100, 1'800'000'000, true}, Case{1'800'000'000, 1'800'000'000, false}}) {
    set_mtime(dir_ / "a.jpg", c.source);
    set_mtime(cover, c.cover);
    // Taken after the times are set, so a difference can come from the pass alone.
    const auto before = regular_file_identity(cover);
    EXPECT_EQ(make_card_covers(dir_), c.remade ? 1u : 0u) << c.source << " " << c.cover;
    EXPECT_EQ(regular_file_identity(cover) != before, c.remade);
    EXPECT_EQ(size_of(cover), "JPEG 512x256");
  }
}

TEST_F(CardCovers, ACoverThatIsNotTheExpectedFileIsNeverReplaced) {
  picture("linked.jpg", 800, 400);
  picture("shared.jpg", 800, 400);
  picture("other.jpg", 100, 100);
  // A link in the cover's place, and a cover with a second name elsewhere.
  fs::create_symlink(dir_ / "other.jpg", dir_ / "linked.kart.jpg");
  std::ofstream(dir_ / "shared.kart.jpg") << "old";
  // Far older than its source, so this cover is due for remaking; its second name is what holds
  // the pass back.
  set_mtime(dir_ / "shared.kart.jpg", 1'000'000'000);
  fs::create_hard_link(dir_ / "shared.kart.jpg", dir_ / "elsewhere");

  EXPECT_EQ(make_card_covers(dir_), 1u);  // other.jpg only
  EXPECT_TRUE(fs::is_symlink(dir_ / "linked.kart.jpg"));
  EXPECT_EQ(fs::file_size(dir_ / "shared.kart.jpg"), 3u);

  // Swapped between the look and the exchange: the new picture is not put in.
  const fs::path made = dir_ / "made.jpg";
  fs::copy_file(dir_ / "other.kart.jpg", made);
  auto expected = regular_file_identity(dir_ / "other.kart.jpg");
  ASSERT_TRUE(expected);
  // One byte off stands for a file that changed after it was examined. The refusal must leave the
  // cover in place and nothing moved aside as eski.kart.jpg.
  expected->size += 1;
  fs::create_directory(dir_ / "w");
  fs::rename(made, dir_ / "w" / "kart.yarim.jpg");
  EXPECT_FALSE(
      install_card_cover(dir_ / "w" / "kart.yarim.jpg", dir_ / "other.kart.jpg", expected));
  EXPECT_TRUE(fs::exists(dir_ / "other.kart.jpg"));
  EXPECT_FALSE(fs::exists(dir_ / "w" / "eski.kart.jpg"));
  // With no cover expected, an existing one is never overwritten either.
  EXPECT_FALSE(
      install_card_cover(dir_ / "w" / "kart.yarim.jpg", dir_ / "other.kart.jpg", std::nullopt));
}

// The reader is chosen by the name's ending, never by what the bytes look like.
TEST_F(CardCovers, APictureIsReadOnlyAsWhatItsNameSays) {
  // PNG data under a .jpg name: a reader that sniffed the bytes would accept it and make a cover,
  // while reading it as JPEG fails and the count stays 0.
  const auto drawn = run_tool_capture(
      "png resmi",
      Command{"/usr/bin/convert",
              {"-size", "64x64", "xc:red", "png:" + (dir_ / "disguised.jpg").string()}},
      60);
  ASSERT_TRUE(drawn && drawn->success);
  EXPECT_EQ(make_card_covers(dir_), 0u);
  EXPECT_EQ(entries(), std::set<std::string>{"disguised.jpg"});
}

TEST_F(CardCovers, AFailingToolLeavesNoCoverAndNoWorkingFolder) {
  picture("a.jpg", 800, 400);
  // One program starts and exits with an error, the other cannot be started; both end as a count
  // of 0 with the source picture untouched by name.
  EXPECT_EQ(make_card_covers(dir_, CardCoverTool{.program = "/bin/false"}), 0u);
  EXPECT_EQ(make_card_covers(dir_, CardCoverTool{.program = "/nonexistent/convert"}), 0u);
  EXPECT_EQ(entries(), std::set<std::string>{"a.jpg"});
}

}  // namespace
}  // namespace corvak::onbellek
