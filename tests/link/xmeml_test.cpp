// The XMEML document: id numbering, file references, links, note-line
// markers and the sequence placement.
#include <gtest/gtest.h>

#include "link/xmeml.h"
#include "link_samples.h"

namespace corvak::link {
namespace {

using testing::has;
using testing::kEnglish;
using testing::occurrences;
using testing::sample_clip;

// The text between the first line holding `from` and the next line holding `to`.
std::string section(const std::string& text, const std::string& from, const std::string& to) {
  // The result starts with `from` itself and stops just before `to`. The second search begins
  // where `from` begins, so `to` must not occur inside `from`, or the section would be cut short.
  const auto a = text.find(from);
  // An absent `from` gives an empty string, so a positive check on the section fails instead of
  // reading unrelated text. An absent `to` lets the section run to the end of the document.
  if (a == std::string::npos) return {};
  const auto b = text.find(to, a);
  return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

TEST(WriteXmeml, OneTwoChannelClipNumbersMasterVideoAndAudioItems) {
  LinkSelection s;
  s.name = "Trip";
  // 2000 ms at 25 fps is 50 frames, the duration expected in the clip item below.
  s.clips = {sample_clip(5, 25, 2000)};
  s.selects = false;
  const auto doc = write_xmeml_project(s, kEnglish);
  const std::string& t = doc.text;
  EXPECT_TRUE(
      t.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml "
                    "version=\"4\">\n  <project>\n    <name>Trip</name>\n    <children>\n"));
  EXPECT_TRUE(has(
      t, "      <clip id=\"masterclip-1\">\n        <masterclipid>masterclip-1</masterclipid>\n"));
  EXPECT_TRUE(has(
      t,
      "              <clipitem "
      "id=\"clipitem-2\"><masterclipid>masterclip-1</masterclipid><name>Clip "
      "5</name><rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><duration>50</duration>\n"));
  // The video item holds number 2 and the two audio channels take 3 and 4, so no item reaches 5.
  EXPECT_TRUE(has(t, "<clipitem id=\"clipitem-3\">"));
  EXPECT_TRUE(has(t, "<clipitem id=\"clipitem-4\">"));
  EXPECT_FALSE(has(t, "clipitem-5"));
  const std::string video = section(t, "<clipitem id=\"clipitem-2\">", "</clipitem>");
  // One video and two audio items make three links. The two audio links checked next share clip
  // index and group index and differ in the track index, 1 and 2, one for each channel.
  EXPECT_EQ(occurrences(video, "<link>"), 3);
  EXPECT_TRUE(
      has(video,
          "<link><linkclipref>clipitem-3</linkclipref><mediatype>audio</mediatype><trackindex>1</"
          "trackindex><clipindex>1</clipindex><groupindex>1</groupindex></link>"));
  EXPECT_TRUE(
      has(video,
          "<link><linkclipref>clipitem-4</linkclipref><mediatype>audio</mediatype><trackindex>2</"
          "trackindex><clipindex>1</clipindex><groupindex>1</groupindex></link>"));
  EXPECT_TRUE(has(t, "<pathurl>file://localhost/media/u/Teslim/Day%201/C5.mov</pathurl>"));
  EXPECT_TRUE(has(t,
                  "<audio><samplecharacteristics><depth>16</depth><samplerate>48000</samplerate></"
                  "samplecharacteristics><channelcount>2</channelcount></audio>"));
  EXPECT_TRUE(doc.timelines.empty());
  EXPECT_FALSE(has(t, "<bin>"));  // no folders, no sequences
}

// The full file element may stand in the document once; later uses refer to it by an empty element
// with the same id. The drop-frame check below expects frame 107892 for 01:00:00;00: an hour at 30
// is 108000 frames, less 2 numbers skipped in each of the 54 minutes that are not multiples of
// ten.
TEST(WriteXmeml, AClipInTwoFoldersGetsTwoMasterClipsAndOneFullFile) {
  const auto doc = write_xmeml_project(testing::rich_selection(), kEnglish);
  const std::string& t = doc.text;
  EXPECT_EQ(occurrences(t, "<file id=\"file-1\">"), 1);
  EXPECT_GT(occurrences(t, "<file id=\"file-1\"/>"), 2);
  // Clip 1 is first in "Day 1" (masterclip-1) and again in "Drone".
  EXPECT_EQ(occurrences(t, "<name>Clip 1</name>\n"), 2);
  EXPECT_TRUE(has(t,
                  "<masterclipid>masterclip-1</masterclipid><name>Clip 1 · "
                  "Jump</name><enabled>TRUE</enabled>"));
  // Order matters in this comparison. The last name carries a 2, so no two timelines in the list
  // share a name.
  EXPECT_EQ(doc.timelines,
            (std::vector<std::string>{"Selects — All", "Selects — Day 1", "Selects — Drone",
                                      "Shot list — A", "Shot list — A 2"}));
  EXPECT_TRUE(has(t, "      <bin>\n        <name>Selects</name>\n"));
  // Drop-frame file timecode, silent clip without audio, defects and notes.
  EXPECT_TRUE(
      has(t,
          "<timecode><rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate><string>01:00:00;00</"
          "string><frame>107892</frame><displayformat>DF</displayformat></timecode>"));
  // A range is written with both its in and out frames, while the single-point markers that follow
  // have -1 as their out.
  EXPECT_TRUE(has(
      t,
      "<marker><name>Out of focus</name><comment></comment><in>240</in><out>270</out></marker>"));
  EXPECT_TRUE(has(t,
                  "<marker><name>Start here</name><comment>Start "
                  "here</comment><in>150</in><out>-1</out></marker>"));
  // A marker with no name of its own is called after the clip plus a running number, here the
  // third.
  EXPECT_TRUE(has(
      t,
      "<marker><name>Clip 1 3</name><comment>point</comment><in>150</in><out>-1</out></marker>"));
  EXPECT_TRUE(has(t,
                  "<comments><mastercomment1>drone, sunset &quot;gold&quot;, GoPro HERO12, "
                  "Recording GX0012</mastercomment1></comments>"));
  EXPECT_FALSE(has(section(t, "<name>Clip 2</name>", "</clip>"), "<audio>"));
}

TEST(WriteXmeml, NoteLineMarkersAtTheClipRate) {
  LinkSelection s;
  s.name = "N";
  s.selects = false;
  // One hour at 25 fps is 90000 frames, so the last frame that can hold a marker is 89999.
  LinkClip c = sample_clip(1, 25, 3'600'000);
  // Eight lines, with both CRLF and plain LF endings. Three give markers; the others have one
  // number only, a letter, a negative number, no text after the bracket, or a time past the end.
  c.note =
      "[0:05] Start\r\n[5] x\n[a:05] x\n[0:-5] x\n[0:05]\n[1:75] late\n[1:00:00] hour\n[1:00:01] "
      "past";
  s.clips = {c};
  const std::string t = write_xmeml_project(s, kEnglish).text;
  EXPECT_TRUE(has(
      t, "<marker><name>Start</name><comment>Start</comment><in>125</in><out>-1</out></marker>"));
  // The seconds field may go above 59: [1:75] is 60 + 75 = 135 s, and 135 * 25 = 3375.
  EXPECT_TRUE(has(
      t, "<marker><name>late</name><comment>late</comment><in>3375</in><out>-1</out></marker>"));
  // At the clip's very end: on its last frame. Past it: in the note only.
  EXPECT_TRUE(has(
      t, "<marker><name>hour</name><comment>hour</comment><in>89999</in><out>-1</out></marker>"));
  EXPECT_FALSE(has(t, "<name>past</name>"));
  EXPECT_TRUE(has(t, "[1:00:01] past</lognote>"));
  EXPECT_EQ(occurrences(t, "<marker>"), 3);
}

TEST(WriteXmeml, FilesAtTheirNearestWholeTimebaseCountTheirRealLength) {
  LinkSelection s;
  s.name = "R";
  s.selects = false;
  // The second rate is about 14.985 fps, where 3003 ms is exactly 45 frames, the same count as
  // 3000 ms at 15 fps. The two files differ only in the ntsc flag.
  s.clips = {sample_clip(1, 15, 3000), sample_clip(2, 15000.0 / 1001, 3003),
             sample_clip(3, 59.94, 1000)};
  const std::string t = write_xmeml_project(s, kEnglish).text;
  EXPECT_TRUE(has(section(t, "<file id=\"file-1\">", "</file>"),
                  "<rate><timebase>15</timebase><ntsc>FALSE</ntsc></rate>\n"));
  EXPECT_TRUE(has(section(t, "<file id=\"file-1\">", "</file>"), "<duration>45</duration>"));
  EXPECT_TRUE(has(section(t, "<file id=\"file-2\">", "</file>"),
                  "<rate><timebase>15</timebase><ntsc>TRUE</ntsc></rate>\n"));
  EXPECT_TRUE(has(section(t, "<file id=\"file-2\">", "</file>"), "<duration>45</duration>"));
  EXPECT_TRUE(has(section(t, "<file id=\"file-3\">", "</file>"),
                  "<rate><timebase>60</timebase><ntsc>TRUE</ntsc></rate>\n"));
  // The timeline rate table would turn 15 fps into 23.976. A timebase of 24 here would mean that a
  // file had been given the timeline's rate instead of its own.
  EXPECT_FALSE(has(t, "<timebase>24</timebase>"));
}

TEST(WriteXmeml, MarkersAndNoteLinesStayInsideTheirClip) {
  LinkSelection s;
  s.name = "Late";
  s.selects = false;
  LinkClip c = sample_clip(1, 24, 3000);  // 72 frames
  // The range starts at 2.5 s, frame 60, and ends far past the clip, so its out is cut to 72. An
  // out may equal the clip's length, since it lies one past the last frame.
  c.ranges = {{std::nullopt, std::nullopt, 2500, 9000}};
  // A point at 3000 ms falls on frame 72, which the clip does not have, so it moves back to 71.
  // Ranges are numbered before markers, which makes this one number 2.
  c.markers = {{std::nullopt, std::nullopt, 3000, 3000}};
  c.note = "[0:02:01] çok geç\n[0:01] erken\n[0:03] son";
  s.clips = {c};
  const std::string t = write_xmeml_project(s, kEnglish).text;
  EXPECT_TRUE(
      has(t, "<marker><name>Clip 1 1</name><comment></comment><in>60</in><out>72</out></marker>"));
  EXPECT_TRUE(
      has(t, "<marker><name>Clip 1 2</name><comment></comment><in>71</in><out>-1</out></marker>"));
  EXPECT_TRUE(has(
      t, "<marker><name>erken</name><comment>erken</comment><in>24</in><out>-1</out></marker>"));
  EXPECT_TRUE(
      has(t, "<marker><name>son</name><comment>son</comment><in>71</in><out>-1</out></marker>"));
  // [0:02:01] is 121 s in a clip of 3 s. Such a line is dropped as a marker, whereas [0:03],
  // exactly at the end, is moved to frame 71.
  EXPECT_FALSE(has(t, "<name>çok geç</name>"));
  EXPECT_FALSE(has(t, "<in>2901</in>"));
  EXPECT_TRUE(has(t, "[0:02:01] çok geç"));  // still in the note
}

TEST(WriteXmeml, SequencePlacementInSequenceFrames) {
  // `selects` keeps its default here, unlike in the tests that switch it off, and a sequence is
  // written.
  LinkSelection s;
  s.name = "P";
  // 4000 ms at 29.97 is 119.88 frames, so the first two clips fill 240 frames and the third starts
  // at 240.
  LinkClip a = sample_clip(1, 29.97, 4000), b = sample_clip(2, 29.97, 4000),
           c = sample_clip(3, 25, 4000);
  c.ranges = {{std::nullopt, "n", 0, 10}};  // under one frame: still placed for one clip frame
  c.audio_channel_count = 1;
  s.clips = {a, b, c};
  const std::string t = write_xmeml_project(s, kEnglish).text;
  // Clip 3: one frame at 25 fps is 1.1988 frames at 29.97, so 1.
  EXPECT_TRUE(has(
      t,
      "<name>Clip "
      "3</name><enabled>TRUE</enabled><duration>119</duration><rate><timebase>30</"
      "timebase><ntsc>TRUE</ntsc></rate><start>240</start><end>241</end><in>0</in><out>1</out>"));
  // The range's note is repeated as a marker on the sequence, counted in sequence frames: in is
  // 240, not the clip's own 0.
  EXPECT_TRUE(has(t,
                  "        <marker><name>Clip "
                  "3</name><comment>n</comment><in>240</in><out>-1</out></marker>\n"));
  EXPECT_TRUE(has(t, "<sequence id=\"sequence-"));
  // 240 frames for the first two clips and 1 for the third.
  EXPECT_TRUE(has(t, "<duration>241</duration>"));
  // Two audio tracks, the 1-channel clip only on the first.
  EXPECT_EQ(occurrences(section(t, "<numOutputChannels>", "</audio>"), "<track>"), 2);
  EXPECT_TRUE(has(t, "<link><linkclipref>clipitem-"));
}

TEST(ParseNoteLine, TwoOrThreeNumbersAndATail) {
  // Blanks around the line and around the text are trimmed.
  EXPECT_EQ(parse_note_line(" [0:05] Start "), (NoteMark{5, "Start"}));
  // Three numbers are hours, minutes and seconds: 3600 + 120 + 3 = 3723. A plus sign, single
  // digits and a missing blank after the bracket are accepted.
  EXPECT_EQ(parse_note_line("[+1:2:3]x"), (NoteMark{3723, "x"}));
  // Each of these breaks one rule: too few or too many numbers, a non-digit, a minus sign, no
  // text, or a missing bracket.
  for (const char* bad :
       {"[5] x", "[a:05] x", "[0:-5] x", "[0:05]", "0:05 x", "[0:05 x", "[1:2:3:4] x"})
    EXPECT_EQ(parse_note_line(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace corvak::link
