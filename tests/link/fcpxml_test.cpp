// The FCPXML document: exact bytes of a small one, and the times, formats,
// markers and keywords that are easy to get wrong.
#include <gtest/gtest.h>

#include "link/fcpxml.h"
#include "link_samples.h"

namespace corvak::link {
namespace {

using testing::has;
using testing::kEnglish;
using testing::occurrences;
using testing::sample_clip;

TEST(WriteFcpxml, OneClipDocumentByteForByte) {
  LinkSelection s;
  s.name = "Trip";
  LinkClip clip = sample_clip(7, 25, 2000);
  // A marker without title or note, to pin the generated text: it takes the clip's name and a
  // number, "Clip 7 1".
  clip.markers = {{std::nullopt, std::nullopt, 1000, 1000}};
  s.clips = {clip};
  const auto doc = write_fcpxml(s, kEnglish);
  // Attribute order and indentation count here as well. The 50 frames at 25 fps are 5000/2500s and
  // are reduced to 2s, while the length of a single frame stays 100/2500s. The clip's own marker
  // appears in the event only; on the timeline the clip gets one marker at its start with its
  // name.
  EXPECT_EQ(
      doc.text,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE fcpxml>\n"
      "<fcpxml version=\"1.10\">\n"
      "  <resources>\n"
      "    <format id=\"r1\" frameDuration=\"100/2500s\" width=\"1920\" height=\"1080\" "
      "colorSpace=\"1-1-1 (Rec. 709)\"/>\n"
      "    <asset id=\"a7\" name=\"C7.mov\" start=\"0s\" duration=\"2s\" hasVideo=\"1\" "
      "format=\"r1\" hasAudio=\"1\" audioSources=\"1\" audioChannels=\"2\">\n"
      "      <media-rep kind=\"original-media\" src=\"file:///media/u/Teslim/Day%201/C7.mov\"/>\n"
      "    </asset>\n"
      "  </resources>\n"
      "  <library>\n"
      "    <event name=\"Trip\">\n"
      "      <asset-clip ref=\"a7\" name=\"Clip 7\" start=\"0s\" duration=\"2s\" format=\"r1\" "
      "tcFormat=\"NDF\">\n"
      "        <marker start=\"1s\" duration=\"100/2500s\" value=\"Clip 7 1\"/>\n"
      "      </asset-clip>\n"
      "      <project name=\"Selects — All\">\n"
      "        <sequence format=\"r1\" duration=\"2s\" tcStart=\"0s\" tcFormat=\"NDF\" "
      "audioLayout=\"stereo\" audioRate=\"48k\">\n"
      "          <spine>\n"
      "            <asset-clip ref=\"a7\" offset=\"0s\" name=\"Clip 7\" start=\"0s\" "
      "duration=\"2s\" format=\"r1\" tcFormat=\"NDF\">\n"
      "              <marker start=\"0s\" duration=\"100/2500s\" value=\"Clip 7\"/>\n"
      "            </asset-clip>\n"
      "          </spine>\n"
      "        </sequence>\n"
      "      </project>\n"
      "    </event>\n"
      "  </library>\n"
      "</fcpxml>\n");
  EXPECT_EQ(doc.timelines, (std::vector<std::string>{"Selects — All"}));
}

TEST(WriteFcpxml, DropFrameStartsRatingsAndDefects) {
  const auto doc = write_fcpxml(testing::rich_selection(), kEnglish);
  const std::string& t = doc.text;
  // Times are whole frames times 1001 over 30000. The start timecode 01:00:00;00 is frame 107892,
  // and 107892 * 1001 = 107999892. The ranges and markers below are counted from this start, not
  // from zero.
  EXPECT_TRUE(has(t, "<asset id=\"a1\" name=\"C1.mov\" start=\"107999892/30000s\""));
  EXPECT_TRUE(has(t,
                  "<asset-clip ref=\"a1\" name=\"Clip 1\" start=\"107999892/30000s\" "
                  "duration=\"300300/30000s\" format=\"r1\" tcFormat=\"DF\">"));
  // A range whose two ends round to one frame still lasts one frame.
  EXPECT_TRUE(has(t,
                  "<rating name=\"Clip 1 2\" start=\"108120012/30000s\" duration=\"1001/30000s\" "
                  "value=\"favorite\"/>"));
  // 108029922 - 107999892 = 30030, which is 30 frames into the clip, and 60060 is a length of 60
  // frames. A titled range shows its title in place of the clip's name and number.
  EXPECT_TRUE(has(t,
                  "<rating name=\"Jump\" start=\"108029922/30000s\" duration=\"60060/30000s\" "
                  "value=\"favorite\" note=\"big one\"/>"));
  // Markers are numbered after the ranges; the one-frame length is never reduced.
  EXPECT_TRUE(has(t,
                  "<marker start=\"108150042/30000s\" duration=\"1001/30000s\" value=\"Clip 1 3\" "
                  "note=\"point\"/>"));
  // Defects become markers with a length: this one starts 240 frames in and lasts 30.
  EXPECT_TRUE(has(
      t, "<marker start=\"108240132/30000s\" duration=\"30030/30000s\" value=\"Out of focus\"/>"));
  EXPECT_TRUE(has(t, "value=\"Camera shake\""));
  // The notes are joined by escaped line breaks, since a raw one would not match the escaping used
  // for all text here.
  EXPECT_TRUE(has(t, "<note>first&#10;[0:05] Start here&#10;second</note>"));
  EXPECT_TRUE(has(t, "<event name=\"Trip &amp; &lt;Day&gt;\">"));
  EXPECT_TRUE(has(t, "value=\"sunset &quot;gold&quot;\""));
  EXPECT_TRUE(has(t, "value=\"Recording GX0012\""));
}

TEST(WriteFcpxml, FormatsPerRateSizeAndColour) {
  const auto doc = write_fcpxml(testing::rich_selection(), kEnglish);
  EXPECT_TRUE(has(doc.text,
                  "<format id=\"r1\" frameDuration=\"1001/30000s\" width=\"1920\" height=\"1080\" "
                  "colorSpace=\"1-1-1 (Rec. 709)\"/>"));
  EXPECT_TRUE(has(doc.text,
                  "<format id=\"r2\" frameDuration=\"100/2500s\" width=\"1920\" height=\"1080\" "
                  "colorSpace=\"9-18-9 (Rec. 2020 HLG)\"/>"));
  // Width and height are written as the clip has them, so a portrait clip needs an entry of its
  // own even at a known rate and colour.
  EXPECT_TRUE(has(doc.text,
                  "<format id=\"r3\" frameDuration=\"100/2500s\" width=\"1080\" height=\"1920\" "
                  "colorSpace=\"1-1-1 (Rec. 709)\"/>"));
  EXPECT_TRUE(has(doc.text, "hasAudio=\"0\">"));
  EXPECT_TRUE(has(doc.text, "audioChannels=\"1\">"));
  // The 25 fps timeline of the HLG clip needs a Rec. 709 entry of its own.
  EXPECT_TRUE(has(doc.text,
                  "<format id=\"r4\" frameDuration=\"100/2500s\" width=\"1920\" height=\"1080\" "
                  "colorSpace=\"1-1-1 (Rec. 709)\"/>"));
  // The exact count shows that clips alike in rate, size and colour share an entry; a new one for
  // each use would raise it.
  EXPECT_EQ(occurrences(doc.text, "<format "), 4);
}

TEST(WriteFcpxml, ClipsInAnotherRateAreConvertedDown) {
  LinkSelection s;
  s.name = "Mix";
  // Two seconds at 29.97 fps round to 60 frames, so the third clip starts at 2 * 60 * 1001 =
  // 120120. Its 119 converted frames add 119119, which gives the sequence length 239239.
  s.clips = {sample_clip(1, 29.97, 2000), sample_clip(2, 29.97, 2000), sample_clip(3, 25, 4000)};
  const auto doc = write_fcpxml(s, kEnglish);
  // 100 frames at 25 fps are 119.88 frames at 29.97, rounded down.
  EXPECT_TRUE(has(doc.text,
                  "<asset-clip ref=\"a3\" offset=\"120120/30000s\" name=\"Clip 3\" start=\"0s\" "
                  "duration=\"119119/30000s\" format=\"r2\" tcFormat=\"NDF\">"));
  // The sequence uses the format of the 29.97 clips, while the converted clip above still refers
  // to its own, r2.
  EXPECT_TRUE(has(doc.text, "<sequence format=\"r1\" duration=\"239239/30000s\""));
}

TEST(WriteFcpxml, ClipsOutsideTheTableKeepTheirOwnRateOnATableRateTimeline) {
  LinkSelection s;
  s.name = "Screen";
  // At 12.5 fps a frame lasts 2/25 s, and two seconds are exactly 25 of them, so the asset's
  // length comes out as a plain 2s.
  s.clips = {sample_clip(1, 15, 3000), sample_clip(2, 12.5, 2000)};
  const auto doc = write_fcpxml(s, kEnglish);
  // 45 frames of 1/15 s: the file's own length, not 72 frames of 23.976.
  EXPECT_TRUE(has(doc.text, "frameDuration=\"1/15s\""));
  EXPECT_TRUE(has(doc.text, "<asset id=\"a1\" name=\"C1.mov\" start=\"0s\" duration=\"3s\""));
  EXPECT_TRUE(has(doc.text, "frameDuration=\"2/25s\""));
  EXPECT_TRUE(has(doc.text, "<asset id=\"a2\" name=\"C2.mov\" start=\"0s\" duration=\"2s\""));
  // 72 * 1001 = 72072 would be the three seconds rounded to the timeline's rate; it must appear
  // nowhere, neither as the asset's length nor on the timeline.
  EXPECT_FALSE(has(doc.text, "duration=\"72072/24000s\""));
  // The timeline is at the table's 23.976; 45 frames at 15 fps are 71 there.
  EXPECT_TRUE(has(doc.text,
                  "<asset-clip ref=\"a1\" offset=\"0s\" name=\"Clip 1\" start=\"0s\" "
                  "duration=\"71071/24000s\""));
  EXPECT_TRUE(has(doc.text, "frameDuration=\"1001/24000s\""));
}

TEST(WriteFcpxml, MarkersAndRangesStayInsideTheirClip) {
  LinkSelection s;
  s.name = "Late";
  LinkClip c = sample_clip(1, 24, 1000);  // 24 frames
  // At 24 fps the frames are 0 to 23. The first range starts at frame 12 and is cut at 24, leaving
  // 12 frames; the second would start at 24 and is moved back to 23 for one frame.
  c.ranges = {{std::nullopt, std::nullopt, 500, 5000}, {std::nullopt, std::nullopt, 1000, 1000}};
  // 200 ms is 4.8 frames and rounds to 5, hence 500/2400s. Order in the list decides the numbers,
  // not time: the later point is 3 and the earlier one 4.
  c.markers = {{std::nullopt, std::nullopt, 1000, 1000}, {std::nullopt, std::nullopt, 200, 200}};
  // 900 ms is 21.6 frames and rounds to 22, so two frames are left before the end.
  c.defects = {{900, 4000, 0.5, DefectKind::Shake}};
  s.clips = {c};
  const auto doc = write_fcpxml(s, kEnglish);
  // A range past the end is cut there; a point at the end sits on the last frame.
  EXPECT_TRUE(
      has(doc.text, "<rating name=\"Clip 1 1\" start=\"1200/2400s\" duration=\"1200/2400s\""));
  EXPECT_TRUE(
      has(doc.text, "<rating name=\"Clip 1 2\" start=\"2300/2400s\" duration=\"100/2400s\""));
  EXPECT_TRUE(
      has(doc.text, "<marker start=\"2300/2400s\" duration=\"100/2400s\" value=\"Clip 1 3\"/>"));
  EXPECT_TRUE(
      has(doc.text, "<marker start=\"500/2400s\" duration=\"100/2400s\" value=\"Clip 1 4\"/>"));
  EXPECT_TRUE(has(doc.text,
                  "<marker start=\"2200/2400s\" duration=\"200/2400s\" value=\"Camera shake\"/>"));
  // 1s would be frame 24, the first one past the clip.
  EXPECT_FALSE(has(doc.text, "start=\"1s\""));
}

TEST(WriteFcpxml, KeywordCollectionsKeepTheFirstSpelling) {
  LinkSelection s;
  s.name = "K";
  LinkClip a = sample_clip(1, 25, 1000), b = sample_clip(2, 25, 1000);
  a.tags = {"Drone"};
  b.tags = {"drone"};
  // The second clip is rejected, yet its keyword is still written on the clip in its own spelling;
  // only the collection is shared with the first clip's "Drone".
  b.state = ClipState::Reject;
  s.clips = {a, b};
  const auto doc = write_fcpxml(s, kEnglish);
  EXPECT_EQ(occurrences(doc.text, "<keyword-collection "), 1);
  EXPECT_TRUE(has(doc.text, "<keyword-collection name=\"Drone\"/>"));
  EXPECT_TRUE(has(doc.text, "value=\"drone\"/>"));
}

TEST(WriteFcpxml, TimelineDropFrameNeedsAMajorityOfTimecodedClips) {
  // Builds a selection from (has timecode, drop frame) pairs and returns the three characters
  // after tcFormat=" of the sequence. DF therefore comes back with its closing quote. The search
  // starts at the sequence because the asset-clips before it carry a tcFormat of their own.
  const auto tc_format = [](std::vector<std::pair<bool, bool>> clips) {
    LinkSelection s;
    s.name = "T";
    std::int64_t id = 0;
    for (auto [timecoded, drop] : clips) {
      LinkClip c = sample_clip(++id, 29.97, 1000);
      c.has_timecode = timecoded;
      c.drop_frame = drop;
      s.clips.push_back(c);
    }
    const std::string text = write_fcpxml(s, kEnglish).text;
    const auto at = text.find("<sequence ");
    return text.substr(text.find("tcFormat=", at) + 10, 3);
  };
  EXPECT_EQ(tc_format({{false, false}, {false, false}}), "NDF");
  EXPECT_EQ(tc_format({{true, true}, {true, true}, {true, false}}), "DF\"");
  // One of two is a tie and not a majority, so it falls to NDF; two of three above is enough for
  // DF.
  EXPECT_EQ(tc_format({{true, true}, {true, false}}), "NDF");
}

}  // namespace
}  // namespace corvak::link
