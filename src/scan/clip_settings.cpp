/*
 * Gathers where a clip was shot and with which exposure by asking several sources in turn,
 * filtering the exposure numbers parsed here through fixed ranges. gather_position stops at the
 * first source that yields a usable position, while gather_shooting_settings folds its sources
 * together one after another with merge_shooting_settings. A missing, non-finite or out-of-range
 * number becomes none, so a bad reading looks the same as an absent one. The subtitle text arrives
 * as an argument, so one read_subtitle_sidecar result can serve both gatherers; the XML sidecar
 * and the trailer are reached through the clip's path.
 */
#include "scan/clip_settings.h"

#include <cmath>
#include <fstream>
#include <vector>

#include "runtime/text.h"
#include "scan/vendor_metadata.h"

namespace corvak::scan {

namespace {

std::optional<std::int64_t> accepted_iso(std::optional<double> v) {
  // The range is tested before rounding, so the cast to an integer cannot overflow.
  if (!v || !std::isfinite(*v) || *v < 25 || *v > 409600) return std::nullopt;
  return static_cast<std::int64_t>(std::round(*v));
}
std::optional<double> accepted_shutter(std::optional<double> v) {
  // Seconds, above 0 and up to 60.
  if (!v || !std::isfinite(*v) || !(*v > 0) || *v > 60) return std::nullopt;
  return v;
}
std::optional<double> accepted_aperture(std::optional<double> v) {
  if (!v || !std::isfinite(*v) || *v < 0.7 || *v > 64) return std::nullopt;
  return v;
}
std::optional<double> accepted_focal(std::optional<double> v) {
  if (!v || !std::isfinite(*v) || *v < 1 || *v > 2000) return std::nullopt;
  return v;
}

std::optional<std::string> read_prefix(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  // A file shorter than the limit sets eof and fail but not bad, so it still counts as read;
  // gcount then gives the length to keep.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return utf8_lossy(bytes);
}

const std::string* string_value(const nlohmann::json& tags, std::string_view key) {
  if (!tags.is_object()) return nullptr;
  auto it = tags.find(key);
  if (it == tags.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::optional<GeoPosition> plausible(std::optional<double> lat, std::optional<double> lon) {
  if (lat && lon && is_plausible_position(*lat, *lon)) return GeoPosition{*lat, *lon};
  return std::nullopt;
}

std::optional<GeoPosition> parse_iso6709(std::string_view text) {
  auto sign_from = [&](std::size_t from) { return text.find_first_of("+-", from); };
  // The search starts at 1 to pass over the latitude's own sign. "+40.6892-074.0445+010.000"
  // splits at the minus and the second plus into 40.6892 and -74.0445, and the altitude is
  // dropped.
  auto lon_start = sign_from(1);
  if (lon_start == std::string_view::npos) return std::nullopt;
  auto lon_end = sign_from(lon_start + 1);
  auto lat = parse_float_text(text.substr(0, lon_start));
  auto lon = parse_float_text(
      text.substr(lon_start, lon_end == std::string_view::npos ? lon_end : lon_end - lon_start));
  return plausible(lat, lon);
}

// The shutter of a subtitle value: a fraction, or a whole denominator such as 1000.
std::optional<double> subtitle_shutter(std::string_view value) {
  if (value.contains('/')) return accepted_shutter(parse_fraction(value));
  auto x = parse_leading_number(value);
  // A bare number is a denominator, so "1000" means 0.001 s. Below 1 it would stand for more than
  // a second and is refused, which also rules out dividing by zero.
  if (!x || *x < 1) return std::nullopt;
  return accepted_shutter(1 / *x);
}

struct LineValues {
  std::optional<std::int64_t> iso;
  std::optional<double> shutter;
  std::optional<double> aperture;
};

// Each value stands on its own here, unlike in the other two forms: a line with just an aperture
// still yields it. The line must already be lower-cased, as the names are searched in lower case.
LineValues bracketed_form(std::string_view line) {
  LineValues v;
  if (auto fnum = read_bracketed_text(line, "fnum")) {
    auto whole = parse_float_text(*fnum);
    // Without a point, a number from 100 up is the aperture times 100: "280" gives 2.8. "2.8" and
    // "28" are taken as they stand.
    if (!fnum->contains('.') && whole && *whole >= 100)
      v.aperture = accepted_aperture(*whole / 100);
    else
      v.aperture = accepted_aperture(parse_leading_number(*fnum));
  }
  if (auto iso = read_bracketed_text(line, "iso")) v.iso = accepted_iso(parse_leading_number(*iso));
  if (auto shutter = read_bracketed_text(line, "shutter")) v.shutter = subtitle_shutter(*shutter);
  return v;
}

// Reads pieces such as "f/2.8, ss 500, iso 100" in any order; when a kind occurs twice, the later
// piece decides.
LineValues comma_form(std::string_view line) {
  LineValues v;
  std::size_t from = 0;
  while (from <= line.size()) {
    auto comma = line.find(',', from);
    auto piece =
        trim_white(line.substr(from, comma == std::string_view::npos ? comma : comma - from));
    // One past the end stops the loop after the last piece, because the condition admits `from`
    // equal to the size.
    from = comma == std::string_view::npos ? line.size() + 1 : comma + 1;
    if (piece.starts_with("f/"))
      v.aperture = accepted_aperture(parse_leading_number(piece.substr(2)));
    else if (piece.starts_with("ss "))
      v.shutter = subtitle_shutter(piece.substr(3));
    else if (piece.starts_with("iso "))
      v.iso = accepted_iso(parse_leading_number(piece.substr(4)));
  }
  // The prefixes are loose enough to turn up in ordinary text, so a line without both ISO and
  // shutter gives nothing, not even its aperture.
  if (!v.iso || !v.shutter) return {};
  return v;
}

LineValues token_form(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    std::size_t end = at;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    if (end > at) tokens.push_back(line.substr(at, end - at));
    at = end;
  }
  LineValues v;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // "iso:100" or "iso: 100"
    auto value_of = [&](std::string_view prefix) {
      std::string_view rest = tokens[i].substr(prefix.size());
      // With a space after the colon the value is the next token. That token is still visited in
      // its own turn, where a plain number matches no prefix and is passed over.
      if (rest.empty() && i + 1 < tokens.size()) rest = tokens[i + 1];
      return rest;
    };
    if (tokens[i].starts_with("iso:"))
      v.iso = accepted_iso(parse_leading_number(value_of("iso:")));
    else if (tokens[i].starts_with("shutter:"))
      v.shutter = subtitle_shutter(value_of("shutter:"));
    else if (tokens[i].starts_with("fnum:"))
      v.aperture = accepted_aperture(parse_leading_number(value_of("fnum:")));
  }
  // As in comma_form, an aperture without ISO and shutter is discarded.
  if (!v.iso || !v.shutter) return {};
  return v;
}

ShootingSettings from_apple_tags(const nlohmann::json& tags) {
  ShootingSettings s;
  if (auto* focal = string_value(tags, "com.apple.quicktime.camera.focal_length.35mm_equivalent")) {
    s.odak_mm = accepted_focal(parse_leading_number(trim_white(*focal)));
    // This tag holds a 35 mm equivalent, not the real focal length; the flag records that, and
    // stays false when the number was refused.
    s.odak_esdeger = s.odak_mm.has_value();
  }
  if (auto* lens = string_value(tags, "com.apple.quicktime.camera.lens_model"))
    s.lens = decode_xml_text(*lens);
  auto* make = string_value(tags, "com.apple.quicktime.make");
  if (make && ascii_lower(trim_white(*make)) == "apple" && s.lens) {
    // The aperture is read out of the lens name: "back camera 6.86mm f/1.78" gives 1.78, the 3
    // stepping over " f/". Other makes keep the lens name but get no aperture from it.
    if (auto at = s.lens->find(" f/"); at != std::string::npos)
      s.diyafram =
          accepted_aperture(parse_leading_number(std::string_view(*s.lens).substr(at + 3)));
  }
  return s;
}

}  // namespace

std::optional<std::string> read_subtitle_sidecar(const std::filesystem::path& clip) {
  // Replacing the extension of a subtitle would lead back to the file itself.
  if (ascii_lower(clip.extension().string()) == ".srt") return std::nullopt;
  for (const char* extension : {".SRT", ".srt"}) {
    auto sidecar = clip;
    sidecar.replace_extension(extension);
    if (auto text = read_prefix(sidecar, kSidecarTextLimit)) return text;
  }
  return std::nullopt;
}

std::optional<GeoPosition> parse_location_text(std::string_view raw) {
  std::string_view text = trim_white(raw);
  while (text.ends_with('/')) text.remove_suffix(1);
  const bool signed_start = text.starts_with('+') || text.starts_with('-');
  // A comma always marks a pair. A space does so only when the text has no leading sign, since
  // signed text is otherwise read as ISO 6709.
  if (text.contains(',') || (text.contains(' ') && !signed_start)) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    while (from <= text.size() && pieces.size() < 2) {
      auto cut = text.find_first_of(", ", from);
      auto piece = trim_white(text.substr(from, cut == std::string_view::npos ? cut : cut - from));
      // The ", " between two numbers is two separators with an empty piece between them, which
      // must not count as a coordinate. Collecting stops at two pieces, so a third value such as
      // an altitude is ignored.
      if (!piece.empty()) pieces.push_back(piece);
      from = cut == std::string_view::npos ? text.size() + 1 : cut + 1;
    }
    if (pieces.size() < 2) return std::nullopt;
    auto lat = parse_float_text(pieces[0]), lon = parse_float_text(pieces[1]);
    if (!lat || !lon) return std::nullopt;
    if (auto position = plausible(lat, lon)) return position;
    // An implausible pair ends the search unless the text began with a sign; then it gets a second
    // reading as ISO 6709 below.
    if (!signed_start) return std::nullopt;
  } else if (!signed_start) {
    return std::nullopt;
  }
  return parse_iso6709(text);
}

// Order decides: single location tags, then separate latitude and longitude tags, the subtitle,
// and last the GPMF findings. A tag that is present but unusable does not stop the search.
std::optional<GeoPosition> gather_position(const nlohmann::json& tags,
                                           const std::optional<std::string>& subtitle,
                                           const std::optional<GpmfFindings>& gopro) {
  for (const char* key :
       {"com.apple.quicktime.location.ISO6709", "location", "location-eng", "GPSCoordinates"})
    if (auto* text = string_value(tags, key))
      if (auto position = parse_location_text(*text)) return position;

  auto number = [&](const char* key, const char* fallback) -> std::optional<double> {
    if (!tags.is_object()) return std::nullopt;
    auto it = tags.find(key);
    // The fallback name is tried only when the first is absent; a first tag that is not a string
    // gives none. Latitude and longitude choose their names independently.
    if (it == tags.end()) it = tags.find(fallback);
    if (it == tags.end() || !it->is_string()) return std::nullopt;
    return parse_float_text(it->get_ref<const std::string&>());
  };
  if (auto position =
          plausible(number("latitude", "GPSLatitude"), number("longitude", "GPSLongitude")))
    return position;
  if (subtitle)
    if (auto position = gps_from_subtitle_text(*subtitle)) return position;
  if (gopro && gopro->position_found) return plausible(gopro->lat, gopro->lon);
  return std::nullopt;
}

ShootingSettings shooting_settings_from_sony_xml(std::string_view xml,
                                                 std::optional<double> frame_rate) {
  const std::string lower = ascii_lower(xml);
  auto item = [&](std::string_view name) { return xml_item_value(xml, lower, name); };
  auto number = [&](std::string_view name) -> std::optional<double> {
    auto value = item(name);
    return value ? parse_leading_number(*value) : std::nullopt;
  };
  ShootingSettings s;
  s.iso = accepted_iso(number("ISOSensitivity"));
  // Also reached when the first value was present but out of range.
  if (!s.iso) s.iso = accepted_iso(number("ExposureIndexOfPhotoMeter"));

  // A shutter angle relates to the rate the sensor ran at, so a capture rate such as "100p"
  // replaces the caller's rate for the angle computation below. Text without the final "p" leaves
  // the caller's rate in force.
  if (auto fps = xml_tag_attribute(xml, lower, "VideoFrame", "captureFps")) {
    std::string text = ascii_lower(trim_white(*fps));
    if (text.ends_with('p'))
      if (auto value = parse_float_text(std::string_view(text).substr(0, text.size() - 1));
          value && std::isfinite(*value) && *value > 0)
        frame_rate = value;
  }
  if (auto time = item("ShutterSpeed_Time")) {
    auto value = parse_fraction(*time);
    if (!value) {
      value = parse_leading_number(*time);
      // Where no fraction is read, a bare number counts as seconds only below 1: "0.02" is kept,
      // "50" is dropped. The negated test drops NaN too.
      if (value && !(*value < 1)) value.reset();
    }
    s.enstantane_sn = accepted_shutter(value);
  }
  // The angle is the fallback for a missing or refused time, and needs a frame rate: 180 degrees
  // at 25 frames is 180 / 360 / 25 = 0.02 s.
  if (!s.enstantane_sn)
    if (auto angle = number("ShutterSpeed_Angle");
        angle && *angle > 0 && frame_rate && *frame_rate > 0)
      s.enstantane_sn = accepted_shutter(*angle / 360 / *frame_rate);

  s.diyafram = accepted_aperture(number("IrisFNumber"));
  s.odak_mm = accepted_focal(number("LensZoomActualFocalLength"));
  // The real focal length wins; the equivalent is taken, and flagged as such, only without one.
  if (!s.odak_mm) {
    s.odak_mm = accepted_focal(number("LensZoom35mmStillCameraEquivalent"));
    s.odak_esdeger = s.odak_mm.has_value();
  }
  for (auto lens : {xml_tag_attribute(xml, lower, "Lens", "modelName"), item("LensModelName"),
                    item("LensAttributes")})
    if (lens && (s.lens = decode_xml_text(*lens))) break;
  return s;
}

ShootingSettings shooting_settings_from_subtitle(std::string_view text) {
  std::vector<double> isos, shutters, apertures;
  std::size_t from = 0;
  while (from < text.size()) {
    auto newline = text.find('\n', from);
    auto raw = text.substr(from, newline == std::string_view::npos ? newline : newline - from);
    from = newline == std::string_view::npos ? text.size() : newline + 1;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string line = ascii_lower(raw);
    // All three forms are tried on each line and the choice is made per value, so the ISO may come
    // from one form and the aperture from another.
    const LineValues a = bracketed_form(line), b = comma_form(line), c = token_form(line);
    auto iso = a.iso ? a.iso : b.iso ? b.iso : c.iso;
    auto shutter = a.shutter ? a.shutter : b.shutter ? b.shutter : c.shutter;
    auto aperture = a.aperture ? a.aperture : b.aperture ? b.aperture : c.aperture;
    if (iso) isos.push_back(static_cast<double>(*iso));
    if (shutter) shutters.push_back(*shutter);
    if (aperture) apertures.push_back(*aperture);
  }
  ShootingSettings s;
  // Medians keep a few odd lines from deciding: ISO 100, 100 and 800 give 100. The cast cuts off
  // any fraction.
  if (auto iso = median_value(std::move(isos))) s.iso = static_cast<std::int64_t>(*iso);
  s.enstantane_sn = median_value(std::move(shutters));
  s.diyafram = median_value(std::move(apertures));
  return s;
}

ShootingSettings gather_shooting_settings(const std::filesystem::path& clip,
                                          const nlohmann::json& tags, const nlohmann::json& streams,
                                          std::optional<double> frame_rate,
                                          const std::optional<std::string>& subtitle,
                                          const std::optional<GpmfFindings>& gopro) {
  // The order of the merges below is part of the result; moving a source changes its place in the
  // precedence that merge_shooting_settings applies.
  ShootingSettings settings = from_apple_tags(tags);
  if (auto sidecar = find_sony_sidecar_xml(clip))
    if (auto xml = read_prefix(*sidecar, kSidecarTextLimit))
      settings =
          merge_shooting_settings(settings, shooting_settings_from_sony_xml(*xml, frame_rate));
  if (subtitle)
    settings = merge_shooting_settings(settings, shooting_settings_from_subtitle(*subtitle));
  if (gopro)
    settings = merge_shooting_settings(
        settings, shooting_settings_from_lists(gopro->iso_values, gopro->shutter_values));
  if (streams.is_array()) {
    for (const auto& stream : streams) {
      // The contains test must come first, because operator[] on a const object has undefined
      // behaviour for a missing key.
      if (!stream.is_object() || !stream.contains("tags")) continue;
      auto* handler = string_value(stream["tags"], "handler_name");
      if (handler && handler->contains("INS.")) {
        settings = merge_shooting_settings(settings, read_insta360_trailer(clip));
        // One matching stream is enough; the trailer belongs to the file, so reading it again for
        // another stream would add nothing.
        break;
      }
    }
  }
  // The equivalent flag describes a focal length, so it must not survive the merges without one.
  if (!settings.odak_mm) settings.odak_esdeger = false;
  return settings;
}

}  // namespace corvak::scan
