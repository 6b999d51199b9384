#include "surec/programs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <utility>

#include <sys/stat.h>

#include "../support/fake_helpers.h"
#include "../support/temp_home.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;

TEST(HelperReportId, NamesKnownProgramsAndNothingElse) {
  const std::pair<const char*, const char*> rows[] = {
      {"/opt/x/ffmpeg-aarch64-apple-darwin", "ffmpeg"},
      {"ffmpeg-x86_64-unknown-linux-gnu", "ffmpeg"},
      {"ffmpeg-aarch64-apple-darwin-aarch64-apple-darwin", "ffmpeg"},
      {"/usr/bin/ffprobe", "ffprobe"},
      {"corvak-eslik-kapi", "corvak_eslik_kapi"},
      {"/build/bin/corvak-embedder", "corvak_embedder"},
      {"whisper-cli", "whisper_cli"},
      {"corvak_ocr", "corvak_ocr"},  // an id maps to itself
      {"/usr/bin/taskpolicy", "diger"},
      {"/usr/bin/nice", "diger"},
      {"-c", "diger"},
      {"", "diger"},
      {"-aarch64-apple-darwin", "diger"},
      {"/usr/bin/", "diger"},
      {"corvak-bilinmeyen", "diger"},
  };
  for (const auto& [input, id] : rows) EXPECT_EQ(helper_report_id(input), id) << input;
}

class HelperSearch : public testing::HomeTest {};

TEST_F(HelperSearch, ExecutableFolderFirstThenSystemFolders) {
  auto regular = [](const fs::path& p) { return fs::is_regular_file(p); };
  const fs::path exe = root() / "bin";
  fs::create_directories(exe / "ls");  // a folder of that name is skipped
  EXPECT_EQ(helper_search_paths("ls", exe, regular), "/usr/bin/ls");
  write_file("bin/sh", "#!/bin/sh\n", true);
  EXPECT_EQ(helper_search_paths("sh", exe, regular), (exe / "sh").string());
  // Found nowhere: the name inside the executable folder, else under "/".
  EXPECT_EQ(helper_search_paths("corvak-yok", exe, regular), (exe / "corvak-yok").string());
  EXPECT_EQ(helper_search_paths("corvak-yok", std::nullopt, regular), "/corvak-yok");
}

TEST_F(HelperSearch, MissingExpectedProgramIsLoggedOncePerRun) {
  programs_detail::clear_helper_path_cache();
  const std::string first = resolve_helper_program("corvak-atlas-yok");
  EXPECT_EQ(resolve_helper_program("corvak-atlas-yok"), first);
  ASSERT_TRUE(executable_folder().has_value());
  EXPECT_EQ(first, (*executable_folder() / "corvak-atlas-yok").string());
  const std::string line =
      "uygulama paketi eksik: corvak-atlas-yok program klasöründe yok — Corvak yeniden kurulmalı";
  EXPECT_EQ(count_of(log_text(), line), 1u);
  EXPECT_EQ(count_of(log_text(), "[hata]"), 1u) << log_text();

  // A name that is no expected program is not reported.
  resolve_helper_program("baska-bir-arac-yok");
  EXPECT_EQ(count_of(log_text(), "baska-bir-arac-yok"), 0u);
}

TEST_F(HelperSearch, ResolvedPathIsKeptEvenWhenTheProgramAppearsLater) {
  // The cache is the only look at the disk per name: a program placed after
  // the first lookup is not seen, so the lookup cost stays once per name.
  programs_detail::clear_helper_path_cache();
  auto exe = executable_folder();
  ASSERT_TRUE(exe.has_value());
  const std::string name = "corvak-gec-gelen-" + std::to_string(::getpid());
  const std::string first = resolve_helper_program(name);
  std::ofstream(*exe / name) << "x";
  EXPECT_EQ(resolve_helper_program(name), first);
  EXPECT_EQ(locate_helper_program(name), (*exe / name).string());
  fs::remove(*exe / name);
}

class ProgramCheck : public testing::HomeTest {
 protected:
  // An ffmpeg of the test's own that notes each run and exits with `code`.
  fs::path program(int code) const {
    return helpers_.program("ffmpeg", "echo run >> '" + (root() / "runs").string() + "'\nexit " +
                                          std::to_string(code) + "\n");
  }
  std::size_t runs() const { return count_of(testing::read_file(root() / "runs"), "run"); }
  // Does `change` to the file until its change time moves (file times move
  // in clock ticks), as any later change to a program would.
  static void change_visibly(const fs::path& file, const std::function<void()>& change) {
    const auto ctime = [&] {
      struct stat st {};
      ::stat(file.c_str(), &st);
      return std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    };
    const auto before = ctime();
    do change();
    while (ctime() == before);
  }
  bool check(const fs::path& ffmpeg,
             std::chrono::nanoseconds settled = std::chrono::nanoseconds{0}) const {
    return program_answers_version(ffmpeg_command_for(ffmpeg.string(), false), ffmpeg.string(),
                                   settled);
  }
  testing::FakeHelpers helpers_{root() / "helpers"};
};

TEST_F(ProgramCheck, AYesIsKeptWhileTheSameFileStandsUnchanged) {
  const fs::path ffmpeg = program(0);
  EXPECT_TRUE(check(ffmpeg));
  EXPECT_TRUE(check(ffmpeg));
  EXPECT_EQ(runs(), 1u);

  // Rewritten in place with a body of the same size: asked again.
  change_visibly(ffmpeg, [&] { program(1); });
  EXPECT_FALSE(check(ffmpeg));
  EXPECT_FALSE(check(ffmpeg)) << "a no is never kept";
  EXPECT_EQ(runs(), 3u);
  change_visibly(ffmpeg, [&] { program(0); });
  EXPECT_TRUE(check(ffmpeg));
  EXPECT_EQ(runs(), 4u);

  // No longer runnable, then runnable again: the mode and change time moved.
  ::chmod(ffmpeg.c_str(), 0644);
  EXPECT_FALSE(check(ffmpeg));
  change_visibly(ffmpeg, [&] {
    ::chmod(ffmpeg.c_str(), 0644);
    ::chmod(ffmpeg.c_str(), 0755);
  });
  EXPECT_TRUE(check(ffmpeg));
  EXPECT_EQ(runs(), 5u);

  // Replaced by another file, and a different command on the same file.
  fs::remove(ffmpeg);
  program(0);
  EXPECT_TRUE(check(ffmpeg));
  EXPECT_TRUE(program_answers_version(low_priority_command(ffmpeg.string(), false), ffmpeg.string(),
                                      std::chrono::nanoseconds{0}));
  EXPECT_EQ(runs(), 7u);

  programs_detail::clear_helper_path_cache();
  EXPECT_TRUE(check(ffmpeg));
  EXPECT_EQ(runs(), 8u);
}

TEST_F(ProgramCheck, AProgramChangedJustBeforeItsCheckIsAskedEveryTime) {
  const fs::path ffmpeg = program(0);
  EXPECT_TRUE(check(ffmpeg, kSettledProgramAge));
  EXPECT_TRUE(check(ffmpeg, kSettledProgramAge));
  EXPECT_EQ(runs(), 2u);
}

TEST(LowPriority, NiceInFrontAndFfmpegBaseArgumentsRightAfterThePath) {
  EXPECT_EQ(low_priority_command("/opt/corvak-atlas", false),
            (Command{"/usr/bin/nice", {"-n", "10", "/opt/corvak-atlas"}}));
  EXPECT_EQ(ffmpeg_command_for("/usr/bin/ffmpeg", false),
            (Command{"/usr/bin/nice",
                     {"-n", "10", "/usr/bin/ffmpeg", "-threads", "1", "-filter_threads", "1"}}));
  // under pressure the idle classes come in front, where the system allows them
  const Command pressed =
      idle_priority_available()
          ? Command{"/usr/bin/chrt",
                    {"--idle", "0", "/usr/bin/ionice", "-c", "3", "/usr/bin/ffmpeg", "-threads",
                     "1", "-filter_threads", "1"}}
          : Command{"/usr/bin/nice",
                    {"-n", "10", "/usr/bin/ffmpeg", "-threads", "1", "-filter_threads", "1"}};
  EXPECT_EQ(ffmpeg_command_for("/usr/bin/ffmpeg", true), pressed);
}

}  // namespace
}  // namespace corvak
