// Cover sampling with the real ffmpeg, on plain, HDR-tagged and LOG clips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "scan/kapak_secimi.h"
#include "scan/parmak_izi.h"
#include "support/temp_home.h"

namespace corvak::scan {
namespace {

namespace fs = std::filesystem;

class RealCovers : public testing::HomeTest {
 protected:
  // A source name without options, such as testsrc2, takes its first option after "=", while one
  // that already has an option, such as color=black, takes further ones after ":". The command
  // thus reads testsrc2=size=... or color=black:size=.... A failed run is reported but does not
  // stop the test, so later failures may only follow from it.
  fs::path clip(const std::string& name, const std::string& source, const std::string& tags = "") {
    const fs::path file = root() / name;
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + source +
                                (source.find('=') == std::string::npos ? "=" : ":") +
                                "size=320x180:rate=25:duration=4 -c:v libx264 -pix_fmt yuv420p " +
                                tags + " '" + file.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file;
  }
};

// The last two cases reuse the plain clip: their transfer comes from the argument alone, with no
// tag in the file. The duration passed is 4000 ms, so a cover from the middle reports 2000.
TEST_F(RealCovers, EachTransferGivesAGoodCoverAtTheMiddle) {
  const fs::path plain = clip("plain.mp4", "testsrc2");
  const fs::path hdr = clip("hdr.mp4", "testsrc2",
                            "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc");
  struct Case {
    fs::path clip;
    std::optional<std::string> transfer;
  };
  for (const Case& c : {Case{plain, std::nullopt}, Case{hdr, "smpte2084"}, Case{plain, "s-log3"},
                        Case{plain, "apple-log"}}) {
    const fs::path cover = root() / ("cover-" + c.transfer.value_or("none") + ".jpg");
    EXPECT_EQ(make_cover_thumbnail(c.clip, cover, 4000, HardwareDecoding::Off, c.transfer),
              (CoverMade{true, 2000}))
        << c.transfer.value_or("none");
    const FrameStats stats = grab_gray_frame(cover);
    EXPECT_EQ(stats.kind, FrameKind::Textured) << c.transfer.value_or("none");
    EXPECT_TRUE(video_dhashes(cover).has_value());
  }
}

// All samples of a black clip are flat, yet a cover is still made from the middle one. The hash of
// 0 is a real value here, distinct from the nullopt that a missing file gives.
TEST_F(RealCovers, ABlackClipIsFlatAndHashesToZero) {
  const fs::path black = clip("black.mp4", "color=black");
  const fs::path cover = root() / "black.jpg";
  EXPECT_EQ(make_cover_thumbnail(black, cover, 4000, HardwareDecoding::Off, std::nullopt),
            (CoverMade{true, 2000}));
  EXPECT_EQ(grab_gray_frame(cover).kind, FrameKind::Flat);
  EXPECT_EQ(video_dhashes(cover), 0u);
  EXPECT_EQ(video_dhashes(black), 0u) << "a video hashes its first frame";
  EXPECT_EQ(video_dhashes(root() / "missing.mp4"), std::nullopt);
}

}  // namespace
}  // namespace corvak::scan
