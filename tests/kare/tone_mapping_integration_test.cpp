// Tone mapping against Debian's ffmpeg: the capability tests, the chains
// they allow, and the LUT file in the data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kare/tone_mapping.h"
#include "support/temp_home.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace corvak::kare {
namespace {

namespace fs = std::filesystem;

class ToneMapping : public testing::HomeTest {};

// A newline at the end of the file adds no extra line to the count.
std::size_t line_count(const fs::path& file) {
  std::istringstream in(testing::read_file(file));
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

TEST_F(ToneMapping, DebianFfmpegOffersZscaleAndLut3dButNoVideoToolbox) {
  // VideoToolbox is a macOS framework, so a Linux ffmpeg cannot offer it.
  EXPECT_FALSE(videotoolbox_available());
  EXPECT_TRUE(zscale_tonemap_available());
  EXPECT_TRUE(lut3d_available());
}

TEST_F(ToneMapping, EachTransferGetsItsChainAroundTheBase) {
  const std::string base = "scale=960:-2";
  // The filter text is built from the path alone, so it can be asked for before the file exists.
  const std::string apple = *lut_filter_for(lut_file_path(LogProfile::AppleLog));
  const std::string slog = *lut_filter_for(lut_file_path(LogProfile::SLog3));
  // The HDR chain goes before the base and the LUT after it, so log clips are scaled first. Other
  // spellings, even with one trailing blank, get the base alone.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"smpte2084", std::string(kHdrChain) + "," + base},
      {"arib-std-b67", std::string(kHdrChain) + "," + base},
      {"apple-log", base + "," + apple},
      {"s-log3", base + "," + slog},
      {"S-Log3", base},
      {"s-log3 ", base},
      {"bt709", base},
      {std::nullopt, base}};
  for (const auto& [transfer, chain] : cases)
    EXPECT_EQ(tonemap_filter_for(base, transfer), chain) << transfer.value_or("none");
  // Written by the "s-log3" case above: 2 header lines and 33 * 33 * 33 = 35937 entries.
  EXPECT_EQ(line_count(lut_file_path(LogProfile::SLog3)), 35939u);
}

TEST_F(ToneMapping, AnExistingLutFileIsUsedAsItIs) {
  const fs::path lut = lut_file_path(LogProfile::SLog3);
  fs::create_directories(lut.parent_path());
  // A valid table of 2 * 2 * 2 = 8 entries, unlike the generated one, so an overwrite would show.
  const std::string edited =
      "TITLE \"edited\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
  testing::write_file(lut, edited);
  EXPECT_EQ(write_log_to_rec709_lut(LogProfile::SLog3), lut_filter_for(lut));
  EXPECT_EQ(testing::read_file(lut), edited);
}

TEST_F(ToneMapping, TwoFirstUsesAtOnceWriteTheFileOnce) {
  // The counter belongs to the process and other tests may have raised it, so only the difference
  // counts.
  const int before = tone_mapping_detail::lut_files_written();
  // Sized beforehand, so each thread writes its own element and needs no lock.
  std::vector<std::optional<std::string>> filters(2);
  {
    std::jthread a([&] { filters[0] = write_log_to_rec709_lut(LogProfile::SLog3SGamut3); });
    std::jthread b([&] { filters[1] = write_log_to_rec709_lut(LogProfile::SLog3SGamut3); });
  }
  // Both jthreads were joined at the end of the block, so the counter and the filters are settled.
  EXPECT_EQ(tone_mapping_detail::lut_files_written(), before + 1);
  ASSERT_TRUE(filters[0]);
  EXPECT_EQ(filters[0], filters[1]);
  const fs::path lut = lut_file_path(LogProfile::SLog3SGamut3);
  EXPECT_EQ(testing::read_file(lut), log_to_rec709_lut_text(LogProfile::SLog3SGamut3));
  // The table goes through a ".cube.tmp" file, which must not be left behind.
  EXPECT_FALSE(fs::exists(fs::path(lut).replace_extension("cube.tmp")));
}

TEST_F(ToneMapping, ADataFolderWithAColonStillGivesAWorkingFilter) {
  testing::ScopedEnv data("XDG_DATA_HOME", (root() / "da:ta").string());
  auto filter = write_log_to_rec709_lut(LogProfile::AppleLog);
  ASSERT_TRUE(filter);
  // A colon separates filter options in ffmpeg, so an unescaped one would end the path at "da".
  EXPECT_NE(filter->find("da\\:ta"), std::string::npos);
  Command run = ffmpeg_command();
  // One small grey frame into the null output is enough: ffmpeg has to parse the escaped path and
  // load the table before it can succeed.
  for (std::string a : {"-v", "error", "-f", "lavfi", "-i", "color=gray:s=16x16:d=0.1", "-vf",
                        filter->c_str(), "-frames:v", "1", "-f", "null", "-"})
    run.arg(a);
  auto ran = run_limited_command("test", run, 30);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->success) << ran->err;
}

}  // namespace
}  // namespace corvak::kare
