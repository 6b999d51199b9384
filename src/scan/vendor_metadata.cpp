/*
 * Pulls exposure, position and log profile out of text and bytes that may be malformed, and gives
 * up on a value when its expected shape is not met. The text is searched, not fully parsed:
 * bracketed lines go through bracketed_value_start, and the XML readers narrow down to one element
 * before handing it to xml_attribute_value. XML searches run on a lower-cased copy while values
 * are cut from the original, so offsets must agree between the two. The trailer reader checks the
 * end of the file for a marker, then searches the loaded trailer backwards for a record.
 */
#include "scan/vendor_metadata.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <system_error>

#include "runtime/text.h"

namespace corvak::scan {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_white(char c) { return is_blank(c) || c == '\v'; }

// The position right after "[key", white space, ":" and white space.
std::optional<std::size_t> bracketed_value_start(std::string_view line, std::string_view key) {
  // With key "iso", "[iso : 400]" gives the position of the "4", while "[isox: 1]" fails at the
  // colon test below.
  std::string needle = "[" + std::string(key);
  auto at = line.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + needle.size();
  while (i < line.size() && is_white(line[i])) ++i;
  if (i >= line.size() || line[i] != ':') return std::nullopt;
  ++i;
  while (i < line.size() && is_white(line[i])) ++i;
  return i;
}

std::optional<double> parse_float(std::string_view text) {
  return parse_float_text(trim_white(text));
}

// Copied with memcpy because `p` may be unaligned: the trailer search reads at any byte offset.
std::uint32_t read_u32le(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

std::uint64_t read_u64le(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// Up to 64 bytes of `text` from `from`, not splitting a UTF-8 character.
std::string_view piece_after(std::string_view text, std::size_t from, std::size_t until) {
  auto piece = text.substr(from, until - from);
  if (piece.size() <= 64) return piece;
  // Moves forward over continuation bytes (10xxxxxx), so a piece of valid UTF-8 can be up to three
  // bytes longer than 64.
  std::size_t cut = 64;
  while (cut < piece.size() && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80) ++cut;
  return piece.substr(0, cut);
}

}  // namespace

std::optional<double> read_bracketed_number(std::string_view line, std::string_view key) {
  auto start = bracketed_value_start(line, key);
  if (!start) return std::nullopt;
  std::size_t end = *start;
  // Stops at the first other character, so "[latitude: 41.5 n]" gives 41.5. A run such as "1-2" is
  // passed on whole and fails in the parser.
  while (end < line.size() && ((line[end] >= '0' && line[end] <= '9') || line[end] == '+' ||
                               line[end] == '-' || line[end] == '.'))
    ++end;
  return parse_float(line.substr(*start, end - *start));
}

std::optional<std::string> read_bracketed_text(std::string_view line, std::string_view key) {
  auto start = bracketed_value_start(line, key);
  if (!start) return std::nullopt;
  // A value with no closing bracket runs to the end of the line. An empty value comes back as an
  // empty string, not as none.
  auto end = line.find(']', *start);
  if (end == std::string_view::npos) end = line.size();
  return std::string(trim_white(line.substr(*start, end - *start)));
}

std::optional<GeoPosition> gps_from_subtitle_text(std::string_view text) {
  std::size_t from = 0;
  while (from <= text.size()) {
    auto newline = text.find('\n', from);
    auto raw = text.substr(
        from, newline == std::string_view::npos ? std::string_view::npos : newline - from);
    from = newline == std::string_view::npos ? text.size() + 1 : newline + 1;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string line = ascii_lower(raw);
    auto lat = read_bracketed_number(line, "latitude");
    auto lon = read_bracketed_number(line, "longitude");
    if (!lon) lon = read_bracketed_number(line, "longtitude");
    if (lat && lon) {
      // A complete but implausible pair ends this line: its "gps(" form is not tried.
      if (is_plausible_position(*lat, *lon)) return GeoPosition{*lat, *lon};
      continue;
    }
    auto call = line.find("gps(");
    if (call == std::string::npos) continue;
    auto close = line.find(')', call + 4);
    if (close == std::string::npos) continue;
    // Longitude comes first here: "gps(29.0,41.0,15)" gives lon 29.0 and lat 41.0, and whatever
    // follows the second comma is dropped.
    std::string_view args = std::string_view(line).substr(call + 4, close - call - 4);
    auto comma = args.find(',');
    if (comma == std::string_view::npos) continue;
    auto second = args.substr(comma + 1);
    second = second.substr(0, second.find(','));
    auto call_lon = parse_float(args.substr(0, comma));
    auto call_lat = parse_float(second);
    if (call_lon && call_lat && is_plausible_position(*call_lat, *call_lon))
      return GeoPosition{*call_lat, *call_lon};
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_sony_sidecar_xml(const std::filesystem::path& clip) {
  if (!clip.has_filename() || !clip.has_parent_path()) return std::nullopt;
  auto folder = clip.parent_path();
  auto stem = clip.stem().string();
  // For "C0001.MP4" the first candidate is "C0001M01.XML". The error_code form lets a candidate
  // that cannot be examined count as absent instead of throwing.
  for (const char* suffix : {"M01.XML", "M01.xml"}) {
    auto candidate = folder / (stem + suffix);
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> xml_attribute_value(std::string_view element, std::string_view lower,
                                               std::string_view attribute) {
  std::string needle = ascii_lower(attribute) + "=";
  for (auto at = lower.find(needle); at != std::string_view::npos;
       at = lower.find(needle, at + 1)) {
    // A blank must stand before the name, or "name=" would also match inside "filename=".
    if (at == 0 || !is_blank(lower[at - 1])) continue;
    std::size_t quote_at = at + needle.size();
    if (quote_at >= element.size()) return std::nullopt;
    char quote = element[quote_at];
    // From here the first match decides: missing quotes or a blank value give none, without
    // looking for a later attribute of the same name.
    if (quote != '"' && quote != '\'') return std::nullopt;
    auto close = element.find(quote, quote_at + 1);
    if (close == std::string_view::npos) return std::nullopt;
    auto value = trim_white(element.substr(quote_at + 1, close - quote_at - 1));
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> xml_item_value(std::string_view xml, std::string_view lower,
                                          std::string_view name) {
  for (auto at = lower.find("<item"); at != std::string_view::npos;
       at = lower.find("<item", at + 1)) {
    auto close = lower.find('>', at);
    if (close == std::string_view::npos) return std::nullopt;
    auto element = xml.substr(at, close - at);
    auto element_lower = lower.substr(at, close - at);
    auto item_name = xml_attribute_value(element, element_lower, "name");
    // The item's name is cut from the original text, so this comparison is case-sensitive, unlike
    // the search for the tag and its attributes. The first item with that name decides, even when
    // it has no value.
    if (item_name && *item_name == name)
      return xml_attribute_value(element, element_lower, "value");
  }
  return std::nullopt;
}

std::optional<std::string> xml_tag_attribute(std::string_view xml, std::string_view lower,
                                             std::string_view element, std::string_view attribute) {
  std::string needle = "<" + ascii_lower(element);
  for (auto at = lower.find(needle); at != std::string_view::npos;
       at = lower.find(needle, at + 1)) {
    std::size_t next = at + needle.size();
    // Keeps "<device" from matching "<devicename ". An element that lacks the attribute does not
    // end the search; the next one is tried.
    if (next >= lower.size() || !is_blank(lower[next])) continue;
    auto close = lower.find('>', at);
    if (close == std::string_view::npos) return std::nullopt;
    if (auto value = xml_attribute_value(xml.substr(at, close - at), lower.substr(at, close - at),
                                         attribute))
      return value;
  }
  return std::nullopt;
}

SonyLogProfile sony_log_profile(std::string_view bytes) {
  const std::string text = ascii_lower(utf8_lossy(bytes));
  const std::string_view view = text;
  // Visits the text after each occurrence of `key`, ending at the next occurrence or after about
  // 64 bytes, so a value far away is not taken for this key's.
  auto pieces = [&](std::string_view key, auto&& visit) {
    for (auto at = view.find(key); at != std::string_view::npos;) {
      auto from = at + key.size();
      auto next = view.find(key, from);
      visit(piece_after(view, from, next == std::string_view::npos ? view.size() : next));
      at = next;
    }
  };
  bool slog3 = false;
  pieces("capturegammaequation",
         [&](std::string_view piece) { slog3 = slog3 || piece.contains("s-log3"); });
  if (!slog3) return SonyLogProfile::None;
  bool sgamut3 = false;
  pieces("capturecolorprimaries", [&](std::string_view piece) {
    auto at = piece.find("value=\"");
    if (at == std::string_view::npos) return;
    auto value = piece.substr(at + 7);
    value = value.substr(0, value.find('"'));
    // "s-gamut3.cine" also contains "s-gamut3", so it has to be ruled out by name; with no other
    // match the profile stays SLog3.
    if (value.contains("s-gamut3") && !value.contains("cine")) sgamut3 = true;
  });
  return sgamut3 ? SonyLogProfile::SLog3SGamut3 : SonyLogProfile::SLog3;
}

void append_mebibyte(std::vector<std::uint8_t>& bytes, const std::uint8_t* buffer) {
  bytes.insert(bytes.end(), buffer, buffer + kMebibyte);
}

ShootingSettings insta360_exposure_from_trailer(std::string_view trailer) {
  const std::size_t size = trailer.size();
  if (size >= 6) {
    // The first `i` is size - 6, the last place where two marker bytes and a four-byte length
    // still fit.
    for (std::size_t i = size - 6 + 1; i-- > 0;) {
      if (trailer[i] != '\x00' || trailer[i + 1] != '\x04') continue;
      std::uint32_t t = read_u32le(trailer.data() + i + 2);
      // The payload lies before its header, so its length cannot exceed `i`. Entries take 16
      // bytes: a length of 32 means two entries, starting at i - 32.
      if (t % 16 != 0 || t < 16 || t > i) continue;
      const char* payload = trailer.data() + i - t;
      std::vector<double> exposures;
      bool valid = true;
      std::uint64_t previous = 0;
      for (std::size_t e = 0; e < t / 16 && valid; ++e) {
        std::uint64_t stamp = read_u64le(payload + e * 16);
        double exposure = std::bit_cast<double>(read_u64le(payload + e * 16 + 8));
        // Two matching bytes can occur by chance, so the content must hold up as well: exposures
        // in range and stamps strictly rising. One bad entry rejects the whole record, and the
        // search goes on towards the front.
        valid = std::isfinite(exposure) && exposure > 0 && exposure <= 60 &&
                (e == 0 || stamp > previous);
        previous = stamp;
        exposures.push_back(exposure);
      }
      if (valid) return shooting_settings_from_lists({}, exposures);
    }
  }
  return shooting_settings_from_lists({}, {});
}

ShootingSettings read_insta360_trailer(const std::filesystem::path& clip) {
  std::ifstream in(clip, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  auto end = in.tellg();
  if (end < 40) return {};
  auto file_size = static_cast<std::uint64_t>(end);
  char tail[40];
  in.seekg(-40, std::ios::end);
  if (!in.read(tail, 40)) return {};
  // Of these 40 bytes, the first four hold the trailer's length and the last 32 the marker.
  if (std::string_view(tail + 8, 32) != kInsta360Marker) return {};
  std::uint64_t length = read_u32le(tail);
  // The length includes the 40 bytes just read. It is checked before the allocation, so a damaged
  // value cannot ask for more than the limit or the file's own size.
  if (length < 40 || length > kInsta360TrailerLimit || length > file_size) return {};
  std::string trailer(length, '\0');
  in.seekg(-static_cast<std::streamoff>(length), std::ios::end);
  if (!in.read(trailer.data(), static_cast<std::streamsize>(length))) return {};
  return insta360_exposure_from_trailer(trailer);
}

}  // namespace corvak::scan
