/*
 * Checks how a LOG profile is recognised from tiny hand-made files and an optional camera name.
 * The XML route needs a Sony camera and looks at the sidecar before the clip's own bytes; the box
 * route walks the container and works without a camera name. Clips share one path, so each call
 * replaces the one before, while a sidecar stays until it is removed.
 */
#include "scan/log_profile.h"

#include <gtest/gtest.h>

#include "scan/box_builder.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

using namespace corvak::testing;

const std::string kSonyXml =
    R"(<Item name="CaptureGammaEquation" value="s-log3-cine"/><Item name="CaptureColorPrimaries" value="s-gamut3"/>)";

// The default payload has 27 characters, which with the 8-byte box header makes 35 bytes. The
// tests below show that one byte more or one changed letter is no match.
std::string logs_box(std::string payload = "com.apple.rec2020.apple-log") {
  return box("logs", payload);
}

class LogProfile : public ::testing::Test {
 protected:
  std::filesystem::path clip(const std::string& bytes) {
    write_file(dir_ / "C0001.MP4", bytes);
    return dir_ / "C0001.MP4";
  }
  TempDir dir_;
};

TEST_F(LogProfile, SonySidecarAndEmbeddedXml) {
  write_file(
      dir_ / "C0001M01.XML",
      R"(<Item name="CaptureGammaEquation" value="s-log3-cine"/><Item name="CaptureColorPrimaries" value="s-gamut3-cine"/>)");
  EXPECT_EQ(scan::detect_log_profile(clip("x"), "Sony FX3"), "s-log3");
  // A sidecar naming no S-Log3 keeps the clip's own XML unread, even for Sony.
  write_file(dir_ / "C0001M01.XML", "<Item name=\"CaptureGammaEquation\" value=\"hlg\"/>");
  EXPECT_EQ(scan::detect_log_profile(clip(kSonyXml), "Sony FX3"), std::nullopt);
  std::filesystem::remove(dir_ / "C0001M01.XML");

  // The gamut decides the suffix: s-gamut3 gives s-log3-sgamut3, whereas the s-gamut3-cine of the
  // sidecar above gave plain s-log3.
  EXPECT_EQ(scan::detect_log_profile(clip(kSonyXml), "Sony FX3"), "s-log3-sgamut3");
  EXPECT_EQ(scan::detect_log_profile(clip(kSonyXml), "GoPro"), std::nullopt);
  EXPECT_EQ(scan::detect_log_profile(clip(kSonyXml), std::nullopt), std::nullopt);
  // Past 2 MiB the last mebibyte is read too; at 1.5 MiB only the first.
  EXPECT_EQ(scan::detect_log_profile(clip(std::string(3 << 20, 'a') + kSonyXml), "sony"),
            "s-log3-sgamut3");
  EXPECT_EQ(scan::detect_log_profile(clip(std::string(3 << 19, 'a') + kSonyXml), "sony"),
            std::nullopt);
}

TEST_F(LogProfile, AppleLogBox) {
  const std::string ftyp = box("ftyp", "qt  \0\0\0\0qt  ");
  EXPECT_EQ(
      scan::detect_log_profile(clip(ftyp + box("moov", box("trak", logs_box()))), std::nullopt),
      "apple-log");
  EXPECT_EQ(scan::detect_log_profile(
                clip(ftyp + box("moov", logs_box("com.apple.rec2020.apple-log!"))), std::nullopt),
            std::nullopt);  // 36 bytes
  EXPECT_EQ(scan::detect_log_profile(
                clip(ftyp + box("moov", logs_box("com.apple.rec2020.apple-lOg"))), std::nullopt),
            std::nullopt);
  std::string many;
  // Each empty box is 8 bytes. After 64 of them moov is the 65th box and is not reached; substr(8)
  // below drops one, which makes moov the 64th and still found.
  for (int i = 0; i < 64; ++i) many += box("free", "");
  EXPECT_EQ(scan::detect_log_profile(clip(many + box("moov", logs_box())), std::nullopt),
            std::nullopt);
  EXPECT_EQ(scan::detect_log_profile(clip(many.substr(8) + box("moov", logs_box())), std::nullopt),
            "apple-log");
  // A moov claiming more than the file holds is read as far as it goes.
  EXPECT_EQ(scan::detect_log_profile(clip(be32(1000) + "moov" + logs_box()), std::nullopt),
            "apple-log");
  EXPECT_EQ(scan::detect_log_profile(dir_ / "missing.MOV", "Sony"), std::nullopt);
}

}  // namespace
}  // namespace corvak
