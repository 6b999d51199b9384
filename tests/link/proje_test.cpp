// Writing the project files: safe names, free file names, the failures, the
// shorts split and the shot-list count.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "link/proje.h"
#include "link_samples.h"
#include "support/temp_dir.h"

namespace corvak::link {
namespace {

namespace fs = std::filesystem;

// Each refused character becomes one "-", also where it takes two bytes, as U+0085 does. Blanks,
// one run of dots and blanks again come off the front, so ". .hidden" keeps its second dot. A name
// with nothing left becomes "Corvak".
TEST(SafeProjectName, ReplacesSeparatorsAndControlsAndTrims) {
  // The limit is 80 characters, not bytes: "Ç" with 79 letters fits. Trailing dots are dropped
  // after the cut too: 79 letters and ". b" are cut to 79 letters and a dot, then lose the dot. In
  // two inputs the literal is split so that the letter after a hex escape is not read as part of
  // it.
  const struct {
    std::string in, want;
  } cases[] = {
      {"Trip/Day:1", "Trip-Day-1"},
      {"a\\b\tc\x7f"
       "d\xC2\x85"
       "e",
       "a-b-c-d-e"},
      {"...", "Corvak"},
      {"  . .hidden  ", ".hidden"},
      {" ..x ", "x"},
      {"", "Corvak"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {std::string(90, 'a').replace(0, 0, "Ç"), "Ç" + std::string(79, 'a')},
      // What exFAT, FAT and Windows refuse in a name, and the trailing dots
      // and blanks they drop.
      {"Tek <1> & \"bir\"", "Tek -1- & -bir-"},
      {"Day?1", "Day-1"},
      {"a*b|c", "a-b-c"},
      {"Final. .\u00a0", "Final"},
      {std::string(79, 'a') + ". b", std::string(79, 'a')},
      // Device names Windows reserves, in any case and with any extension,
      // get "_" after the stem; the 80-character cut still holds.
      {"CON", "CON_"},
      {"nul.x", "nul_.x"},
      {"Com1", "Com1_"},
      {"LPT3.final", "LPT3_.final"},
      {" aux .. ", "aux_"},
      {"COM10", "COM10"},
      {"Console", "Console"},
      {"PRN." + std::string(76, 'b'), "PRN_." + std::string(75, 'b')},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_project_name(c.in), c.want) << c.in;
}

// The error repeats the word as it was given.
TEST(ProjectFormat, ExactLowerCaseWordsOnly) {
  EXPECT_EQ(project_format("fcpxml"), ProjectFormat::Fcpxml);
  EXPECT_EQ(project_format("xmeml"), ProjectFormat::Xmeml);
  EXPECT_EQ(project_format("resolve"), ProjectFormat::Resolve);
  EXPECT_EQ(project_format("FCPXML").error(), "bilinmeyen biçim: FCPXML");
}

// Clips and project files share one temporary folder, and each clip has a real file there.
class ProjectFilesTest : public ::testing::Test {
 protected:
  // Makes one clip per entry, with ids counting from 1; the shot lists below refer to those ids.
  LinkSelection selection(std::vector<bool> portrait) {
    LinkSelection s;
    s.name = "Trip";
    for (std::size_t i = 0; i < portrait.size(); ++i) {
      LinkClip c = testing::sample_clip(static_cast<std::int64_t>(i + 1), 25, 1000);
      c.path = (dir_.path() / ("C" + std::to_string(i + 1) + ".mov")).string();
      std::ofstream(c.path) << "video";
      c.portrait = portrait[i];
      s.clips.push_back(c);
    }
    return s;
  }
  corvak::testing::TempDir dir_;
};

// Three writes of one project into one folder, each of which must find a name of its own.
TEST_F(ProjectFilesTest, WritesUnderAFreeNameAndCounts) {
  auto s = selection({false, false});
  s.clips[0].ranges = {{std::nullopt, std::nullopt, 0, 500},
                       {std::nullopt, std::nullopt, 600, 900}};
  s.skipped = {7};
  // "both" and "half" give sequences and "none" has no known clip, so with the "All" sequence
  // dizgi is 3. liste_eksik is 1 although two lists name unknown ids. The two ranges above make
  // sahne 2, and the one skipped id makes atlanan 1.
  s.shot_lists = {{"both", {1, 2}}, {"half", {1, 9}}, {"none", {8}}};
  auto first = write_project_files(s, dir_.path(), ProjectFormat::Fcpxml, testing::kEnglish);
  ASSERT_TRUE(first);
  EXPECT_EQ(to_json(*first).dump(),
            R"({"yol":")" + (dir_.path() / "Trip.fcpxml").string() +
                R"(","klip":2,"sahne":2,"dizgi":3,"atlanan":1,"liste_eksik":1,"kisalar":null})");
  // The extension differs, so plain "Trip" is still free.
  auto second = write_project_files(s, dir_.path(), ProjectFormat::Xmeml, testing::kEnglish);
  ASSERT_TRUE(second);
  EXPECT_EQ(fs::path(second->yol).filename(), "Trip.xml");
  // This format also writes .fcpxml, whose plain name is taken. The sheet is named after the
  // project file as finally written, "Trip 2", so the pair stays recognisable.
  auto third = write_project_files(s, dir_.path(), ProjectFormat::Resolve, testing::kEnglish);
  ASSERT_TRUE(third);
  EXPECT_EQ(fs::path(third->yol).filename(), "Trip 2.fcpxml");
  EXPECT_TRUE(fs::exists(dir_.path() / "Trip 2 — Resolve.csv"));
}

TEST_F(ProjectFilesTest, FailuresLeaveNothingBehind) {
  LinkSelection empty;
  empty.name = "E";
  auto none = write_project_files(empty, dir_.path(), ProjectFormat::Fcpxml, testing::kEnglish);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, LinkFailure::Kind::NoClips);
  EXPECT_EQ(report_link_failure(none.error()), R"(corvak:error:{"key":"error.link.no_copies"})");
  const fs::path locked = dir_.path() / "locked";
  fs::create_directory(locked);
  ::chmod(locked.c_str(), 0500);
  // The folder is read-only at this point, so no file can be created in it. Its mode is restored
  // before the checks, since a failed ASSERT returns at once and would leave the folder locked for
  // the clean-up.
  auto refused =
      write_project_files(selection({false}), locked, ProjectFormat::Fcpxml, testing::kEnglish);
  ::chmod(locked.c_str(), 0700);
  // Root may write despite the mode bits, so the refusal cannot be expected there.
  if (::geteuid() != 0) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, LinkFailure::Kind::Write);
    EXPECT_TRUE(fs::is_empty(locked));
  }
  // The detail "disk full" does not appear in the text the page gets.
  EXPECT_EQ(report_link_failure({LinkFailure::Kind::Write, "disk full"}),
            R"(corvak:error:{"key":"error.link.write"})");
}

TEST_F(ProjectFilesTest, ShortsOnlyForAMixOfVerticalAndOtherClips) {
  // With one kind alone there is nothing to split: kisalar stays empty and both clips are in the
  // main project.
  for (const auto& mix : {std::vector<bool>{true, true}, std::vector<bool>{false, false}}) {
    auto result = write_link_project(selection(mix), dir_.path(), ProjectFormat::Fcpxml,
                                     testing::kEnglish, std::string("{project} shorts"));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->kisalar);
    EXPECT_EQ(result->klip, 2);
  }
  // A real mix this time, but without a name template no second project is made.
  auto no_template = write_link_project(selection({true, false}), dir_.path(),
                                        ProjectFormat::Fcpxml, testing::kEnglish, std::nullopt);
  ASSERT_TRUE(no_template);
  EXPECT_FALSE(no_template->kisalar);
  EXPECT_FALSE(fs::exists(dir_.path() / "Trip shorts"));
}

}  // namespace
}  // namespace corvak::link
