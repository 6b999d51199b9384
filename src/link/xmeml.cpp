/*
 * Builds an xmeml version 4 project as text from a LinkSelection. write_xmeml_project writes the
 * master clips first and the sequences after them, because sequence items look up the master ids
 * recorded on the way. One XmemlState runs through the whole document: it hands out the numbers
 * for ids, remembers which files have been written in full and maps files to master clips. Times
 * are turned into frames at the clip's own rate and, for sequences, converted again to the
 * sequence's rate. The small element helpers insert text as it is, so names and notes are escaped
 * before they reach them.
 */
#include "link/xmeml.h"

#include <algorithm>
#include <cmath>

#include "link/araclar.h"
#include "link/plan.h"
#include "link/zaman.h"
#include "runtime/fill.h"
#include "runtime/text.h"

namespace corvak::link {
namespace {

// n must not be negative, as the cast would turn it into a huge length.
std::string pad(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
std::string line(int n, const std::string& text) { return pad(n) + text + "\n"; }
// The value goes in unescaped, which lets ready-made markup and numbers through; free text must
// pass escape_xml_text first.
std::string el(const char* name, const std::string& value) {
  return fill_in("<{}>{}</{}>", name, value, name);
}
std::string el(const char* name, std::int64_t value) { return el(name, std::to_string(value)); }

// xmeml states a rate as a whole timebase and an NTSC flag that slows it by 1000/1001. 30000/1001
// becomes 30 with TRUE, and 25/1 becomes 25 with FALSE.
std::string rate_element(Rate rate) {
  if (rate.den == 1001)
    return "<rate>" + el("timebase", rate.num / 1000) + el("ntsc", "TRUE") + "</rate>";
  // The timebase has to be whole, so a fraction over another denominator is rounded: 2997/100
  // gives 30 with FALSE.
  const auto base = static_cast<std::int64_t>(
      std::llround(static_cast<double>(rate.num) / static_cast<double>(rate.den)));
  return "<rate>" + el("timebase", base) + el("ntsc", "FALSE") + "</rate>";
}

bool has_audio(const LinkClip& clip) { return !clip.no_audio; }
// A clip with audio has at least one channel even if its count is 0. The 0 for silent clips is
// what keeps the loops over channels from making audio items.
std::int64_t channels_of(const LinkClip& clip) {
  return has_audio(clip) ? std::max<std::int64_t>(1, clip.audio_channel_count) : 0;
}

// The rate files, master clips and their markers are counted at.
Rate own_rate(const LinkClip& clip) { return xmeml_rate(clip_frame_rate(clip.fps)); }

// The clip's length at its own rate. The file, the master clip and the limits for markers all use
// it, so they agree on where the clip ends.
std::int64_t clip_frames(const LinkClip& clip) {
  return frames_from_ms(clip.duration_ms, own_rate(clip));
}

// Name and comment must arrive escaped. An `out` of -1 marks a point without length; ranges pass a
// real end frame.
std::string marker(const std::string& name, const std::string& comment, std::int64_t in,
                   std::int64_t out) {
  return "<marker>" + el("name", name) + el("comment", comment) + el("in", in) + el("out", out) +
         "</marker>";
}

// The first n characters (Unicode scalar values) of a text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte tells how long a UTF-8 character is, so the cut never falls inside a
    // well-formed one. Two characters of "Gün" are three bytes, "Gü". If the text breaks off
    // inside its last character, the min below keeps the length within the text.
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

// Cuts at line feeds and drops one carriage return before each, so "a\r\nb" gives "a" and "b". An
// empty note gives one empty line, which parse_note_line then refuses.
std::vector<std::string> note_lines(std::string_view note) {
  std::vector<std::string> out;
  while (true) {
    const auto cut = note.find('\n');
    std::string_view piece = note.substr(0, cut);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out.emplace_back(piece);
    if (cut == std::string_view::npos) break;
    note.remove_prefix(cut + 1);
  }
  return out;
}

// Writes what hangs on a master clip: markers for ranges, points, defects and timed note lines,
// then the logging note and the comments. Marker positions are frames in the clip's own rate, not
// in that of a sequence.
std::string annotations(const LinkClip& clip, const Sozluk& words, int indent) {
  const Rate rate = own_rate(clip);
  const std::int64_t dur = clip_frames(clip);
  const auto frames = [&](std::int64_t ms) { return frames_from_ms(ms, rate); };
  std::string out;
  // Ranges and points share this counter, and titled ones advance it too. After two ranges, an
  // untitled first point is named with the clip's name and 3.
  std::int64_t n = 0;
  for (const LinkRange& range : clip.ranges) {
    ++n;
    const ClipSpan span = span_in_clip(frames(range.start_ms), frames(range.end_ms), dur);
    out += line(
        indent,
        marker(escape_xml_text(range.title ? *range.title : clip.name + " " + std::to_string(n)),
               escape_xml_text(range.note.value_or("")), span.start, span.start + span.length));
  }
  for (const LinkRange& point : clip.markers) {
    ++n;
    // The start is passed as both ends because a point has no length; only the resulting start is
    // used.
    const ClipSpan span = span_in_clip(frames(point.start_ms), frames(point.start_ms), dur);
    out += line(indent, marker(escape_xml_text(point.title ? *point.title
                                                           : clip.name + " " + std::to_string(n)),
                               escape_xml_text(point.note.value_or("")), span.start, -1));
  }
  for (const LinkDefect& defect : clip.defects) {
    const ClipSpan span = span_in_clip(frames(defect.start_ms), frames(defect.end_ms), dur);
    out += line(indent, marker(escape_xml_text(defect_word(defect, words)), "", span.start,
                               span.start + span.length));
  }
  // A note line timed past the clip's end stays in the note only.
  if (clip.note)
    for (const std::string& text : note_lines(*clip.note))
      if (auto mark = parse_note_line(text); mark && mark->seconds <= clip.duration_ms / 1000)
        out += line(indent, marker(escape_xml_text(first_chars(mark->text, 40)),
                                   escape_xml_text(mark->text),
                                   span_in_clip(frames(mark->seconds * 1000), 0, dur).start, -1));
  // The full note goes into both logging fields, timed lines included, so turning a line into a
  // marker takes nothing out of the note. The element is written even when the note is empty.
  const std::string note =
      escape_xml_text(clip.note ? std::string(trim_white(*clip.note)) : std::string());
  out += line(indent,
              "<logginginfo>" + el("description", note) + el("lognote", note) + "</logginginfo>");
  // Tags, camera and recording share one comment field, joined by commas: tags "a" and "b" with
  // camera "C" give "a, b, C". With none of them the element is left out.
  std::vector<std::string> comments = clip.tags;
  if (clip.camera) comments.push_back(*clip.camera);
  if (clip.recording) comments.push_back(recording_keyword(words.kayit, *clip.recording));
  if (!comments.empty()) {
    std::string joined;
    for (const auto& c : comments) joined += (joined.empty() ? "" : ", ") + c;
    out +=
        line(indent, "<comments>" + el("mastercomment1", escape_xml_text(joined)) + "</comments>");
  }
  return out;
}

// Used for the id attribute and for the links that point to it, so both sides always spell the id
// alike.
std::string clip_item_id(std::int64_t n) { return "clipitem-" + std::to_string(n); }
// The short form refers to a file element written earlier in the document, so the full element
// with this id has to come first.
std::string file_ref(const LinkClip& clip) {
  return fill_in("<file id=\"file-{}\"/>", clip.file_id);
}
// Names the channel of the source file that an audio item plays, counted from 1.
std::string source_track(std::int64_t t) {
  return "<sourcetrack>" + el("mediatype", "audio") + el("trackindex", t) + "</sourcetrack>";
}

struct Placed {
  std::string video;
  std::vector<std::string> audio;  // per track t = 1..channels
};

// Lays the clips' pieces end to end. xmeml groups items by track and not by clip, so one pass
// collects the video items, one text per audio track and the markers separately, and the sequence
// is put together at the end.
std::string sequence_text(XmemlState& state, const LinkSequence& sequence) {
  const SequenceFormat format = choose_sequence_format(sequence.clips);
  const Rate srate = format.rate;
  const std::string rate = rate_element(srate);
  const bool drop = timeline_drop_frame(format, sequence.clips);
  // The clip with the most channels decides the number of audio tracks. It starts at 1, so a
  // sequence of silent clips still has one, empty, track.
  std::int64_t tracks = 1;
  for (const LinkClip* clip : sequence.clips)
    if (has_audio(*clip)) tracks = std::max(tracks, channels_of(*clip));
  std::string video_items;
  std::vector<std::string> audio_items(static_cast<std::size_t>(tracks));
  std::vector<std::int64_t> audio_counts(static_cast<std::size_t>(tracks), 0);
  std::int64_t video_count = 0;
  std::string markers;
  // The running position in sequence frames. After the loop it is the sequence's total length.
  std::int64_t p = 0;
  for (const LinkClip* clip : sequence.clips) {
    const Rate crate = own_rate(*clip);
    const std::int64_t dur = clip_frames(*clip);
    for (const TimelinePiece& piece : timeline_pieces(*clip, crate)) {
      // The start and the length are converted and the end is their sum. Converting the end
      // separately could round differently and make the source part a frame longer or shorter than
      // its place on the timeline.
      const std::int64_t in = to_timeline_frames(piece.source_in, crate, srate);
      const std::int64_t len = to_timeline_frames(piece.source_length, crate, srate);
      const std::int64_t out = in + len;
      const std::int64_t duration = to_timeline_frames(dur, crate, srate);
      // A piece that rounds to no frames is left out before it takes ids, track positions or a
      // marker.
      if (len <= 0) continue;
      const std::int64_t channels = channels_of(*clip);
      // The ids of the whole group are drawn before any item is written, because the link list in
      // each item names all of them.
      const std::int64_t video_id = state.next();
      std::vector<std::int64_t> audio_ids;
      for (std::int64_t t = 0; t < channels; ++t) audio_ids.push_back(state.next());
      const std::string name = escape_xml_text(piece.name);
      // Finds the master clip written earlier for this file. A file without one gets an empty
      // masterclipid.
      const auto master = state.master_clips.find(clip->file_id);
      const std::string master_id =
          master == state.master_clips.end() ? std::string() : master->second;
      // Shared by the video item and its audio items so that they stay aligned. start and end are
      // places in the sequence, in and out are places in the source, and all are in sequence
      // frames: a 24-frame piece after a 48-frame one runs from 48 to 72.
      const std::string common = el("masterclipid", master_id) + el("name", name) +
                                 el("enabled", "TRUE") + el("duration", duration) + rate +
                                 el("start", p) + el("end", p + len) + el("in", in) +
                                 el("out", out);
      std::vector<LinkEntry> links;
      // Links name an item by its position within its own track, so each track counts separately.
      // When a stereo clip follows a mono one, its items are number 2 on audio track 1 and number
      // 1 on audio track 2.
      ++video_count;
      links.push_back({clip_item_id(video_id), false, 1, video_count});
      for (std::int64_t t = 1; t <= channels; ++t) {
        const auto index = static_cast<std::size_t>(t - 1);
        links.push_back({clip_item_id(audio_ids[index]), true, t, ++audio_counts[index]});
      }
      const std::string link_lines = write_xmeml_links(links, 16);
      // write_xmeml_file gives just a reference here if a master clip has already written the
      // file. The audio items can use file_ref directly because the video track comes before the
      // audio tracks in the text.
      video_items += line(14, fill_in("<clipitem id=\"{}\">", clip_item_id(video_id)) + common) +
                     write_xmeml_file(state.written_files, *clip, 16) + link_lines +
                     line(14, "</clipitem>");
      for (std::int64_t t = 1; t <= channels; ++t) {
        const auto index = static_cast<std::size_t>(t - 1);
        audio_items[index] +=
            line(14, fill_in("<clipitem id=\"{}\">", clip_item_id(audio_ids[index])) + common +
                         file_ref(*clip) + source_track(t)) +
            link_lines + line(14, "</clipitem>");
      }
      const std::string comment =
          piece.note ? escape_xml_text(trim_white(*piece.note)) : std::string();
      // Besides the markers on master clips, the sequence gets a point marker at the start of each
      // placed piece, carrying the piece's name and note.
      markers += line(8, marker(name, comment, p, -1));
      p += len;
    }
  }
  // Drawn from the same counter as the clip items, so sequence numbers are unique but not
  // consecutive.
  const std::int64_t number = state.next();
  std::string text = line(10, fill_in("<sequence id=\"sequence-{}\">", number));
  text += line(12, el("name", escape_xml_text(sequence.name)));
  text += line(12, el("duration", p));
  text += line(12, rate);
  // Drop-frame timecode is written with a semicolon before the frames, and the display format has
  // to say the same.
  text += line(12, "<timecode>" + rate + el("string", drop ? "00:00:00;00" : "00:00:00:00") +
                       el("frame", 0) + el("displayformat", drop ? "DF" : "NDF") + "</timecode>");
  text += line(12, "<media>");
  text += line(14, "<video>");
  text += line(16, "<format><samplecharacteristics>" + rate + el("width", format.width) +
                       el("height", format.height) + el("pixelaspectratio", "square") +
                       el("fielddominance", "none") + "</samplecharacteristics></format>");
  text += line(16, "<track>") + video_items + line(16, "</track>");
  text += line(14, "</video>");
  text += line(14, "<audio>");
  text += line(16, el("numOutputChannels", 2));
  text += line(16, "<format><samplecharacteristics>" + el("depth", 16) + el("samplerate", 48000) +
                       "</samplecharacteristics></format>");
  // Tracks are written even when they hold no items.
  for (const std::string& items : audio_items)
    text += line(16, "<track>") + items + line(16, "</track>");
  text += line(14, "</audio>");
  text += line(12, "</media>");
  text += markers;
  text += line(10, "</sequence>");
  return text;
}

// The name is escaped here, so callers pass it raw, while `children` must already be finished
// markup.
std::string bin(const std::string& name, const std::string& children) {
  return line(6, "<bin>") + line(8, el("name", escape_xml_text(name))) + line(8, "<children>") +
         children + line(8, "</children>") + line(6, "</bin>");
}

}  // namespace

// Accepts a time in square brackets at the start of a line, as minutes:seconds or
// hours:minutes:seconds, followed by text. A missing bracket, a part that is not a number, one or
// more than three parts, or no text after the bracket gives no mark, and the line stays plain note
// text.
std::optional<NoteMark> parse_note_line(std::string_view raw) {
  const std::string_view text = trim_white(raw);
  if (text.empty() || text.front() != '[') return std::nullopt;
  const auto close = text.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inside = text.substr(1, close - 1);
  std::vector<std::int64_t> parts;
  while (true) {
    const auto cut = inside.find(':');
    std::string_view piece = trim_white(inside.substr(0, cut));
    // One leading plus is allowed. Demanding digits after that refuses "-5" and "1.5", and the
    // test for empty refuses "1::2", which all_of alone would let pass.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() || !std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    auto value = parse_whole_number(piece);
    if (!value) return std::nullopt;
    parts.push_back(*value);
    if (cut == std::string_view::npos) break;
    inside.remove_prefix(cut + 1);
  }
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  const std::string rest(trim_white(text.substr(close + 1)));
  if (rest.empty()) return std::nullopt;
  // "[1:05] Vows" gives 65 and "[1:02:03] Vows" gives 3723. Parts are not held to 59, so "[90:00]"
  // is read as 5400 seconds.
  const std::int64_t seconds =
      parts.size() == 2 ? parts[0] * 60 + parts[1] : parts[0] * 3600 + parts[1] * 60 + parts[2];
  return NoteMark{seconds, rest};
}

// A link needs two ends, so a silent clip with its single video item gets none. The list includes
// the item that carries it, which lets the same text go into every item of the group.
std::string write_xmeml_links(const std::vector<LinkEntry>& entries, int indent) {
  if (entries.size() < 2) return {};
  std::string out;
  for (const LinkEntry& e : entries)
    out += line(indent, "<link>" + el("linkclipref", e.clip_item) +
                            el("mediatype", e.audio ? "audio" : "video") +
                            el("trackindex", e.track) + el("clipindex", e.clip_index) +
                            (e.audio ? el("groupindex", 1) : std::string()) + "</link>");
  return out;
}

// The insert both tests and records: the first call for a file writes the full element and later
// calls give the reference. `written` must therefore live as long as the document being built.
std::string write_xmeml_file(std::set<std::int64_t>& written, const LinkClip& clip, int j) {
  if (!written.insert(clip.file_id).second) return line(j, file_ref(clip));
  const Rate rate = own_rate(clip);
  std::string url = file_url_of_path(clip.path);
  url.replace(0, 7, "file://localhost");
  std::string out = line(j, fill_in("<file id=\"file-{}\">", clip.file_id));
  out += line(j + 2, el("name", escape_xml_text(clip.file_name)));
  out += line(j + 2, el("pathurl", escape_xml_text(url)));
  out += line(j + 2, rate_element(rate));
  out += line(j + 2, el("duration", clip_frames(clip)));
  // The start timecode is given as text and as a frame count, both from tc_start_frames, so they
  // cannot disagree. Without one the element is left out.
  if (clip.has_timecode)
    out +=
        line(j + 2, "<timecode>" + rate_element(rate) +
                        el("string", timecode_text(clip.tc_start_frames, rate, clip.drop_frame)) +
                        el("frame", clip.tc_start_frames) +
                        el("displayformat", clip.drop_frame ? "DF" : "NDF") + "</timecode>");
  out += line(j + 2, "<media>");
  out +=
      line(j + 4, "<video><samplecharacteristics>" + rate_element(rate) +
                      el("width", picture_side(clip.width)) +
                      el("height", picture_side(clip.height)) + "</samplecharacteristics></video>");
  if (has_audio(clip))
    out += line(j + 4, "<audio><samplecharacteristics>" + el("depth", 16) +
                           el("samplerate", 48000) + "</samplecharacteristics>" +
                           el("channelcount", channels_of(clip)) + "</audio>");
  out += line(j + 2, "</media>");
  out += line(j, "</file>");
  return out;
}

// Writes a clip with one video item and one audio item per channel, followed by its annotations.
// The id is returned with the text so that the caller can record it for the sequences.
MasterClipText write_xmeml_masterclip(XmemlState& state, const LinkClip& clip, const Sozluk& words,
                                      int i) {
  const std::string master = "masterclip-" + std::to_string(state.next());
  const std::int64_t video = state.next();
  std::vector<std::int64_t> audio;
  for (std::int64_t t = 0; t < channels_of(clip); ++t) audio.push_back(state.next());
  const std::string name = escape_xml_text(clip.name);
  const std::string rate = rate_element(own_rate(clip));
  const std::int64_t duration = clip_frames(clip);
  const std::string item_tail =
      el("masterclipid", master) + el("name", name) + rate + el("duration", duration);
  // In a master clip every item is alone on its track, so the position is 1 throughout, unlike the
  // running counts in sequence_text.
  std::vector<LinkEntry> links{{clip_item_id(video), false, 1, 1}};
  for (std::size_t t = 0; t < audio.size(); ++t)
    links.push_back({clip_item_id(audio[t]), true, static_cast<std::int64_t>(t + 1), 1});
  const std::string link_lines = write_xmeml_links(links, i + 10);
  std::string out = line(i, fill_in("<clip id=\"{}\">", master));
  out += line(i + 2, el("masterclipid", master));
  out += line(i + 2, el("ismasterclip", "TRUE"));
  out += line(i + 2, el("name", name));
  out += line(i + 2, el("duration", duration));
  out += line(i + 2, rate);
  out += line(i + 2, "<media>");
  out += line(i + 4, "<video><track>");
  out += line(i + 8, fill_in("<clipitem id=\"{}\">", clip_item_id(video)) + item_tail);
  // The file is described inside the video item. The audio items below only refer to it, so this
  // has to stay ahead of them.
  out += write_xmeml_file(state.written_files, clip, i + 10) + link_lines;
  out += line(i + 8, "</clipitem>");
  out += line(i + 4, "</track></video>");
  if (has_audio(clip)) {
    out += line(i + 4, "<audio>");
    for (std::size_t t = 0; t < audio.size(); ++t) {
      out += line(i + 6, "<track>");
      out += line(i + 8, fill_in("<clipitem id=\"{}\">", clip_item_id(audio[t])) + item_tail);
      out += line(i + 10, file_ref(clip));
      out += line(i + 10, source_track(static_cast<std::int64_t>(t + 1)));
      out += link_lines;
      out += line(i + 8, "</clipitem>");
      out += line(i + 6, "</track>");
    }
    out += line(i + 4, "</audio>");
  }
  out += line(i + 2, "</media>");
  out += annotations(clip, words, i + 2);
  out += line(i, "</clip>");
  return {master, out};
}

// Clips in folders go into one bin per folder, and clips without folders follow directly under the
// project. The timelines come last.
ProjectDocument write_xmeml_project(const LinkSelection& selection, const Sozluk& words) {
  XmemlState state;
  std::string children;
  for (const std::string& folder : distinct_clip_folders(selection.clips)) {
    std::string masters;
    for (const LinkClip& clip : selection.clips) {
      if (std::ranges::find(clip.folders, folder) == clip.folders.end()) continue;
      auto written = write_xmeml_masterclip(state, clip, words, 10);
      // A clip in two folders gets two master clips with different ids. emplace keeps the first,
      // so sequences refer to the one in the first folder's bin.
      state.master_clips.emplace(clip.file_id, written.id);
      masters += written.text;
    }
    children += bin(folder, masters);
  }
  for (const LinkClip& clip : selection.clips) {
    // Clips with folders were written above; taking them again would add another master clip at
    // the top level.
    if (!clip.folders.empty()) continue;
    auto written = write_xmeml_masterclip(state, clip, words, 6);
    state.master_clips.emplace(clip.file_id, written.id);
    children += written.text;
  }
  ProjectDocument document;
  std::string sequences;
  // Planned in the order the project shows them. The returned document lists the raw names, while
  // the escaping happens inside the text.
  for (const LinkSequence& sequence : plan_link_sequences(selection, words)) {
    sequences += sequence_text(state, sequence);
    document.timelines.push_back(sequence.name);
  }
  // Without timelines no empty bin is added. The bin is named differently for selects and for shot
  // lists, the latter with a fallback word.
  if (!document.timelines.empty())
    children +=
        bin(selection.selects ? words.secmeler : word_or(words.liste, "Shot list"), sequences);
  // `children` already carries its own indentation and line ends, so it goes in unchanged between
  // the wrapper lines.
  document.text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">\n" +
      line(2, "<project>") + line(4, el("name", escape_xml_text(selection.name))) +
      line(4, "<children>") + children + line(4, "</children>") + line(2, "</project>") +
      "</xmeml>\n";
  return document;
}

}  // namespace corvak::link
