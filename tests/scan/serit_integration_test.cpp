// Filmstrips made by the real ffmpeg: a strip of a short test clip, and a
// clip that ffmpeg cannot decode at all.
#include <gtest/gtest.h>

#include <atomic>

#include "corvak_tool/picture.h"
#include "scan/serit.h"
#include "support/lavfi.h"
#include "support/temp_home.h"

namespace corvak::scan {
namespace {

namespace fs = std::filesystem;

// The two flags are the stop and quit signals that each build takes by reference; both stay false
// here, so a missing strip can only come from ffmpeg's own result.
class RealFilmstrip : public corvak::testing::HomeTest {
 protected:
  bool no_tiles_left(const fs::path& strip) const {
    for (int i = 0; i < kFilmstripTiles; ++i)
      if (fs::exists(filmstrip_tile(strip, i))) return false;
    return true;
  }
  std::atomic<bool> stop_{false}, closing_{false};
};

TEST_F(RealFilmstrip, ATestClipGivesTenTilesSideBySide) {
  const fs::path clip = root() / "pattern.mp4";
  ASSERT_TRUE(corvak::testing::make_lavfi_clip(clip, "testsrc2", 4));
  const fs::path folder = root() / "filmstrips";
  // The length of 4000 ms is handed in with the candidate and matches the four seconds of test
  // pattern made above.
  const auto got =
      make_clip_filmstrip({1, clip.string(), 4000, std::nullopt}, folder, stop_, closing_);
  const fs::path strip = filmstrip_file(folder, clip.string());
  ASSERT_EQ(got, (FilmstripResult{1, strip.string()}));
  const auto bytes = tools::read_file(strip.string());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(tools::sniff_picture_type(*bytes), tools::PictureType::jpeg);
  const auto picture = tools::decode_picture(*bytes);
  ASSERT_TRUE(picture) << picture.error();
  // Ten tiles of 720 by 540 joined side by side: 10 * 720 = 7200 columns, while the height stays
  // that of one tile.
  EXPECT_EQ(picture->cols, 7200);
  EXPECT_EQ(picture->rows, 540);
  EXPECT_TRUE(no_tiles_left(strip));
}

TEST_F(RealFilmstrip, AClipFfmpegCannotReadIsMarkedFailedAndLeavesNothing) {
  // The file exists and can be read, but 4096 letters are no video, so the failure lies with the
  // clip and not with its volume.
  const fs::path clip = write_file("noise.mp4", std::string(4096, 'x'));
  const fs::path folder = root() / "filmstrips";
  const auto got =
      make_clip_filmstrip({2, clip.string(), 4000, std::nullopt}, folder, stop_, closing_);
  // The empty path is the mark of a failed build; std::nullopt would mean that nothing is to be
  // stored.
  EXPECT_EQ(got, (FilmstripResult{2, ""}));
  const fs::path strip = filmstrip_file(folder, clip.string());
  EXPECT_FALSE(fs::exists(strip));
  EXPECT_TRUE(no_tiles_left(strip));
}

}  // namespace
}  // namespace corvak::scan
