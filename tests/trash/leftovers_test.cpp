// Leftovers after export on real folders, moved into a private trash.
#include "trash/leftovers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/volume_call.h"
#include "runtime/log.h"
#include "support/temp_dir.h"

namespace corvak::trash {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the text is flushed and the file closed before the function
// returns. A missing parent folder goes unreported, so make it first.
void touch(const fs::path& p, const std::string& text = "x") { std::ofstream(p) << text; }

// Points the data and state folders at a temporary directory, so that the trash and the log of a
// test stay inside it. dir_ has to be declared before data_ and state_, whose initialisers read
// its path; flag_ is the busy flag that leftover_trash takes.
class LeftoversTest : public ::testing::Test {
 protected:
  fs::path folder(const std::string& name) {
    const fs::path p = dir_.path() / name;
    fs::create_directories(p);
    return p;
  }
  std::string log() { return corvak::testing::read_file(log_file_path()); }
  corvak::testing::TempDir dir_;
  corvak::testing::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
  corvak::testing::ScopedEnv state_{"XDG_STATE_HOME", (dir_.path() / "state").string()};
  std::atomic<bool> flag_{false};
};

TEST_F(LeftoversTest, ClutterAndEffectiveEmptiness) {
  // Names must match exactly, with case and spaces counting, while the ._ prefix suffices even
  // with nothing after it.
  for (const char* name : {".DS_Store", ".localized", ".fseventsd", ".Spotlight-V100", "._x", "._"})
    EXPECT_TRUE(is_system_clutter_name(name)) << name;
  for (const char* name : {"_", ".", ".ds_store", "x.DS_Store", "", " .DS_Store", ".DS_Store "})
    EXPECT_FALSE(is_system_clutter_name(name)) << '"' << name << '"';

  const fs::path clutter = folder("clutter");
  touch(clutter / ".DS_Store");
  touch(clutter / "._A001.MOV");
  const fs::path with_sub = folder("sub");
  fs::create_directory(with_sub / "empty");
  const fs::path spotlight = folder("spot");
  fs::create_directory(spotlight / ".Spotlight-V100");
  const fs::path with_file = folder("file");
  touch(with_file / "A001.MOV");
  // Clutter files do not stop a folder from being empty, but a subfolder does, even an empty one
  // or one whose own name is clutter like .Spotlight-V100. A missing path is not empty either.
  struct Case {
    fs::path path;
    bool empty;
  };
  for (const auto& [path, empty] : std::vector<Case>{{clutter, true},
                                                     {folder("bare"), true},
                                                     {with_sub, false},
                                                     {spotlight, false},
                                                     {with_file, false},
                                                     {dir_.path() / "missing", false}})
    EXPECT_EQ(dir_is_effectively_empty(path), empty) << path;
}

TEST_F(LeftoversTest, ScanListsWhatWasNotDeliveredExactly) {
  const fs::path src = folder("kart");
  touch(src / "A.MOV", "12345");
  touch(src / "B.MOV");
  touch(src / "C.MOV");
  touch(src / ".DS_Store");
  fs::create_directory(src / "sub");
  const std::string a = (src / "A.MOV").string();
  const auto rows =
      leftover_scan(src.string(), {a, (src / "B.MOV").string() + "/", (src / "c.mov").string()});
  std::vector<std::string> listed;
  for (const auto& r : rows) listed.push_back(r.ad);
  std::ranges::sort(listed);
  EXPECT_EQ(listed, (std::vector<std::string>{"B.MOV", "C.MOV"}))
      << "a trailing slash or other case excludes nothing; no folder row while files remain";

  touch(src / "big.MOV", "123456789");
  const auto again = leftover_scan(src.string(), {});
  const auto big = std::ranges::find(again, std::string("big.MOV"), &LeftoverRow::ad);
  ASSERT_NE(big, again.end());
  EXPECT_EQ(
      nlohmann::ordered_json(*big).dump(),
      R"({"yol":")" + (src / "big.MOV").string() +
          R"(","ad":"big.MOV","tur":"kalan_dosya","bayt":9,"sebep":"aktarilmadi","isaretli":false})");

  const fs::path emptied = folder("bos");
  touch(emptied / "._x");
  // With nothing but clutter inside, the folder itself becomes the one row; it has bayt 0 despite
  // the byte in ._x, and isaretli is true where a file row has false.
  const auto only = leftover_scan(emptied.string(), {});
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(
      nlohmann::ordered_json(only[0]).dump(),
      R"({"yol":")" + emptied.string() +
          R"(","ad":"bos","tur":"bos_klasor","bayt":0,"sebep":"bos_klasor","isaretli":true})");
  // Of the three, src still holds files and nope does not exist, so one remains.
  EXPECT_EQ(
      leftover_emptied({emptied.string(), src.string(), (dir_.path() / "nope").string()}).size(),
      1u);
}

TEST_F(LeftoversTest, TrashMovesOnlyWhatAScanOfferedAndStillQualifies) {
  const fs::path src = folder("kaynak");
  touch(src / "kalan.MOV");
  touch(src / "silinen.MOV");
  const fs::path emptied = folder("bos");
  touch(emptied / ".DS_Store");
  const fs::path refilled = folder("dolan");
  // The results are dropped because the calls matter for their side effect: leftover_trash accepts
  // only paths that a scan has offered. The folders are changed afterwards, so the offers are
  // stale by the time of the move.
  leftover_scan(src.string(), {});
  leftover_emptied({emptied.string(), refilled.string()});
  fs::remove(src / "silinen.MOV");
  touch(refilled / "yeni.MOV");
  const fs::path never = dir_.path() / "hic.MOV";
  touch(never);

  {
    // A flag that is already set means another change is running; the call must refuse without
    // clearing a flag it did not take.
    std::atomic<bool> busy{true};
    auto refused = leftover_trash(busy, {(src / "kalan.MOV").string()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), R"(corvak:error:{"key":"error.backend.busy_mutation"})");
    EXPECT_TRUE(busy.load()) << "the other holder keeps its flag";
  }
  // Five paths end three ways: kalan.MOV and bos are moved, the refilled folder and the never
  // offered file fail, and silinen.MOV, already gone, counts as neither.
  auto done = leftover_trash(flag_, {(src / "kalan.MOV").string(), (src / "silinen.MOV").string(),
                                     emptied.string(), refilled.string(), never.string()});
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(flag_.load());
  EXPECT_EQ(done->moved, 2);
  EXPECT_EQ(done->failed, (std::vector<std::string>{refilled.string(), never.string()}));
  EXPECT_FALSE(fs::exists(src / "kalan.MOV"));
  EXPECT_FALSE(fs::exists(emptied));
  EXPECT_TRUE(fs::exists(dir_.path() / "data" / "Trash" / "files" / "kalan.MOV"));
  EXPECT_TRUE(fs::exists(refilled / "yeni.MOV"));
  EXPECT_TRUE(fs::exists(never));
  const std::string text = log();
  EXPECT_NE(text.find("artık çöpe taşınmadı: taramada yok ya da artık boş değil ("),
            std::string::npos);
  EXPECT_NE(text.find("2 artık çöp kutusuna taşındı, 2 başarısız"), std::string::npos) << text;
}

// A volume with a call of ours still stuck in the kernel is not asked again:
// the move ends there, naming it, and touches nothing; once the call came
// back the same move goes through.
TEST_F(LeftoversTest, AVolumeWithACallLeftIsNotAskedAgain) {
  const fs::path src = folder("kaynak");
  touch(src / "a.MOV");
  touch(src / "b.MOV");
  leftover_scan(src.string(), {});
  const std::vector<std::string> paths = {(src / "a.MOV").string(), (src / "b.MOV").string()};
  const fs::path volume = volume_of_call(src);
  hold_silent(volume);
  auto held = leftover_trash(flag_, paths);
  // Released before the first assertion, since a failing ASSERT returns from the test and would
  // leave the volume marked for the tests after it.
  release_silent(volume);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->not_answering, volume);
  EXPECT_EQ(held->moved, 0);
  EXPECT_TRUE(held->failed.empty());
  EXPECT_TRUE(fs::exists(src / "a.MOV"));
  EXPECT_TRUE(fs::exists(src / "b.MOV"));
  // The early end has to free the flag too, or the next call would be refused as busy.
  EXPECT_FALSE(flag_.load());

  // No new scan is needed: the offers outlive the interrupted move.
  auto done = leftover_trash(flag_, paths);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->not_answering.empty());
  EXPECT_EQ(done->moved, 2);
}

}  // namespace
}  // namespace corvak::trash
