#pragma once
// Turning LOG and HDR footage into Rec.709 before ffmpeg makes a picture of
// it: one filter chain chosen from the clip's stored colour transfer. LOG
// profiles go through a 3D LUT file that the application writes once into
// the data folder's "lut" folder; HDR goes through zscale and tonemap. Each
// tool is used only after a one-time test shows the installed ffmpeg has it;
// without it the picture is made unconverted rather than not at all.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvak::kare {

enum class LogProfile { AppleLog, SLog3, SLog3SGamut3 };

// The exact, case-sensitive transfer texts of the three LOG profiles.
std::optional<LogProfile> log_profile_of(std::string_view transfer);
std::string_view lut_name(LogProfile profile);

inline constexpr int kLutVersion = 1;
inline constexpr int kLutSize = 33;
inline constexpr std::string_view kHdrChain =
    "zscale=t=linear:npl=100,tonemap=hable:desat=0,zscale=p=bt709:t=bt709:m=bt709:r=pc,"
    "format=yuv420p";

// `{data}/lut/{name}-v1.cube`.
std::filesystem::path lut_file_path(LogProfile profile);

// The whole .cube text of a profile: title, size and 33^3 entries, red fastest.
std::string log_to_rec709_lut_text(LogProfile profile);
// One entry of the LUT: the Rec.709 (sRGB-encoded) colour of a LOG input.
std::array<double, 3> log_to_rec709(LogProfile profile, double r, double g, double b);

// The lut3d filter for a LUT file: the path goes inside single quotes, with
// '\', ':' and a single quote escaped for the option parser and every single
// quote escaped once more outside the quoting for the graph parser, so any
// folder name reaches lut3d as it is. Always gives a filter.
std::optional<std::string> lut_filter_for(const std::filesystem::path& lut);
// lut3d's "file='…'" option for a LUT file, escaped as above.
std::string lut3d_file_argument(const std::filesystem::path& lut);

// The profile's LUT filter, writing the file first when it is missing (an
// existing file is used as it is); none when no usable LUT exists.
std::optional<std::string> write_log_to_rec709_lut(LogProfile profile);

// PQ or HLG: the two transfers the HDR chain is for.
bool is_hdr_transfer(const std::optional<std::string>& transfer);

// The chain for ffmpeg's "-vf" or a filter graph: LOG clips get the base
// chain and then the LUT, HDR clips the HDR chain and then the base chain,
// every other clip the base chain alone. Never fails.
std::string tonemap_filter_for(std::string_view base_chain,
                               const std::optional<std::string>& transfer);

// Once per process each, computed by the first caller.
bool videotoolbox_available();
bool zscale_tonemap_available();
// Tests lut3d with the first LUT filter built in the process.
bool lut3d_available();

namespace tone_mapping_detail {
// How many LUT files this process wrote (tests: concurrent first uses write once).
int lut_files_written();
}  // namespace tone_mapping_detail

}  // namespace corvak::kare
