/*
 * Maps measured frame rates to exact fractions, then does the frame, millisecond and timecode sums
 * in integers on those fractions. Rate stores den before num, so a brace list reads {den, num}.
 * Both measured-rate functions try the standard table through nearest() with widening limits and
 * differ only in what they do when nothing lies close. complete_link_clips joins the parts: it
 * picks the clip's rate, parses the timecode at that rate and stores the frame count in the clip.
 * timecode_text turns such a count back into text and needs the same rate and drop mark.
 */
#include "link/zaman.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "link/araclar.h"
#include "link/klip.h"
#include "scan/ffprobe_helpers.h"

namespace corvak::link {
namespace {

// The order decides ties.
constexpr std::array<Rate, 14> kStandardRates = {{
    {1001, 24000},
    {100, 2400},
    {100, 2500},
    {1001, 30000},
    {100, 3000},
    {1001, 48000},
    {100, 4800},
    {100, 5000},
    {1001, 60000},
    {100, 6000},
    {100, 10000},
    {1001, 120000},
    {100, 12000},
    {100, 24000},
}};

double relative_error(double fps, Rate rate) {
  const double r = static_cast<double>(rate.num) / static_cast<double>(rate.den);
  return std::fabs(fps - r) / r;
}

// Returns none when no table entry is within the limit, which is relative to the table rate. Only
// a strictly smaller error replaces the best so far, so the earlier entry wins a tie.
std::optional<Rate> nearest(double fps, double limit, bool whole_rates_only) {
  std::optional<Rate> best;
  double best_error = 0;
  for (const Rate& rate : kStandardRates) {
    if (whole_rates_only && rate.den != 100) continue;
    const double error = relative_error(fps, rate);
    if (error > limit) continue;
    if (!best || error < best_error) {
      best = rate;
      best_error = error;
    }
  }
  return best;
}

// Compares den and num, not the quotient: {1, 25} is no table rate although {100, 2500} is.
bool is_table_rate(Rate rate) {
  return std::ranges::find(kStandardRates, rate) != kStandardRates.end();
}

// Takes num first but fills Rate in its own order, den first: reduced(50, 4) gives {2, 25}.
Rate reduced(std::int64_t num, std::int64_t den) {
  const std::int64_t g = std::gcd(num, den);
  return {den / g, num / g};
}

// Rates above this are no video; the table's nearest rate stands in for them.
constexpr double kHighestOwnRate = 10000.0;

std::string two_digits(std::int64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%02lld", static_cast<long long>(value));
  return buffer;
}

}  // namespace

Rate frame_rate_rational(std::optional<double> fps) {
  if (!fps || !std::isfinite(*fps) || *fps <= 1.0) return {100, 3000};
  // 23.98 lies 0.017 % from 24000/1001 and takes it; 24 is 0.1 % away, so the tight limit keeps
  // the two families apart.
  if (auto close = nearest(*fps, 0.0002, false)) return *close;
  // Looser measurements go to whole rates only: 23.9 becomes 24 although 24000/1001 is nearer.
  if (auto near = nearest(*fps, 0.005, true)) return *near;
  // With no limit some entry always matches, so the dereference is valid.
  return *nearest(*fps, INFINITY, false);
}

Rate clip_frame_rate(std::optional<double> fps) {
  if (!fps || !std::isfinite(*fps) || *fps <= 1.0 || *fps > kHighestOwnRate)
    return frame_rate_rational(fps);
  if (auto close = nearest(*fps, 0.0002, false)) return *close;
  if (auto near = nearest(*fps, 0.005, true)) return *near;
  // Denominators rise, so the first hit is the smallest one: 12.5 misses as 13/1 and hits as 25/2,
  // giving {2, 25}.
  for (std::int64_t den = 1; den <= 1001; ++den) {
    const auto num = static_cast<std::int64_t>(std::llround(*fps * static_cast<double>(den)));
    if (std::fabs(static_cast<double>(num) / static_cast<double>(den) - *fps) <= 1e-9 * *fps)
      return reduced(num, den);
  }
  return reduced(std::llround(*fps * 1000.0), 1000);
}

Rate xmeml_rate(Rate clip) {
  if (is_table_rate(clip)) return clip;
  const double fps = static_cast<double>(clip.num) / static_cast<double>(clip.den);
  // For {1001, 15000} this gives 15 and the exact test below holds, so the rate stays {1001,
  // 15000}. {2, 25} gives 13, fails the test and ends as {100, 1300}.
  const std::int64_t ntsc = std::llround(fps * 1.001);
  // The remainder test keeps whole rates whole: 1000 fps would otherwise pass as 1001 × 1000/1001.
  // The products are 128 bits wide so that they cannot overflow.
  if (ntsc >= 1 && clip.num % clip.den != 0 &&
      static_cast<__int128>(clip.num) * 1001 == static_cast<__int128>(ntsc) * 1000 * clip.den)
    return {1001, ntsc * 1000};
  return {100, std::max<std::int64_t>(1, std::llround(fps)) * 100};
}

std::int64_t timebase_of(Rate rate) {
  return static_cast<std::int64_t>(
      std::llround(static_cast<double>(rate.num) / static_cast<double>(rate.den)));
}

std::int64_t frames_from_ms(std::int64_t ms, Rate rate) {
  const auto m = static_cast<unsigned __int128>(ms < 0 ? 0 : ms);
  const auto den = static_cast<unsigned __int128>(rate.den);
  const auto num = static_cast<unsigned __int128>(rate.num);
  // Adding half the divisor before dividing rounds to nearest: 20 ms at 25 fps is half a frame and
  // gives (50000 + 50000) / 100000 = 1.
  return static_cast<std::int64_t>((m * num + den * 500) / (den * 1000));
}

std::string fcpxml_time(Rate rate, std::int64_t frames) {
  const std::int64_t t = rate.den * frames;
  if (t == 0) return "0s";
  if (t % rate.num == 0) return std::to_string(t / rate.num) + "s";
  return std::to_string(t) + "/" + std::to_string(rate.num) + "s";
}

std::string one_frame_time(Rate rate) {
  return std::to_string(rate.den) + "/" + std::to_string(rate.num) + "s";
}

std::optional<ParsedTimecode> parse_timecode(std::string_view raw, Rate rate) {
  const std::string text = trim_unicode(raw);
  const auto count = [&](char c) { return std::ranges::count(text, c); };
  // A semicolon anywhere marks drop-frame, and so does a single dot beside two colons, as in
  // 01:00:00.00.
  const bool drop_mark = count(';') > 0 || (count('.') == 1 && count(':') == 2);
  TimecodeFields fields(text);
  std::vector<std::int64_t> values;
  while (auto next = fields.next()) values.push_back(*next);
  if (fields.failed() || values.size() != 4) return std::nullopt;
  const auto [hours, minutes, seconds, frames] =
      std::array{values[0], values[1], values[2], values[3]};
  const std::int64_t u = timebase_of(rate);
  if (u < 1 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 || hours < 0 ||
      frames < 0 || frames >= u)
    return std::nullopt;
  const std::int64_t total_minutes = 60 * hours + minutes;
  const std::int64_t total_seconds = 60 * total_minutes + seconds;
  // At other rates the mark is ignored: frames are counted plainly and drop_frame comes back
  // false.
  if (drop_mark && rate.den == 1001 && (u == 30 || u == 60)) {
    // Two labels (four at 60) are skipped each minute except every tenth. At 30000/1001,
    // 00:01:00;02 is 2 + 1800 - 2 = 1800, and 00:10:00;00 is 18000 - 2 × 9 = 17982.
    const std::int64_t d = u == 30 ? 2 : 4;
    return ParsedTimecode{frames + u * total_seconds - d * (total_minutes - total_minutes / 10),
                          true};
  }
  return ParsedTimecode{frames + u * total_seconds, false};
}

std::string timecode_text(std::int64_t frames, Rate rate, bool drop_frame) {
  std::int64_t n = frames < 0 ? 0 : frames;
  const std::int64_t g = std::max<std::int64_t>(1, timebase_of(rate));
  const std::int64_t per_minute = 60 * g;
  if (drop_frame) {
    const std::int64_t m = g / 15;
    const std::int64_t per_ten = 600 * g - 9 * m;
    const std::int64_t blocks = n / per_ten;
    const std::int64_t rest = n - blocks * per_ten;
    // Puts the skipped labels back so that the plain division below works. The first minute of
    // each ten skips none, hence rest - m: at 30000/1001 frame 1799 stays 1799 (00:00:59;29),
    // while 1800 becomes 1802 (00:01:00;02).
    n = n + 9 * m * blocks + (rest > m ? m * ((rest - m) / (per_minute - m)) : 0);
  }
  const std::int64_t hours = n / (3600 * g);
  const std::int64_t minutes = (n / per_minute) % 60;
  const std::int64_t seconds = (n / g) % 60;
  const std::int64_t frame = n % g;
  return two_digits(hours) + ":" + two_digits(minutes) + ":" + two_digits(seconds) +
         (drop_frame ? ";" : ":") + two_digits(frame);
}

void complete_link_clips(std::vector<LinkClip>& clips) {
  complete_link_clips(clips, [](const std::string& path) { return scan::read_timecode_tag(path); });
}

void complete_link_clips(std::vector<LinkClip>& clips, const TimecodeRead& read_tag) {
  for (LinkClip& clip : clips) {
    const Rate rate = clip_frame_rate(clip.fps);
    std::optional<std::string> text = clip.timecode;
    // Only an absent timecode leads to a read of the file; a stored empty text is skipped without
    // one.
    if (!text) text = read_tag(clip.path);
    if (!text || text->empty()) continue;
    if (auto parsed = parse_timecode(*text, rate)) {
      clip.tc_start_frames = parsed->frames;
      clip.drop_frame = parsed->drop_frame;
      clip.has_timecode = true;
    }
  }
}

}  // namespace corvak::link
