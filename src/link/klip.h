#pragma once
// Everything the project writers need of one exported clip, gathered once
// from the catalogue, and the clips of one export with the ids that gave no
// clip and the user's shot lists. The writers read these and never touch the
// catalogue.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"

namespace corvak::cekim_listesi {
struct ShotList;
}

namespace corvak::link {

struct LinkRange {
  std::optional<std::string> title;  // not blank, kept untrimmed
  std::optional<std::string> note;   // not blank
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;  // equal to start_ms for a marker
  bool operator==(const LinkRange&) const = default;
};

enum class DefectKind { OutOfFocus = 0, Shake = 1 };

struct LinkDefect {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  double strength = 0;  // carried, never written
  DefectKind kind = DefectKind::OutOfFocus;
  bool operator==(const LinkDefect&) const = default;
};

struct LinkSentence {
  std::string text;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const LinkSentence&) const = default;
};

// 0 keep, 1 maybe, 2 reject, 3 none.
enum class ClipState : std::uint8_t { Keep = 0, Maybe = 1, Reject = 2, None = 3 };

struct LinkClip {
  std::int64_t file_id = 0;
  std::string name;  // trimmed title when not blank, else the file name
  std::string file_name;
  std::string path;  // the newest exported copy
  std::optional<double> fps;
  std::int64_t duration_ms = 0;
  std::int64_t width = 1920;
  std::int64_t height = 1080;
  std::optional<std::string> timecode;
  std::int64_t tc_start_frames = 0;
  bool drop_frame = false;
  bool has_timecode = false;
  std::optional<std::int64_t> audio_channels;
  std::uint32_t audio_channel_count = 0;  // 0 to 16
  bool no_audio = false;
  std::optional<std::string> color_transfer;
  ClipState state = ClipState::None;
  std::optional<std::int64_t> rating;  // 1 to 5
  std::vector<std::string> folders;
  std::vector<std::string> tags;
  std::optional<std::string> camera;
  std::optional<std::string> note;
  std::optional<std::string> recording;
  bool portrait = false;
  std::vector<LinkRange> ranges;   // scenes: start < end
  std::vector<LinkRange> markers;  // points, in start order
  std::vector<LinkSentence> sentences;
  std::vector<LinkDefect> defects;
  bool operator==(const LinkClip&) const = default;
};

struct ShotListIds {
  std::string name;
  std::vector<std::int64_t> ids;  // filled slots in slot order
  bool operator==(const ShotListIds&) const = default;
};

struct LinkSelection {
  std::string name;
  std::vector<LinkClip> clips;
  std::vector<std::int64_t> skipped;  // ascending, no repeats
  std::vector<ShotListIds> shot_lists;
  bool selects = true;
};

inline LinkClip clone_link_clip(const LinkClip& clip) { return clip; }

ClipState state_code(const std::optional<std::string>& text);
// The text of the column split at U+001F, pieces trimmed, empty ones dropped.
std::vector<std::string> split_unit_list(const db::Statement& row, int column);
std::optional<std::string> nonblank_text(const std::optional<std::string>& text);
// An optional sign, digits and nothing else (after trimming); no overflow.
std::optional<std::int64_t> parse_whole_number(std::string_view text);
void sort_ranges_by_start(std::vector<LinkRange>& ranges);

struct SortKey {
  std::int64_t time = 0;
  std::string file_name;
};
void sort_clips_by_time(std::vector<LinkClip>& clips, const std::map<std::int64_t, SortKey>& keys);
std::vector<ShotListIds> collect_shot_list_ids(const std::vector<cekim_listesi::ShotList>& lists);

// The total channel count of a file's audio streams, 0 without any, none
// when the probe gives no answer.
using AudioProbe = std::function<std::optional<std::uint32_t>(const std::string& path)>;
void count_link_audio_channels(std::vector<LinkClip>& clips, const AudioProbe& probe);

}  // namespace corvak::link
