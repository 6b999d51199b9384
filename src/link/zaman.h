#pragma once
// Editing applications count time in frames of a rational rate: a measured
// frame rate is mapped to one standard rate, milliseconds become frames with
// one rounding rule, and start timecodes are read into and written from frame
// counts, with drop-frame counting where the rate calls for it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::link {

struct LinkClip;

// num ÷ den frames per second: den is 100 or 1001 for the standard rates,
// any positive number for a clip at its own rate.
struct Rate {
  std::int64_t den = 100;
  std::int64_t num = 3000;
  bool operator==(const Rate&) const = default;
};

// The standard rate a timeline takes: the nearest table rate of all.
Rate frame_rate_rational(std::optional<double> fps);
// The rate a clip is described at: a table rate when one lies close, else
// the clip's own rate, reduced (exact when a denominator up to 1001 gives it,
// else rounded to 1/1000 frame per second, as a variable rate's average).
Rate clip_frame_rate(std::optional<double> fps);
// A clip rate as XMEML can carry it: a table rate stays; else the nearest
// whole timebase, in the 1000/1001 family only when the rate belongs to it.
Rate xmeml_rate(Rate clip);
// num ÷ den rounded to the nearest whole number.
std::int64_t timebase_of(Rate rate);
// Nearest frame, halves up; negative milliseconds count as 0.
std::int64_t frames_from_ms(std::int64_t ms, Rate rate);
// "0s", "2s" or the unreduced "1001/30000s".
std::string fcpxml_time(Rate rate, std::int64_t frames);
// One frame as den/num s, never reduced.
std::string one_frame_time(Rate rate);

struct ParsedTimecode {
  std::int64_t frames = 0;
  bool drop_frame = false;
  bool operator==(const ParsedTimecode&) const = default;
};
std::optional<ParsedTimecode> parse_timecode(std::string_view text, Rate rate);
std::string timecode_text(std::int64_t frames, Rate rate, bool drop_frame);

// The start timecode of each clip (stored, else read from its copy) as a
// frame count; clips without a valid one keep 0 and both marks clear.
void complete_link_clips(std::vector<LinkClip>& clips);
// The same with a given reader of a copy's timecode tag (none: not read).
using TimecodeRead = std::function<std::optional<std::string>(const std::string& path)>;
void complete_link_clips(std::vector<LinkClip>& clips, const TimecodeRead& read_tag);

}  // namespace corvak::link
