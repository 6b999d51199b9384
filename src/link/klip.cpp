/*
 * Turns catalogue values into the form the LinkClip fields need and puts clips and ranges in a
 * repeatable order. The functions share no state and do not call one another; the sorts and the
 * channel count change the caller's vector in place.
 */
#include "link/klip.h"

#include <algorithm>
#include <charconv>

#include "cekim_listesi/cekim_listesi.h"
#include "runtime/text.h"

namespace corvak::link {

// The match is exact, so "Keep" or any unknown word gives None, the same as no text.
ClipState state_code(const std::optional<std::string>& text) {
  if (!text) return ClipState::None;
  if (*text == "keep") return ClipState::Keep;
  if (*text == "maybe") return ClipState::Maybe;
  if (*text == "reject") return ClipState::Reject;
  return ClipState::None;
}

std::vector<std::string> split_unit_list(const db::Statement& row, int column) {
  std::vector<std::string> out;
  const auto text = row.column_optional_text(column);
  if (!text) return out;
  std::string_view rest = *text;
  while (true) {
    // Without a further separator cut is npos, and substr then takes the whole remainder, so the
    // last piece is handled before the loop ends.
    const auto cut = rest.find('\x1f');
    const std::string_view piece = trim_white(rest.substr(0, cut));
    if (!piece.empty()) out.emplace_back(piece);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return out;
}

std::optional<std::string> nonblank_text(const std::optional<std::string>& text) {
  if (!text || trim_white(*text).empty()) return std::nullopt;
  return text;
}

std::optional<std::int64_t> parse_whole_number(std::string_view raw) {
  std::string_view text = trim_white(raw);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Read with the sign so that the smallest value does not overflow.
  const std::string signed_text = (negative ? "-" : "") + std::string(text);
  std::int64_t value = 0;
  const auto [end, error] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // Digits alone can still overflow: 9223372036854775808 is refused, while the same digits with a
  // minus sign fit.
  if (error != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

// Stable, so ranges with the same start keep the order they came in.
void sort_ranges_by_start(std::vector<LinkRange>& ranges) {
  std::ranges::stable_sort(ranges, {}, &LinkRange::start_ms);
}

void sort_clips_by_time(std::vector<LinkClip>& clips, const std::map<std::int64_t, SortKey>& keys) {
  std::ranges::stable_sort(clips, [&](const LinkClip& a, const LinkClip& b) {
    const auto ka = keys.find(a.file_id);
    const auto kb = keys.find(b.file_id);
    const bool has_a = ka != keys.end();
    const bool has_b = kb != keys.end();
    // Clips without a sort key go before those that have one, and are ordered by id among
    // themselves.
    if (has_a != has_b) return !has_a;
    if (!has_a) return a.file_id < b.file_id;
    if (ka->second.time != kb->second.time) return ka->second.time < kb->second.time;
    if (ka->second.file_name != kb->second.file_name)
      return ka->second.file_name < kb->second.file_name;
    // The id settles equal times and names, so the order does not depend on how the clips arrived.
    return a.file_id < b.file_id;
  });
}

std::vector<ShotListIds> collect_shot_list_ids(const std::vector<cekim_listesi::ShotList>& lists) {
  std::vector<ShotListIds> out;
  for (const cekim_listesi::ShotList& list : lists) {
    ShotListIds ids{list.ad, {}};
    for (const cekim_listesi::ShotListSlot& slot : list.kutucuklar)
      if (slot.file_id) ids.ids.push_back(*slot.file_id);
    // A list with no filled slot is left out altogether.
    if (!ids.ids.empty()) out.push_back(std::move(ids));
  }
  return out;
}

// The probe is the last resort, called only when the clip is not marked silent and has no stored
// count. Stored counts are held to 1 through 16, so 0 becomes 1 and 24 becomes 16.
void count_link_audio_channels(std::vector<LinkClip>& clips, const AudioProbe& probe) {
  for (LinkClip& clip : clips) {
    if (clip.no_audio) {
      clip.audio_channel_count = 0;
    } else if (clip.audio_channels) {
      clip.audio_channel_count =
          static_cast<std::uint32_t>(std::clamp<std::int64_t>(*clip.audio_channels, 1, 16));
    } else if (auto probed = probe(clip.path); !probed) {
      // No answer is not the same as no audio: the clip gets one channel and no_audio stays false.
      // Only a probed 0 marks it silent.
      clip.audio_channel_count = 1;
    } else if (*probed == 0) {
      clip.no_audio = true;
      clip.audio_channel_count = 0;
    } else {
      clip.audio_channel_count = std::min<std::uint32_t>(*probed, 16);
    }
  }
}

}  // namespace corvak::link
