/*
 * Test data and text checks for tests that turn a selection into project files. sample_clip builds
 * a plain clip whose name, file name and path all derive from its id; rich_selection starts from
 * three of these and overwrites the fields that make each one awkward. The functions return fresh
 * values, so a test may change its selection without touching another's, while kEnglish is shared
 * and const.
 */
#pragma once
// Small selections for the writer tests: each clip shows one thing a writer
// must get right (header-only).
#include <string>

#include "link/klip.h"
#include "link/sozluk.h"

namespace corvak::link::testing {

inline bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
// Moves on one character after a hit, so overlapping matches count: "aa" occurs twice in "aaa".
inline int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

inline const Sozluk kEnglish{"Selects",   "All",          "Recording",
                             "Shot list", "Out of focus", "Camera shake"};

inline LinkClip sample_clip(std::int64_t id, double fps, std::int64_t duration_ms) {
  LinkClip clip;
  clip.file_id = id;
  clip.name = "Clip " + std::to_string(id);
  clip.file_name = "C" + std::to_string(id) + ".mov";
  clip.path = "/media/u/Teslim/Day 1/C" + std::to_string(id) + ".mov";
  clip.fps = fps;
  clip.duration_ms = duration_ms;
  clip.audio_channel_count = 2;
  return clip;
}

// Everything at once: timecode, ranges, markers, defects, notes, keywords,
// a second folder, HLG colour, a silent clip and names that need escaping.
inline LinkSelection rich_selection() {
  LinkSelection s;
  s.name = "Trip & <Day>";
  LinkClip a = sample_clip(1, 29.97, 10'000);
  a.folders = {"Day 1", "Drone"};
  a.tags = {"drone", "sunset \"gold\""};
  a.camera = "GoPro HERO12";
  a.recording = "GX0012";
  a.note = "first\n[0:05] Start here\nsecond";
  // One hour in drop-frame counting: 30 * 3600 = 108000, less two numbers in 54 of the 60 minutes
  // (108).
  a.tc_start_frames = 107892;
  a.drop_frame = true;
  a.has_timecode = true;
  // The second range lasts 10 ms, less than one frame at 29.97 fps (about 33 ms).
  a.ranges = {{"Jump", "big one", 1000, 3000}, {std::nullopt, std::nullopt, 4000, 4010}};
  a.markers = {{std::nullopt, "point", 5000, 5000}, {"Highlight", std::nullopt, 7000, 7000}};
  a.defects = {{8000, 9000, 0.5, DefectKind::OutOfFocus}, {9000, 9500, 0.7, DefectKind::Shake}};
  a.state = ClipState::Keep;
  LinkClip b = sample_clip(2, 25, 2000);
  b.folders = {"Day 1"};
  b.tags = {"Drone"};
  b.color_transfer = "arib-std-b67";
  b.no_audio = true;
  b.audio_channel_count = 0;
  b.state = ClipState::None;
  LinkClip c = sample_clip(3, 25, 4000);
  c.portrait = true;
  c.width = 1080;
  c.height = 1920;
  c.state = ClipState::Reject;
  c.audio_channel_count = 1;
  s.clips = {a, b, c};
  // Both lists are called "A", and the first runs against clip order and uses the rejected clip 3.
  s.shot_lists = {{"A", {3, 1}}, {"A", {2}}};
  return s;
}

}  // namespace corvak::link::testing
