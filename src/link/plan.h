#pragma once
// The timelines both project writers put into a document: the selects as one
// timeline, the selects of each folder, and one per shot list; and the rate
// and picture size a timeline takes from its clips.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/klip.h"
#include "link/sozluk.h"
#include "link/zaman.h"

namespace corvak::link {

struct LinkSequence {
  std::string name;
  std::vector<const LinkClip*> clips;  // into the selection; a clip may repeat
};

struct SequenceFormat {
  Rate rate;
  std::int64_t width = 1920;
  std::int64_t height = 1080;
  bool operator==(const SequenceFormat&) const = default;
};

// Keep and none are selects; maybe and reject are not.
bool is_select(const LinkClip& clip);
std::vector<std::string> distinct_clip_folders(const std::vector<LinkClip>& clips);
std::vector<LinkSequence> plan_link_sequences(const LinkSelection& selection, const Sozluk& words);
SequenceFormat choose_sequence_format(const std::vector<const LinkClip*>& clips);
// One placed piece of a clip on a timeline: a scene, or the whole clip when
// it has none, in clip frames at `rate` (the rate the writer describes the
// clip at); `name` and `note` are what both writers show.
struct TimelinePiece {
  bool whole_clip = false;
  std::int64_t source_in = 0;
  std::int64_t source_length = 0;
  std::string name;
  std::optional<std::string> note;  // the scene's, else the clip's; untrimmed
};
std::vector<TimelinePiece> timeline_pieces(const LinkClip& clip, Rate rate);
// A point or range of a clip of `clip_frames` frames, held inside it: the
// start at most on the last frame, the end cut at the clip's end, at least
// one frame long.
struct ClipSpan {
  std::int64_t start = 0;
  std::int64_t length = 1;
  bool operator==(const ClipSpan&) const = default;
};
ClipSpan span_in_clip(std::int64_t start, std::int64_t end, std::int64_t clip_frames);
// Clip frames in timeline frames, rounded down.
std::int64_t to_timeline_frames(std::int64_t frames, Rate clip, Rate timeline);
// Drop-frame when the rate counts it and most timecoded clips do.
bool timeline_drop_frame(const SequenceFormat& format, const std::vector<const LinkClip*>& clips);
std::string defect_word(const LinkDefect& defect, const Sozluk& words);
// A picture side below 2 is taken as 1.
std::int64_t picture_side(std::int64_t side);
// The trimmed word, or the fallback when it is empty.
std::string word_or(const std::string& word, const char* fallback);

}  // namespace corvak::link
