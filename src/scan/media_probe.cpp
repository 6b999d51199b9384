/*
 * Turns one media file into a MediaProbe by running ffprobe as a limited, low-priority child
 * process and reading its JSON. A run, parse or damage failure becomes a ProbeFailure in an
 * otherwise empty probe. After those checks the probe is filled in an order that matters, because
 * later steps read earlier results: duration feeds the frame-rate verdict, size and codec feed
 * camera identification, and the camera feeds LOG detection. The small JSON helpers answer a
 * missing or wrongly typed value with null or an empty optional, so absent metadata does not fail
 * the probe.
 */
#include "scan/media_probe.h"

#include <fcntl.h>
#include <unistd.h>
#include <cmath>
#include <ctime>
#include <limits>

#include "guc/power_state.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "scan/camera_identification.h"
#include "scan/capture_time_text.h"
#include "scan/clip_settings.h"
#include "scan/container_damage.h"
#include "scan/gpmf_track.h"
#include "scan/log_profile.h"
#include "scan/shooting_settings.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace corvak::scan {

namespace {

using nlohmann::json;

// The pointer refers into the given object, so it is good only while that JSON lives unchanged. An
// array, null or other non-object counts as lacking the key, which lets callers chain lookups
// without checking types first.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const json& object, std::string_view key) {
  auto* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// An integer JSON value within the signed 64-bit range.
std::optional<std::int64_t> int_member(const json& object, std::string_view key) {
  auto* value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  // The JSON parser stores non-negative integers as unsigned, so an ordinary width of 1920 arrives
  // here and not in the branch above. Values past the signed maximum are dropped instead of
  // wrapping to a negative number.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  return std::nullopt;
}

bool nonzero_int(const json& stream, std::string_view object, std::string_view key) {
  auto* inner = member(stream, object);
  if (!inner) return false;
  auto value = int_member(*inner, key);
  return value && *value != 0;
}

// A negative index, or one above 4294967295, counts as no index, and select_streams then cannot
// choose that stream.
std::optional<std::uint32_t> stream_index(const json& stream) {
  auto index = int_member(stream, "index");
  if (!index || *index < 0 || *index > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  return static_cast<std::uint32_t>(*index);
}

bool has_type(const json& stream, std::string_view type) {
  auto* t = text_member(stream, "codec_type");
  return t && *t == type;
}

// Missing or negative sizes count as 0. The division tests for overflow before multiplying, and a
// product too large for 64 bits is held at the maximum, so comparisons between streams stay in
// order.
std::int64_t area(const json& stream) {
  auto w = std::max<std::int64_t>(int_member(stream, "width").value_or(0), 0);
  auto h = std::max<std::int64_t>(int_member(stream, "height").value_or(0), 0);
  if (h != 0 && w > std::numeric_limits<std::int64_t>::max() / h)
    return std::numeric_limits<std::int64_t>::max();
  return w * h;
}

bool usable(std::optional<double> rate) { return rate && std::isfinite(*rate) && *rate > 0; }

bool is_dataless(const std::filesystem::path&) {
  // Linux has no cloud-only placeholder flag: every file's content is local.
  return false;
}

// Separates a file that cannot be read right now from one whose content ffprobe rejects;
// probe_media_using reports the first as NotNow and the second as BadMedia.
bool file_opens(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void damaged_in_log(const std::filesystem::path& path, const std::string& why) {
  write_log_line(kLogWarning,
                 fill_in("dosya bozuk: {} ({})", utf8_lossy(path.filename().string()), why));
}

MediaProbe failed(ProbeFailure failure) {
  MediaProbe probe;
  probe.failure = failure;
  return probe;
}

// A QuickTime creation date with a valid zone wins outright and the file name is not consulted.
// Otherwise container_time comes from creation_time, and captured_at may be taken from the file
// name instead. container_time keeps the container's own value in either case.
void fill_capture_time(const std::filesystem::path& path, const json& format_tags,
                       MediaProbe& probe) {
  bool zone_read = false;
  if (auto* date = text_member(format_tags, "com.apple.quicktime.creationdate")) {
    if (auto read = quicktime_creation_date(trim_white(*date))) {
      probe.container_time = read->first;
      probe.cekim_saat_dilimi = read->second;
      zone_read = true;
    }
  }
  if (!zone_read)
    if (auto* creation = text_member(format_tags, "creation_time"))
      probe.container_time = parse_timestamp_utc(*creation);
  probe.captured_at = probe.container_time;
  if (zone_read) return;
  auto from_name = file_name_time(utf8_lossy(path.filename().string()));
  if (!from_name) return;
  // 50400 seconds is 14 hours, the largest offset quicktime_creation_date accepts, so a smaller
  // gap can be a mere zone difference and the container time stands. A container time 20 hours
  // after the name's time loses to the name; one earlier than the name's time is kept.
  if (!probe.container_time || *probe.container_time - *from_name > 50400)
    probe.captured_at = from_name;
}

// Needs probe.duration_ms set beforehand, since the frame-rate verdict reads it. The stream
// indexes and the channel total are filled even when no video stream exists; the picture fields
// then stay empty.
void fill_streams(const json& streams, MediaProbe& probe) {
  auto [video, audio] = select_streams(streams);
  probe.video_akisi = video;
  probe.ses_akisi = audio;
  probe.audio_channels = total_audio_channels(streams);
  const json* primary = primary_video_stream(streams);
  if (!primary) return;
  probe.rotation = stream_rotation(*primary);
  probe.width = int_member(*primary, "width");
  probe.height = int_member(*primary, "height");
  // Stores the size as displayed: a 1920x1080 stream with rotation 90 becomes 1080 wide and 1920
  // high. The rotation was assigned just above, so dereferencing it is valid here.
  if (*probe.rotation == 90 || *probe.rotation == 270) std::swap(probe.width, probe.height);
  if (auto* codec = text_member(*primary, "codec_name")) probe.codec = *codec;
  if (auto* pix_fmt = text_member(*primary, "pix_fmt")) probe.pix_fmt = *pix_fmt;
  if (auto* transfer = text_member(*primary, "color_transfer");
      transfer && !transfer->empty() && *transfer != "unknown")
    probe.color_transfer = *transfer;
  std::optional<double> average, real;
  if (auto* text = text_member(*primary, "avg_frame_rate")) average = parse_frame_rate(*text);
  if (auto* text = text_member(*primary, "r_frame_rate")) real = parse_frame_rate(*text);
  // The average rate is preferred; r_frame_rate stands in only when the average does not parse, as
  // with ffprobe's "0/0".
  probe.fps = average ? average : real;
  probe.kare_hizi_degisken = frame_rate_varies(average, real, probe.duration_ms);
}

}  // namespace

bool is_selectable_video_stream(const json& stream) {
  return has_type(stream, "video") && !nonzero_int(stream, "disposition", "attached_pic") &&
         stream_index(stream);
}

// Returns the video index first, then the audio index. The largest picture wins and the earlier
// stream keeps a tie. For audio, the first stream flagged default wins, otherwise the first one
// with a valid index.
std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> select_streams(
    const json& streams) {
  std::optional<std::uint32_t> video, audio, first_audio;
  // Starting below zero lets a stream with no stated size, whose area is 0, still be chosen when
  // nothing larger exists.
  std::int64_t best = -1;
  if (!streams.is_array()) return {};
  for (const auto& stream : streams) {
    if (is_selectable_video_stream(stream) && area(stream) > best) {
      best = area(stream);
      video = stream_index(stream);
    }
    if (has_type(stream, "audio"))
      if (auto index = stream_index(stream)) {
        if (!first_audio) first_audio = index;
        if (!audio && nonzero_int(stream, "disposition", "default")) audio = index;
      }
  }
  return {video, audio ? audio : first_audio};
}

// Unlike select_streams, this does not require a valid index, and it falls back to the first video
// stream even if that is an attached picture. Metadata can therefore be filled while video_akisi
// stays empty. The pointer refers into streams.
const json* primary_video_stream(const json& streams) {
  if (!streams.is_array()) return nullptr;
  const json* best = nullptr;
  const json* first_video = nullptr;
  std::int64_t best_area = -1;
  for (const auto& stream : streams) {
    if (!has_type(stream, "video")) continue;
    if (!first_video) first_video = &stream;
    if (nonzero_int(stream, "disposition", "attached_pic")) continue;
    if (area(stream) > best_area) {
      best_area = area(stream);
      best = &stream;
    }
  }
  return best ? best : first_video;
}

// The first numeric rotation in side_data_list takes precedence; the older "rotate" tag, a number
// or text, is read only when there is none. The result is in the range 0 to 359, with 0 for
// missing or unusable values.
std::int64_t stream_rotation(const json& stream) {
  std::optional<double> degrees;
  if (auto* side = member(stream, "side_data_list"); side && side->is_array())
    for (const auto& entry : *side)
      if (auto* r = member(entry, "rotation"); r && r->is_number()) {
        degrees = r->get<double>();
        break;
      }
  if (!degrees)
    if (auto* tags = member(stream, "tags"))
      if (auto* rotate = member(*tags, "rotate")) {
        if (rotate->is_number())
          degrees = rotate->get<double>();
        else if (rotate->is_string())
          degrees = parse_float_text(rotate->get_ref<const std::string&>());
      }
  // The bound keeps the rounded value well inside the 64-bit range, where the cast below is
  // defined.
  if (!degrees || !std::isfinite(*degrees) || std::fabs(*degrees) > 1e15) return 0;
  // Rounding comes before the remainder, so 359.7 becomes 360 and then 0. The remainder keeps its
  // sign in C++: -90 stays -90 and is lifted to 270 on the next line.
  auto whole = static_cast<std::int64_t>(std::round(*degrees)) % 360;
  return whole < 0 ? whole + 360 : whole;
}

std::int64_t total_audio_channels(const json& streams) {
  std::int64_t total = 0;
  if (!streams.is_array()) return 0;
  for (const auto& stream : streams)
    if (has_type(stream, "audio")) {
      auto channels = int_member(stream, "channels").value_or(0);
      // A stream whose count would overflow the sum is left out, as are zero and negative counts.
      if (channels > 0 && total <= std::numeric_limits<std::int64_t>::max() - channels)
        total += channels;
    }
  return total;
}

// Reads a fraction such as "30000/1001", about 29.97. Text without a slash gives nothing, and so
// does a zero on either side, which also rules out division by zero.
std::optional<double> parse_frame_rate(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto numerator = parse_float_text(text.substr(0, slash)),
       denominator = parse_float_text(text.substr(slash + 1));
  if (!numerator || !denominator || *numerator == 0 || *denominator == 0) return std::nullopt;
  return *numerator / *denominator;
}

// a is the average rate, r the real one and d the duration in milliseconds. With only one usable
// rate there is nothing to compare, so the answer is Constant; with none it is Unknown.
FrameRateKind frame_rate_varies(std::optional<double> a, std::optional<double> r,
                                std::optional<std::int64_t> d) {
  if (!usable(a)) return usable(r) ? FrameRateKind::Constant : FrameRateKind::Unknown;
  if (!usable(r)) return FrameRateKind::Constant;
  auto close = [&](double multiple) {
    return std::fabs(*r - multiple * *a) / (multiple * *a) <= 0.0002;
  };
  // These ratios between the two rates count as constant within 0.02 percent: 59.94 against 29.97
  // is a factor of 2, and 30 against 24 is 1.25.
  if (close(2) || close(1.25) || close(1)) return FrameRateKind::Constant;
  if (!d || *d < 1) return FrameRateKind::Variable;
  // Weighs the gap as frames over the whole clip. Rates of 30 and 29.5 differ by 5 frames in 10
  // seconds, which is Variable, but by 1 frame in 2 seconds, which is Constant. Without a duration
  // the gap cannot be weighed, and the line above answers Variable.
  return std::fabs(*r - *a) * static_cast<double>(*d) / 1000 > 1.5 ? FrameRateKind::Variable
                                                                   : FrameRateKind::Constant;
}

std::optional<std::pair<std::int64_t, std::int32_t>> quicktime_creation_date(
    std::string_view text) {
  if (text.size() < 20) return std::nullopt;
  // The date and time take 19 characters, as in "2024-03-15T14:25:30"; an optional fraction is
  // skipped so that zone holds just the suffix. It can end up empty, which the length checks below
  // reject before indexing.
  std::size_t at = 19;
  if (text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  const std::string_view zone = text.substr(at);
  auto digits = [&](std::size_t from) {
    return zone[from] >= '0' && zone[from] <= '9' && zone[from + 1] >= '0' && zone[from + 1] <= '9';
  };
  bool valid = zone == "Z" || zone == "z";
  if (!valid && (zone.size() == 6 || zone.size() == 5) && (zone[0] == '+' || zone[0] == '-')) {
    // In "+03:00" the minutes start at position 4, in "+0300" at position 3.
    const std::size_t minutes_at = zone.size() == 6 ? 4 : 3;
    if ((zone.size() == 5 || zone[3] == ':') && digits(1) && digits(minutes_at)) {
      int hh = (zone[1] - '0') * 10 + (zone[2] - '0');
      int mm = (zone[minutes_at] - '0') * 10 + (zone[minutes_at + 1] - '0');
      // Offsets reach 14:00 at most, so +14:00 passes while +14:30 and +15:00 do not.
      valid = hh < 15 && mm < 60 && (hh != 14 || mm == 0);
    }
  }
  if (!valid) return std::nullopt;
  auto seconds = parse_timestamp_utc(text);
  if (!seconds) return std::nullopt;
  return std::pair{*seconds, static_cast<std::int32_t>(parse_zone_offset(zone))};
}

// Only the first "_20" in the name is tried. For VID_20240315_142530.mp4 the 15 characters after
// that underscore are "20240315_142530", where position 8 must be an underscore and the others
// digits.
std::optional<std::int64_t> file_name_time(std::string_view name) {
  auto at = name.find("_20");
  if (at == std::string_view::npos || name.size() < at + 1 + 15) return std::nullopt;
  auto t = name.substr(at + 1, 15);
  for (std::size_t i = 0; i < 15; ++i)
    if (i == 8 ? t[i] != '_' : (t[i] < '0' || t[i] > '9')) return std::nullopt;
  auto num = [&](std::size_t from, std::size_t length) {
    int v = 0;
    for (std::size_t i = from; i < from + length; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(4, 2) - 1;
  tm.tm_mday = num(6, 2);
  tm.tm_hour = num(9, 2);
  tm.tm_min = num(11, 2);
  tm.tm_sec = num(13, 2);
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 59)
    return std::nullopt;
  // A negative value has mktime work out whether daylight saving applied on that date; the fields
  // are read in the machine's local zone.
  tm.tm_isdst = -1;
  const std::time_t local = std::mktime(&tm);
  // mktime reports failure as -1, so this drops failures along with times at or before the epoch.
  if (local < 1) return std::nullopt;
  return static_cast<std::int64_t>(local);
}

json merged_tag_map(const json& output) {
  json merged = json::object();
  if (auto* format = member(output, "format"))
    if (auto* tags = member(*format, "tags"); tags && tags->is_object()) merged = *tags;
  if (auto* streams = member(output, "streams"); streams && streams->is_array())
    for (const auto& stream : *streams)
      if (auto* tags = member(stream, "tags"); tags && tags->is_object())
        for (auto it = tags->begin(); it != tags->end(); ++it) {
          auto* held = text_member(merged, it.key());
          // The first non-empty text wins, with format tags ahead of streams and streams in listed
          // order. A held value that is empty or not text gives way to a later one.
          if (!held || held->empty()) merged[it.key()] = it.value();
        }
  return merged;
}

MediaProbe media_probe_from_json(const std::filesystem::path& path, const json& output) {
  MediaProbe probe;
  // Static because format_tags and streams may bind to it by reference. Being an object, it also
  // fails the is_array tests below when the output has no stream list.
  static const json kEmpty = json::object();
  const json* format = member(output, "format");
  const json* format_tags_ptr = format ? member(*format, "tags") : nullptr;
  const json& format_tags =
      format_tags_ptr && format_tags_ptr->is_object() ? *format_tags_ptr : kEmpty;

  // ffprobe gives the duration as text in seconds: "12.3456" becomes 12346 ms. The limit of 9e15
  // seconds keeps the product with 1000 below the signed 64-bit maximum of about 9.22e18.
  if (format)
    if (auto* duration = text_member(*format, "duration"))
      if (auto seconds = parse_float_text(*duration);
          seconds && std::isfinite(*seconds) && std::fabs(*seconds) < 9e15)
        probe.duration_ms = static_cast<std::int64_t>(std::round(*seconds * 1000));

  fill_capture_time(path, format_tags, probe);

  const json* streams_ptr = member(output, "streams");
  const json& streams = streams_ptr && streams_ptr->is_array() ? *streams_ptr : kEmpty;
  if (streams.is_array()) fill_streams(streams, probe);

  auto part = [&](const char* key) {
    auto* text = text_member(format_tags, key);
    return text ? std::string(trim_white(*text)) : std::string();
  };
  // The major brand alone decides whether brand is set; other missing parts leave their place
  // blank, so a lone "mp42" gives "mp42//". camera_signature later uses this text as its key.
  if (auto major = part("major_brand"); !major.empty())
    probe.brand = major + "/" + part("minor_version") + "/" + part("compatible_brands");

  const json merged = merged_tag_map(output);
  auto* timecode = text_member(merged, "timecode");
  // A missing timecode is stored as empty text, so the field is unset only in a failed probe.
  probe.timecode = timecode ? std::string(trim_white(*timecode)) : std::string();

  const auto subtitle = read_subtitle_sidecar(path);
  std::optional<GpmfFindings> gopro;
  // read_gpmf_track goes back to the file itself, so it is called only when the stream list shows
  // such a track.
  if (streams.is_array() && has_gpmf_track(streams)) gopro = read_gpmf_track(path);
  if (gopro && gopro->start_time_found) probe.gps_saati = gopro->start_time;
  if (auto position = gather_position(merged, subtitle, gopro)) {
    probe.lat = position->lat;
    probe.lon = position->lon;
  }
  const auto settings = gather_shooting_settings(path, merged, streams, probe.fps, subtitle, gopro);
  probe.iso = settings.iso;
  probe.enstantane_sn = settings.enstantane_sn;
  probe.diyafram = settings.diyafram;
  probe.odak_mm = settings.odak_mm;
  probe.lens = settings.lens;
  // Left Unknown when settings holds no odak_mm, since there is then no value for the kind to
  // describe.
  if (settings.odak_mm)
    probe.odak_esdeger = settings.odak_esdeger ? FocalKind::Equivalent35mm : FocalKind::Actual;

  probe.camera_raw =
      identify_camera(path, &merged, probe.width, probe.height,
                      probe.codec ? std::optional<std::string_view>(*probe.codec) : std::nullopt);
  // A detected profile replaces the color_transfer ffprobe reported, so this has to follow both
  // fill_streams and the camera identification.
  if (auto profile = detect_log_profile(path, probe.camera_raw)) probe.color_transfer = profile;
  probe.failure = ProbeFailure::None;
  return probe;
}

MediaProbe probe_media(const std::filesystem::path& path) {
  return probe_media_using(path, resolve_helper_program("ffprobe"));
}

// ffprobe must be a path, because access does not search PATH as a shell would.
MediaProbe probe_media_using(const std::filesystem::path& path, const std::string& ffprobe) {
  if (is_dataless(path)) return failed(ProbeFailure::NotNow);
  // Behind nice a missing program would look like a failed run, not a missing tool.
  if (::access(ffprobe.c_str(), X_OK) != 0) return failed(ProbeFailure::ToolMissing);
  Command command = low_priority_command(ffprobe, power_pressure().has_value());
  for (const char* a : {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams"})
    command.arg(a);
  command.arg(path.string());
  auto run = run_tool_capture("ffprobe", command, kCatalogueProbeSeconds);
  if (!run) {
    // Each case returns, because the code below reads run as holding a result. A timeout counts as
    // NotNow rather than damage, since a slow disk can cause it too.
    switch (run.error()) {
      case RunFailure::NotStarted:
        return failed(ProbeFailure::ToolMissing);
      case RunFailure::TimedOut:
        return failed(ProbeFailure::NotNow);
      case RunFailure::OutputTooLarge:
        return failed(ProbeFailure::BadMedia);
    }
  }
  if (!run->success) {
    if (!file_opens(path)) return failed(ProbeFailure::NotNow);
    // ffprobe runs quiet; the box check still says why where it can.
    if (auto why = iso_structure_damage(path)) damaged_in_log(path, *why);
    return failed(ProbeFailure::BadMedia);
  }
  // With exceptions switched off, malformed JSON yields a discarded value instead of throwing,
  // which keeps the failure inside the returned probe.
  json output = json::parse(run->out, nullptr, false);
  if (output.is_discarded()) return failed(ProbeFailure::BadMedia);
  // The duration stays the container's; a file whose container ffprobe reads
  // past damage is catalogued as damaged, as one it cannot read.
  if (auto why = container_damage(path, output)) {
    damaged_in_log(path, *why);
    return failed(ProbeFailure::BadMedia);
  }
  return media_probe_from_json(path, output);
}

}  // namespace corvak::scan
