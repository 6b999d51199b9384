/*
 * Builds the FCPXML text by joining strings. write_fcpxml walks the clips to register their
 * formats and write the assets, then writes the event clips and keyword collections, and then the
 * projects. One Formats table serves all of these steps, and since a project may still add a
 * format, its lines are rendered last although they stand first in the document. Positions are
 * counted in frames, at the rate of the clip or of the sequence, and become time strings only when
 * written.
 */
#include "link/fcpxml.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "link/araclar.h"
#include "link/plan.h"
#include "link/zaman.h"
#include "runtime/fill.h"
#include "runtime/text.h"

namespace corvak::link {
namespace {

enum class ColourKind { Rec709 = 0, Hlg = 1, Pq = 2 };

// Clips share a format only when all four fields agree, which is the comparison Formats::id_of
// searches with. The same size and rate in HLG and in Rec. 709 therefore gives two formats.
struct FormatEntry {
  Rate rate;
  std::int64_t width = 0;
  std::int64_t height = 0;
  ColourKind colour = ColourKind::Rec709;
  bool operator==(const FormatEntry&) const = default;
};

const char* colour_space(ColourKind kind) {
  switch (kind) {
    case ColourKind::Hlg:
      return "9-18-9 (Rec. 2020 HLG)";
    case ColourKind::Pq:
      return "9-16-9 (Rec. 2020 PQ)";
    case ColourKind::Rec709:
      break;
  }
  return "1-1-1 (Rec. 709)";
}

// The transfer names must match exactly; anything else is treated as Rec. 709.
ColourKind colour_of(const LinkClip& clip) {
  if (clip.color_transfer == "arib-std-b67") return ColourKind::Hlg;
  if (clip.color_transfer == "smpte2084") return ColourKind::Pq;
  return ColourKind::Rec709;
}

// An id is the entry's position counted from 1, so entries may only be appended: removing or
// reordering one would break ids already written into assets and clips. Registering A, B, A gives
// r1, r2, r1.
class Formats {
 public:
  std::string id_of(const FormatEntry& entry) {
    auto it = std::ranges::find(entries_, entry);
    if (it == entries_.end()) {
      entries_.push_back(entry);
      it = entries_.end() - 1;
    }
    return "r" + std::to_string(it - entries_.begin() + 1);
  }
  std::string lines() const {
    std::string out;
    for (std::size_t n = 0; n < entries_.size(); ++n) {
      const FormatEntry& e = entries_[n];
      out += fill_in(
          "    <format id=\"r{}\" frameDuration=\"{}\" width=\"{}\" height=\"{}\" "
          "colorSpace=\"{}\"/>\n",
          static_cast<std::int64_t>(n + 1), one_frame_time(e.rate), e.width, e.height,
          colour_space(e.colour));
    }
    return out;
  }

 private:
  std::vector<FormatEntry> entries_;
};

// The result brings its own leading space, so callers put it straight after the previous attribute
// and a missing note leaves no gap.
std::string note_attribute(const std::optional<std::string>& note) {
  if (!note) return {};
  return fill_in(" note=\"{}\"", escape_xml_text(trim_white(*note)));
}

std::string tc_format(const LinkClip& clip) { return clip.drop_frame ? "DF" : "NDF"; }

// Derived from the file id alone, so event clips and spine clips can name their asset without a
// lookup.
std::string asset_id(const LinkClip& clip) { return "a" + std::to_string(clip.file_id); }

std::string audio_attributes(const LinkClip& clip) {
  if (clip.no_audio) return "hasAudio=\"0\"";
  return fill_in("hasAudio=\"1\" audioSources=\"1\" audioChannels=\"{}\"",
                 static_cast<std::int64_t>(std::max<std::uint32_t>(clip.audio_channel_count, 1)));
}

// Positions inside the clip are shifted by its start timecode, as the asset's own start is: a span
// that begins at frame 50 of a clip whose tc_start_frames is 90000 is written at frame 90050.
std::string event_clip(const LinkClip& clip, const std::string& format_id, const Sozluk& words) {
  const Rate rate = clip_frame_rate(clip.fps);
  const std::int64_t tc = clip.tc_start_frames;
  const std::int64_t dur = frames_from_ms(clip.duration_ms, rate);
  const auto frames = [&](std::int64_t ms) { return frames_from_ms(ms, rate); };
  const auto time = [&](std::int64_t n) { return fcpxml_time(rate, n); };
  const std::string start = time(tc);
  const std::string duration = time(dur);
  std::string children;
  if (clip.note)
    children += fill_in("        <note>{}</note>\n", escape_xml_text(trim_white(*clip.note)));
  for (const std::string& keyword : link_keywords(clip, words.kayit))
    children += fill_in("        <keyword start=\"{}\" duration=\"{}\" value=\"{}\"/>\n", start,
                        duration, escape_xml_text(keyword));
  std::int64_t i = 0;
  for (const LinkRange& range : clip.ranges) {
    ++i;
    const ClipSpan span = span_in_clip(frames(range.start_ms), frames(range.end_ms), dur);
    const std::string name = range.title ? *range.title : clip.name + " " + std::to_string(i);
    children +=
        fill_in("        <rating name=\"{}\" start=\"{}\" duration=\"{}\" value=\"favorite\"{}/>\n",
                escape_xml_text(name), time(tc + span.start), time(span.length),
                note_attribute(range.note));
  }
  std::int64_t j = 0;
  for (const LinkRange& marker : clip.markers) {
    ++j;
    // Untitled markers go on counting after the ranges, so the two kinds do not share a number:
    // with 2 ranges the first marker is number 3.
    const std::string name =
        marker.title
            ? *marker.title
            : clip.name + " " + std::to_string(static_cast<std::int64_t>(clip.ranges.size()) + j);
    // Only the start of a marker counts. It is passed as both ends, and the duration written below
    // is one frame whatever length the span has.
    const ClipSpan span = span_in_clip(frames(marker.start_ms), frames(marker.start_ms), dur);
    children += fill_in("        <marker start=\"{}\" duration=\"{}\" value=\"{}\"{}/>\n",
                        time(tc + span.start), one_frame_time(rate), escape_xml_text(name),
                        note_attribute(marker.note));
  }
  // Unlike the markers above, a defect is written with the length of its span.
  for (const LinkDefect& defect : clip.defects) {
    const ClipSpan span = span_in_clip(frames(defect.start_ms), frames(defect.end_ms), dur);
    children += fill_in("        <marker start=\"{}\" duration=\"{}\" value=\"{}\"/>\n",
                        time(tc + span.start), time(span.length),
                        escape_xml_text(defect_word(defect, words)));
  }
  std::string head = fill_in(
      "      <asset-clip ref=\"{}\" name=\"{}\" start=\"{}\" duration=\"{}\" format=\"{}\" "
      "tcFormat=\"{}\"",
      asset_id(clip), escape_xml_text(clip.name), start, duration, format_id, tc_format(clip));
  if (children.empty()) return head + "/>\n";
  return head + ">\n" + children + "      </asset-clip>\n";
}

struct AssetInfo {
  std::string format_id;
};

// Lays the pieces of all clips end to end. offset is the running position in sequence frames, so
// after the loops it is also the duration of the sequence.
std::string project(const LinkSequence& sequence, Formats& formats,
                    const std::map<std::int64_t, AssetInfo>& assets) {
  const SequenceFormat format = choose_sequence_format(sequence.clips);
  const Rate srate = format.rate;
  // The sequence is registered as Rec. 709 whatever its clips are. If a clip already brought the
  // same rate, size and colour, its id is reused and no line is added.
  const std::string format_id =
      formats.id_of({srate, format.width, format.height, ColourKind::Rec709});
  std::int64_t offset = 0;
  std::string spine;
  for (const LinkClip* clip : sequence.clips) {
    const Rate crate = clip_frame_rate(clip->fps);
    const std::int64_t tc = clip->tc_start_frames;
    for (const TimelinePiece& piece : timeline_pieces(*clip, crate)) {
      const std::int64_t s = piece.source_in;
      // The length is converted to the sequence rate, in which offset counts, while the source
      // position stays in the clip's rate. A piece that comes to no frames is skipped and leaves
      // no gap.
      const std::int64_t l = to_timeline_frames(piece.source_length, crate, srate);
      if (l <= 0) continue;
      const std::string name = piece.name;
      const std::string note = note_attribute(piece.note);
      const auto it = assets.find(clip->file_id);
      const std::string clip_format = it == assets.end() ? std::string() : it->second.format_id;
      spine += fill_in(
          "            <asset-clip ref=\"{}\" offset=\"{}\" name=\"{}\" start=\"{}\" "
          "duration=\"{}\" "
          "format=\"{}\" tcFormat=\"{}\">\n",
          asset_id(*clip), fcpxml_time(srate, offset), escape_xml_text(name),
          fcpxml_time(crate, s + tc), fcpxml_time(srate, l), clip_format, tc_format(*clip));
      // The marker carries the piece's name and note on its first frame. Its start equals the
      // start of the enclosing clip because times inside that element are in source time, not in
      // sequence time.
      spine +=
          fill_in("              <marker start=\"{}\" duration=\"{}\" value=\"{}\"{}/>\n",
                  fcpxml_time(crate, s + tc), one_frame_time(crate), escape_xml_text(name), note);
      spine += "            </asset-clip>\n";
      // Adding the converted length makes the next piece start where this one ends: lengths of 48
      // and 30 place the pieces at 0 and 48, and the sequence lasts 78 frames.
      offset += l;
    }
  }
  return fill_in("      <project name=\"{}\">\n", escape_xml_text(sequence.name)) +
         fill_in(
             "        <sequence format=\"{}\" duration=\"{}\" tcStart=\"0s\" tcFormat=\"{}\" "
             "audioLayout=\"stereo\" audioRate=\"48k\">\n",
             format_id, fcpxml_time(srate, offset),
             timeline_drop_frame(format, sequence.clips) ? "DF" : "NDF") +
         "          <spine>\n" + spine +
         "          </spine>\n        </sequence>\n      </project>\n";
}

}  // namespace

ProjectDocument write_fcpxml(const LinkSelection& selection, const Sozluk& words) {
  Formats formats;
  std::map<std::int64_t, AssetInfo> assets;
  std::string asset_lines;
  std::string clip_lines;
  for (const LinkClip& clip : selection.clips) {
    const Rate rate = clip_frame_rate(clip.fps);
    const std::string format_id =
        formats.id_of({rate, picture_side(clip.width), picture_side(clip.height), colour_of(clip)});
    asset_lines += fill_in(
        "    <asset id=\"{}\" name=\"{}\" start=\"{}\" duration=\"{}\" hasVideo=\"1\" "
        "format=\"{}\" {}>\n",
        asset_id(clip), escape_xml_text(clip.file_name), fcpxml_time(rate, clip.tc_start_frames),
        fcpxml_time(rate, frames_from_ms(clip.duration_ms, rate)), format_id,
        audio_attributes(clip));
    asset_lines += fill_in("      <media-rep kind=\"original-media\" src=\"{}\"/>\n",
                           escape_xml_text(file_url_of_path(clip.path)));
    asset_lines += "    </asset>\n";
    // Event clips and projects look the format up by file id, so this loop has to finish before
    // either is written.
    assets.emplace(clip.file_id, AssetInfo{format_id});
  }
  std::vector<std::string> collections;
  for (const LinkClip& clip : selection.clips) {
    clip_lines += event_clip(clip, assets[clip.file_id].format_id, words);
    for (const std::string& keyword : link_keywords(clip, words.kayit))
      add_keyword(collections, keyword);
  }
  for (const std::string& keyword : collections)
    clip_lines += fill_in("      <keyword-collection name=\"{}\"/>\n", escape_xml_text(keyword));
  ProjectDocument document;
  for (const LinkSequence& sequence : plan_link_sequences(selection, words)) {
    clip_lines += project(sequence, formats, assets);
    document.timelines.push_back(sequence.name);
  }
  document.text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.10\">\n"
      "  <resources>\n" +
      formats.lines() + asset_lines + "  </resources>\n  <library>\n" +
      fill_in("    <event name=\"{}\">\n", escape_xml_text(selection.name)) + clip_lines +
      "    </event>\n  </library>\n</fcpxml>\n";
  return document;
}

}  // namespace corvak::link
