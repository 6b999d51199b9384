/*
 * Turns a selection into named timelines and does the frame arithmetic for placing clips on them.
 * The planned sequences hold pointers into the selection's clip vector, so the selection must
 * outlive the plan and that vector must not grow or move meanwhile. A sequence's clip list then
 * feeds the choice of format and of drop-frame counting, while pieces and spans are worked out in
 * clip frames and converted to the timeline's rate separately. No state is kept between calls.
 */
#include "link/plan.h"

#include <algorithm>
#include <set>

#include "runtime/text.h"

namespace corvak::link {

namespace {
constexpr const char* kDash = " \u2014 ";
}

bool is_select(const LinkClip& clip) {
  return clip.state == ClipState::Keep || clip.state == ClipState::None;
}

std::int64_t picture_side(std::int64_t side) { return side < 2 ? 1 : side; }

std::string word_or(const std::string& word, const char* fallback) {
  std::string trimmed(trim_white(word));
  return trimmed.empty() ? std::string(fallback) : trimmed;
}

// Folders come out in the order the clips first name them; the set only answers whether one was
// seen.
std::vector<std::string> distinct_clip_folders(const std::vector<LinkClip>& clips) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const LinkClip& clip : clips)
    for (const std::string& folder : clip.folders)
      if (seen.insert(folder).second) out.push_back(folder);
  return out;
}

std::vector<LinkSequence> plan_link_sequences(const LinkSelection& selection, const Sozluk& words) {
  std::vector<LinkSequence> plan;
  std::vector<const LinkClip*> selects;
  for (const LinkClip& clip : selection.clips)
    if (is_select(clip)) selects.push_back(&clip);
  if (selection.selects && !selects.empty()) {
    plan.push_back({words.secmeler + kDash + words.tumu, selects});
    // The folders come from all clips, rejected ones included, so a folder may turn out to hold no
    // select and gets no timeline.
    for (const std::string& folder : distinct_clip_folders(selection.clips)) {
      std::vector<const LinkClip*> in_folder;
      for (const LinkClip* clip : selects)
        if (std::ranges::find(clip->folders, folder) != clip->folders.end())
          in_folder.push_back(clip);
      if (!in_folder.empty())
        plan.push_back({words.secmeler + kDash + folder, std::move(in_folder)});
    }
  }
  const std::string list_label = word_or(words.liste, "Shot list");
  for (const ShotListIds& list : selection.shot_lists) {
    std::vector<const LinkClip*> found;
    // List order and repeated ids are kept, and ids outside the selection are dropped. is_select
    // is not asked here, so a rejected clip still appears in its shot list.
    for (std::int64_t id : list.ids) {
      const auto it = std::ranges::find(selection.clips, id, &LinkClip::file_id);
      if (it != selection.clips.end()) found.push_back(&*it);
    }
    if (!found.empty()) plan.push_back({list_label + kDash + list.name, std::move(found)});
  }
  // A repeated name takes "name n", avoiding both the names taken so far and
  // every name the plan had before this step.
  std::set<std::string> original;
  // For the names "A", "A", "A 2", the second "A" passes over "A 2" because a later sequence owns
  // it and becomes "A 3"; the third then keeps its name.
  for (const auto& sequence : plan) original.insert(sequence.name);
  std::set<std::string> taken;
  for (auto& sequence : plan) {
    if (taken.contains(sequence.name)) {
      for (std::int64_t n = 2;; ++n) {
        std::string candidate = sequence.name + " " + std::to_string(n);
        if (!taken.contains(candidate) && !original.contains(candidate)) {
          sequence.name = std::move(candidate);
          break;
        }
      }
    }
    taken.insert(sequence.name);
  }
  return plan;
}

std::vector<TimelinePiece> timeline_pieces(const LinkClip& clip, Rate rate) {
  const std::int64_t dur = frames_from_ms(clip.duration_ms, rate);
  // Stands in for the missing scenes. It is declared outside the loop because `ranges` keeps its
  // address.
  const LinkRange whole{std::nullopt, std::nullopt, 0, clip.duration_ms};
  std::vector<const LinkRange*> ranges;
  for (const LinkRange& range : clip.ranges) ranges.push_back(&range);
  const bool whole_clip = ranges.empty();
  if (whole_clip) ranges.push_back(&whole);
  std::vector<TimelinePiece> pieces;
  for (const LinkRange* range : ranges) {
    TimelinePiece piece;
    piece.whole_clip = whole_clip;
    // The start is held at the clip's end and the end forced past the start. With 100 frames, a
    // scene at 40 to 40 gets length 1, while one at 120 to 130 gets start 100 and length 0.
    piece.source_in = std::min(dur, frames_from_ms(range->start_ms, rate));
    const std::int64_t out = std::max(frames_from_ms(range->end_ms, rate), piece.source_in + 1);
    piece.source_length = std::max<std::int64_t>(0, std::min(dur, out) - piece.source_in);
    piece.name = clip.name;
    if (!whole_clip && range->title && !trim_white(*range->title).empty())
      piece.name += " \u00b7 " + std::string(trim_white(*range->title));
    // A scene's note wins as soon as it is set, even if its text is empty.
    piece.note = !whole_clip && range->note ? range->note : clip.note;
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// For a clip of 100 frames, 150 to 160 becomes start 99, length 1. A clip of 0 frames still gives
// start 0, length 1.
ClipSpan span_in_clip(std::int64_t start, std::int64_t end, std::int64_t clip_frames) {
  const std::int64_t last = std::max<std::int64_t>(0, clip_frames - 1);
  const std::int64_t s = std::clamp<std::int64_t>(start, 0, last);
  const std::int64_t e = std::min(std::max(end, s + 1), std::max(clip_frames, s + 1));
  return {s, e - s};
}

// Multiplies before dividing, in 128 bits so that the product does not overflow. 100 frames at
// 25/1 on a 30000/1001 timeline are 3000000 / 25025, so 119. `clip.num` and `timeline.den` must
// not be 0.
std::int64_t to_timeline_frames(std::int64_t frames, Rate clip, Rate timeline) {
  return static_cast<std::int64_t>(static_cast<__int128>(frames) * timeline.num * clip.den /
                                   (static_cast<__int128>(timeline.den) * clip.num));
}

bool timeline_drop_frame(const SequenceFormat& format, const std::vector<const LinkClip*>& clips) {
  const std::int64_t base = timebase_of(format.rate);
  if (format.rate.den != 1001 || (base != 30 && base != 60)) return false;
  std::int64_t timecoded = 0, dropped = 0;
  for (const LinkClip* clip : clips) {
    if (!clip->has_timecode) continue;
    ++timecoded;
    if (clip->drop_frame) ++dropped;
  }
  // A strict majority: 2 of 3 timecoded clips give 4 > 3, but 2 of 4 give 4 > 4 and stay non-drop.
  // With no timecoded clip it is 0 > 0, also non-drop.
  return 2 * dropped > timecoded;
}

std::string defect_word(const LinkDefect& defect, const Sozluk& words) {
  return defect.kind == DefectKind::OutOfFocus ? word_or(words.odak_kacik, "Out of focus")
                                               : word_or(words.sarsinti, "Camera shake");
}

// Takes the most frequent combination of rate, width and height. `counts` keeps the order of first
// appearance and max_element returns the first of equals, so a tie goes to the format met
// earliest. No clips give the default format.
SequenceFormat choose_sequence_format(const std::vector<const LinkClip*>& clips) {
  if (clips.empty()) return {};
  std::vector<std::pair<SequenceFormat, int>> counts;
  for (const LinkClip* clip : clips) {
    const SequenceFormat format{frame_rate_rational(clip->fps), picture_side(clip->width),
                                picture_side(clip->height)};
    const auto it = std::ranges::find(counts, format, &std::pair<SequenceFormat, int>::first);
    if (it == counts.end())
      counts.emplace_back(format, 1);
    else
      ++it->second;
  }
  const auto best = std::ranges::max_element(
      counts, [](const auto& a, const auto& b) { return a.second < b.second; });
  return best->first;
}

}  // namespace corvak::link
