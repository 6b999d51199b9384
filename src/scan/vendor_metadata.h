#pragma once
// Readers for what cameras leave outside ffprobe's tag list: telemetry
// subtitles, Sony-style XML (sidecar or embedded) and the Insta360 trailer.
// None reports an error; a problem is an absent value.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/text.h"
#include "scan/shooting_settings.h"

namespace corvak::scan {

// Keys are matched as given: callers hand in lower-cased lines.
std::optional<double> read_bracketed_number(std::string_view line, std::string_view key);
std::optional<std::string> read_bracketed_text(std::string_view line, std::string_view key);
// The first line with a plausible "[latitude: ..] [longitude: ..]" pair or "GPS(lon,lat,..)".
std::optional<GeoPosition> gps_from_subtitle_text(std::string_view text);

// "<stem>M01.XML", else "<stem>M01.xml", beside the clip.
std::optional<std::filesystem::path> find_sony_sidecar_xml(const std::filesystem::path& clip);

// `lower` is `xml` with ASCII letters lower-cased (same length); element and
// attribute names are matched in it, values are taken from `xml`.
std::optional<std::string> xml_item_value(std::string_view xml, std::string_view lower,
                                          std::string_view name);
std::optional<std::string> xml_tag_attribute(std::string_view xml, std::string_view lower,
                                             std::string_view element, std::string_view attribute);
std::optional<std::string> xml_attribute_value(std::string_view element, std::string_view lower,
                                               std::string_view attribute);

enum class SonyLogProfile { None, SLog3, SLog3SGamut3 };
SonyLogProfile sony_log_profile(std::string_view bytes);

inline constexpr std::size_t kMebibyte = 1 << 20;
// Appends exactly kMebibyte bytes; `buffer` must hold at least that many.
void append_mebibyte(std::vector<std::uint8_t>& bytes, const std::uint8_t* buffer);

inline constexpr std::string_view kInsta360Marker = "8db42d694ccc418790edff439fe026bf";
inline constexpr std::uint64_t kInsta360TrailerLimit = 64ull << 20;
// At most enstantane_sn: the median exposure of the last valid exposure record.
ShootingSettings read_insta360_trailer(const std::filesystem::path& clip);
// The same over a trailer already in memory (the file's last L bytes).
ShootingSettings insta360_exposure_from_trailer(std::string_view trailer);

}  // namespace corvak::scan
