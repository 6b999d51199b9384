// The commands' file dialogs without a window: the switch's successive
// answers, a folder answer keeping the offered name, and cancelling.
#include "app/file_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace corvak::lib {
using namespace corvak::app;
namespace {

using Paths = std::vector<std::string>;
using Answer = std::expected<std::optional<std::string>, std::string>;
// Cancelling is a successful answer with no path in it, distinct from the error side of the
// expected.
const Answer kCancelled = std::optional<std::string>{};
Answer chosen(const std::string& path) { return std::optional<std::string>(path); }

// Semicolons part the dialogs and colons the paths within one. An empty entry keeps its place: in
// "/b:/c;;/d" the gap is entry 2, so "/d" stays entry 3.
TEST(TestDialogEntries, SuccessiveDialogsTakeSuccessiveEntries) {
  EXPECT_EQ(app::test_dialog_entry("/a.srt;/b:/c;;/d", 0), Paths{"/a.srt"});
  EXPECT_EQ(app::test_dialog_entry("/a.srt;/b:/c;;/d", 1), (Paths{"/b", "/c"}));
  EXPECT_TRUE(app::test_dialog_entry("/a.srt;/b:/c;;/d", 2).empty());
  EXPECT_EQ(app::test_dialog_entry("/a.srt;/b:/c;;/d", 3), Paths{"/d"});
  EXPECT_TRUE(app::test_dialog_entry("/a.srt", 1).empty());
  EXPECT_TRUE(app::test_dialog_entry("", 0).empty());
}

TEST(SaveDialogs, AnswerFromTheSwitchOrCancel) {
  testing::TempDir folder;
  // The entries are an existing folder, a file path and, after the last semicolon, an empty one.
  // The folder gets the offered name appended, the file path replaces that name, and both the
  // empty entry and the end of the list cancel.
  app::SwitchFileDialogs dialogs(folder.path().string() + ";/x/chosen.txt;");
  EXPECT_EQ(dialogs.save_file("A001_C002.srt"), chosen((folder.path() / "A001_C002.srt").string()));
  EXPECT_EQ(dialogs.save_file("A001_C002.srt"), chosen("/x/chosen.txt"));
  EXPECT_EQ(dialogs.save_file("A001_C002.srt"), kCancelled);
  EXPECT_EQ(dialogs.save_file("A001_C002.srt"), kCancelled);
  EXPECT_EQ(app::SwitchFileDialogs(std::nullopt).save_file("a.txt"), kCancelled);

  app::install_file_dialogs(nullptr);
  EXPECT_EQ(app::save_file_dialog("a.txt"), kCancelled);
  app::install_file_dialogs(std::make_shared<app::SwitchFileDialogs>("/y/z.vtt"));
  EXPECT_EQ(app::save_file_dialog("a.vtt"), chosen("/y/z.vtt"));
  // The installed dialogs are shared by the whole process, so they are removed again for later
  // tests.
  app::install_file_dialogs(nullptr);
}

}  // namespace
}  // namespace corvak::lib
