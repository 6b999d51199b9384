#include "surec/programs.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
  const std::string line = "uygulama paketi eksik: corvak-atlas-yok program klasöründe yok — Corvak yeniden kurulmalı";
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

TEST(LowPriority, NiceInFrontAndFfmpegBaseArgumentsRightAfterThePath) {
  for (bool pressure : {false, true}) {
    EXPECT_EQ(low_priority_command("/opt/corvak-atlas", pressure),
              (Command{"/usr/bin/nice", {"-n", "10", "/opt/corvak-atlas"}}));
    EXPECT_EQ(ffmpeg_command_for("/usr/bin/ffmpeg", pressure),
              (Command{"/usr/bin/nice", {"-n", "10", "/usr/bin/ffmpeg", "-threads", "1", "-filter_threads", "1"}}));
  }
}

}  // namespace
}  // namespace corvak
