// Every document the writers make is well-formed XML and valid against the
// structure our DTDs describe (xmllint), and the audio probe reads real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "link/araclar.h"
#include "link/fcpxml.h"
#include "link/xmeml.h"
#include "link/zaman.h"
#include "link_samples.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace corvak::link {
namespace {

namespace fs = std::filesystem;

class DocumentsTest : public ::testing::Test {
 protected:
  // xmllint's verdict: "" when valid, else its messages.
  std::string validate(const std::string& text, const std::string& dtd) {
    // Both names are fixed, so each call overwrites the document and messages of the one before;
    // the messages must be read before the next call.
    const fs::path file = dir_.path() / "doc.xml";
    const fs::path out = dir_.path() / "lint.txt";
    // The unnamed stream is closed at the end of this statement, so the text is fully on disk
    // before xmllint opens it.
    std::ofstream(file) << text;
    // The DTD is given on the command line because the documents carry a bare DOCTYPE without a
    // location. --noout keeps the document itself out of lint.txt, and 2>&1 brings in the
    // messages, which go to stderr.
    const std::string command = "xmllint --noout --dtdvalid '" + std::string(CORVAK_SOURCE_DIR) +
                                "/tests/fixtures/link/" + dtd + "' '" + file.string() + "' > '" +
                                out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    const std::string messages(std::istreambuf_iterator<char>(in), {});
    return status == 0 ? "" : "exit " + std::to_string(status) + ": " + messages;
  }
  // Three shapes that stress the writers: a full selection, one whose single clip is rejected so
  // that no clip is left for selects, and one with control characters in a name and selects
  // switched off.
  static std::vector<LinkSelection> selections() {
    LinkSelection empty_plan;
    empty_plan.name = "Only rejects";
    empty_plan.clips = {testing::sample_clip(9, 50, 1000)};
    empty_plan.clips[0].state = ClipState::Reject;
    LinkSelection controls = testing::rich_selection();
    controls.clips[0].name = "tab\there\x01 and \xEF\xBF\xBF";
    controls.selects = false;
    return {testing::rich_selection(), empty_plan, controls};
  }
  corvak::testing::TempDir dir_;
};

TEST_F(DocumentsTest, FcpxmlDocumentsAreValid) {
  for (const auto& selection : selections())
    EXPECT_EQ(validate(write_fcpxml(selection, testing::kEnglish).text, "fcpxml.dtd"), "")
        << selection.name;
}

TEST_F(DocumentsTest, XmemlDocumentsAreValid) {
  for (const auto& selection : selections())
    EXPECT_EQ(validate(write_xmeml_project(selection, testing::kEnglish).text, "xmeml.dtd"), "")
        << selection.name;
}

// Guards the tests above: if the DTDs accepted anything, those would pass for nothing.
TEST_F(DocumentsTest, TheDtdsRejectABrokenDocument) {
  std::string text = write_fcpxml(testing::rich_selection(), testing::kEnglish).text;
  // Replacing zero characters inserts, which gives the document a second library element. Should
  // the searched text vanish from the output, find returns npos and replace throws, so the test
  // cannot pass on an unchanged document.
  text.replace(text.find("  <library>"), 0, "  <library/>\n");
  EXPECT_NE(validate(text, "fcpxml.dtd"), "");
  std::string xmeml = write_xmeml_project(testing::rich_selection(), testing::kEnglish).text;
  xmeml.replace(xmeml.find("<ismasterclip>"), 0, "<bogus/>");
  EXPECT_NE(validate(xmeml, "xmeml.dtd"), "");
}

TEST_F(DocumentsTest, AudioProbeCountsChannelsOfEveryStream) {
  const fs::path two_streams = dir_.path() / "two.mkv";
  const fs::path silent = dir_.path() / "silent.mp4";
  // The two sine inputs are mapped as separate audio streams and -ac 2 makes each stereo, so the
  // probe has to add 2 + 2 to reach 4.
  const std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
      "-f lavfi -i sine=duration=1 -f lavfi -i sine=duration=1 -map 0 -map 1 -map 2 "
      "-c:v mpeg4 -c:a pcm_s16le -ac 2 '" +
      two_streams.string() +
      "' && "
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 '" +
      silent.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  EXPECT_EQ(probe_audio_channels(two_streams.string()), 4u);
  // Zero means the file was read and has no audio; nullopt is kept for a missing file or a probe
  // program that cannot be run.
  EXPECT_EQ(probe_audio_channels(silent.string()), 0u);
  EXPECT_EQ(probe_audio_channels((dir_.path() / "missing.mov").string()), std::nullopt);
  EXPECT_EQ(probe_audio_channels_using(two_streams.string(), "/nonexistent/ffprobe"), std::nullopt);
}

TEST_F(DocumentsTest, StartTimecodesAreReadFromTheCopyWhenNoneIsStored) {
  const fs::path copy = dir_.path() / "tc.mov";
  const std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=30000/1001:duration=1 "
      "-c:v mpeg4 -timecode '01:00:00;00' '" +
      copy.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::vector<LinkClip> clips(3);
  for (auto& c : clips) {
    c.fps = 29.97;
    c.path = copy.string();
  }
  clips[1].timecode = "00:00:10:00";  // a stored one wins over the file's
  clips[2].timecode = "";             // stored as empty: left alone
  complete_link_clips(clips);
  // Drop-frame counting skips two frame numbers in each minute except every tenth: one hour is
  // 108000 - 2 * 54 = 107892 frames. The stored 00:00:10:00 uses a colon and counts plainly, 10 *
  // 30 = 300.
  EXPECT_EQ(clips[0].tc_start_frames, 107892);
  EXPECT_TRUE(clips[0].drop_frame);
  EXPECT_TRUE(clips[0].has_timecode);
  EXPECT_EQ(clips[1].tc_start_frames, 300);
  EXPECT_FALSE(clips[1].drop_frame);
  EXPECT_FALSE(clips[2].has_timecode);
}

}  // namespace
}  // namespace corvak::link
