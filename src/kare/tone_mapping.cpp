/*
 * Turns a clip's stored transfer text into the ffmpeg filter chain that brings LOG or HDR footage
 * to Rec.709. tonemap_filter_for chooses the chain: for LOG it has write_log_to_rec709_lut provide
 * a .cube file, filled with the colours map_entry computes, and check that ffmpeg can apply it;
 * for HDR it depends on a test run of zscale and tonemap. Test answers last as long as the
 * process, so a failed one is not tried again. One mutex guards the LUT writes and another the
 * lut3d answer, and neither is held while the other is taken.
 */
#include "kare/tone_mapping.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "runtime/files.h"
#include "runtime/text.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace corvak::kare {
namespace fs = std::filesystem;
namespace {

using Matrix = std::array<std::array<double, 3>, 3>;
using Vec3 = std::array<double, 3>;

constexpr std::uint64_t kProbeSeconds = 30;

// CIE xy chromaticities of red, green and blue. z is not stored, since it follows as 1 - x - y. A
// y may be negative but never zero, because rgb_to_xyz divides by it.
struct Primaries {
  double rx, ry, gx, gy, bx, by;
};

constexpr Primaries kRec2020{0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
constexpr Primaries kSGamut3Cine{0.766, 0.275, 0.225, 0.800, 0.089, -0.087};
constexpr Primaries kSGamut3{0.730, 0.280, 0.140, 0.855, 0.100, -0.050};
// XYZ of white at Y = 1. kXyzTo709 turns exactly this white into (1, 1, 1), so the two must change
// together or greys pick up a tint.
constexpr Vec3 kD65{0.9504559270516716, 1.0, 1.0890577507598784};
constexpr Matrix kXyzTo709{{{3.2409699419045226, -1.537383177570094, -0.49861076029300344},
                            {-0.9692436362808796, 1.8759675015077204, 0.0415550574071756},
                            {0.05563007969699363, -0.2039769588889765, 1.0569715142428784}}};

// The product applies b first and then a. The zero start of m matters because the entries are
// summed in place.
Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
  return m;
}

Vec3 times(const Matrix& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
          m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Adjugate divided by the determinant, which must not be zero. For a primary matrix that holds as
// long as the three xy points form a triangle.
Matrix inverse(const Matrix& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Matrix r{};
  r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return r;
}

// The normalised primary matrix (RGB to XYZ) for D65.
Matrix rgb_to_xyz(const Primaries& p) {
  const Matrix columns{
      {{p.rx / p.ry, p.gx / p.gy, p.bx / p.by},
       {1.0, 1.0, 1.0},
       {(1 - p.rx - p.ry) / p.ry, (1 - p.gx - p.gy) / p.gy, (1 - p.bx - p.by) / p.by}}};
  // One scale per primary, solved so that RGB (1, 1, 1) lands on kD65. Without it the columns
  // would have the right hue but an arbitrary strength.
  const Vec3 s = times(inverse(columns), kD65);
  Matrix n = columns;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) n[i][j] *= s[j];
  return n;
}

const Primaries& primaries_of(LogProfile profile) {
  switch (profile) {
    case LogProfile::AppleLog:
      return kRec2020;
    case LogProfile::SLog3:
      return kSGamut3Cine;
    case LogProfile::SLog3SGamut3:
      return kSGamut3;
  }
  return kRec2020;
}

// Undoes the camera curve: c is the stored signal from 0 to 1, the result is linear light,
// slightly negative near black. Apple Log input must not be below 0, where the square root has no
// value.
double decode_to_linear(LogProfile profile, double c) {
  if (profile == LogProfile::AppleLog) {
    // The signal level of linear 0.01, about 0.2086, where both Apple Log branches meet; changing
    // a constant in one branch alone would leave a step there.
    constexpr double kPt = 47.28711236 * (0.01 + 0.05641088) * (0.01 + 0.05641088);
    if (c >= kPt) return std::pow(2.0, (c - 0.69336945) / 0.08550479) - 0.00964052;
    return std::sqrt(c / 47.28711236) - 0.05641088;
  }
  // Spreads 0..1 over the 10-bit codes 64 to 940, in which the curve's constants are given.
  // Example: c = 0.4064 gives v = 420, the exponent becomes 0 and the result is 0.19 - 0.01 =
  // 0.18, middle grey.
  const double v = 64.0 + 876.0 * c;
  if (v >= 171.2102946929) return std::pow(10.0, (v - 420.0) / 261.5) * 0.19 - 0.01;
  return (v - 95.0) * 0.01125 / (171.2102946929 - 95.0);
}

double srgb_encode(double c) {
  const double e = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
  return std::clamp(e, 0.0, 1.0);
}

double luminance(const Vec3& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

// Computes one colour: linear light, Rec.709 primaries, more saturation, a brightness curve, then
// the sRGB encoding. Brightness is mapped through luminance rather than per channel, which keeps
// the channel ratios. S-Log3 grey of 0.4064 decodes to 0.18, the curve lifts it to about 0.325 and
// the encoding gives about 0.605 in all three channels.
Vec3 map_entry(LogProfile profile, const Matrix& camera_to_709, const Vec3& input) {
  Vec3 c{};
  for (int i = 0; i < 3; ++i) c[i] = decode_to_linear(profile, input[i]);
  c = times(camera_to_709, c);
  const double y = luminance(c);
  // Pushes each channel 1.3 times as far from the luminance. With y = 0.2, a channel of 0.3
  // becomes 0.33, while 0.0 would become -0.06 and is held at 0.
  for (auto& v : c) v = std::max(y + 1.3 * (v - y), 0.0);
  // Measured again because holding channels at 0 can raise the luminance. The floor keeps the
  // division by ys below valid for black.
  const double ys = std::max(luminance(c), 1e-6);
  const double x = 1.2 * ys;
  const double t = std::clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
  for (auto& v : c) v *= t / ys;
  const double m = std::max({c[0], c[1], c[2], 0.0});
  // A bright saturated colour can still exceed 1 after scaling. All channels move towards t until
  // the largest is exactly 1, which leaves the luminance at t. With t = 0.6 and m = 1.4 the factor
  // is 0.5, so 1.4 becomes 1.0 and 0.2 becomes 0.4.
  if (m > 1.0 && m > t)
    for (auto& v : c) v = t + (v - t) * (1.0 - t) / (m - t);
  for (auto& v : c) v = srgb_encode(v);
  return c;
}

Matrix camera_to_709_matrix(LogProfile profile) {
  return multiply(kXyzTo709, rgb_to_xyz(primaries_of(profile)));
}

// True when the program ran and ended successfully. The output is handed over even after an
// unsuccessful exit; out stays untouched only when there is no run result.
bool ffmpeg_succeeds(const std::vector<std::string>& args, std::string* out = nullptr) {
  Command command = ffmpeg_command();
  for (const auto& a : args) command.arg(a);
  auto run = run_limited_command("ffmpeg yoklaması", command, kProbeSeconds);
  if (!run) return false;
  if (out) *out = std::move(run->out);
  return run->success;
}

// The LUT writes of all profiles, one at a time: a second first use waits
// and then finds the file.
std::mutex& lut_write_mutex() {
  static std::mutex m;
  return m;
}
std::atomic<int> g_lut_files_written{0};

// Call with lut_write_mutex held, since the temporary name is the same for every write of a
// profile. The text goes to a neighbouring file and is renamed into place, so ffmpeg finds either
// no LUT or a whole one.
bool write_lut_file(LogProfile profile, const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return false;
  fs::path temporary = path;
  temporary.replace_extension("cube.tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const std::string text = log_to_rec709_lut_text(profile);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed by hand so that an error while flushing the last bytes shows in the stream state
    // before the rename.
    out.close();
    if (!out) {
      fs::remove(temporary, ec);
      return false;
    }
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return false;
  }
  g_lut_files_written.fetch_add(1);
  return true;
}

std::mutex& lut3d_mutex() {
  static std::mutex m;
  return m;
}
// Empty until the first test, then its result. Read or write it only with lut3d_mutex held.
std::optional<bool>& lut3d_answer() {
  static std::optional<bool> answer;
  return answer;
}

// Runs one small grey frame through the filter. Only the first caller's filter is tried; later
// calls get that answer whatever they pass. The lock stays held during the run, so simultaneous
// callers wait instead of starting ffmpeg again.
bool lut3d_test(const std::string& filter) {
  std::lock_guard lock(lut3d_mutex());
  auto& answer = lut3d_answer();
  if (!answer)
    answer = ffmpeg_succeeds({"-v", "quiet", "-f", "lavfi", "-i", "color=gray:s=16x16:d=0.1", "-vf",
                              filter, "-frames:v", "1", "-f", "null", "-"});
  return *answer;
}

}  // namespace

std::optional<LogProfile> log_profile_of(std::string_view transfer) {
  if (transfer == "apple-log") return LogProfile::AppleLog;
  if (transfer == "s-log3") return LogProfile::SLog3;
  if (transfer == "s-log3-sgamut3") return LogProfile::SLog3SGamut3;
  return std::nullopt;
}

// The same texts log_profile_of accepts. They also form the file name, so a renamed profile no
// longer finds its LUT on disk.
std::string_view lut_name(LogProfile profile) {
  switch (profile) {
    case LogProfile::AppleLog:
      return "apple-log";
    case LogProfile::SLog3:
      return "s-log3";
    case LogProfile::SLog3SGamut3:
      return "s-log3-sgamut3";
  }
  return "";
}

// The version is part of the name because a file already present is not rewritten: a change to the
// colour maths takes effect for existing users only with a higher kLutVersion.
fs::path lut_file_path(LogProfile profile) {
  return app_support_dir() / "lut" /
         (std::string(lut_name(profile)) + "-v" + std::to_string(kLutVersion) + ".cube");
}

std::array<double, 3> log_to_rec709(LogProfile profile, double r, double g, double b) {
  return map_entry(profile, camera_to_709_matrix(profile), {r, g, b});
}

std::string log_to_rec709_lut_text(LogProfile profile) {
  const Matrix m = camera_to_709_matrix(profile);
  std::string text = "TITLE \"Corvak " + std::string(lut_name(profile)) + " -> Rec.709 v" +
                     std::to_string(kLutVersion) + "\"\nLUT_3D_SIZE " + std::to_string(kLutSize) +
                     "\n";
  // Every value lies in 0..1 and prints as 8 characters, so a line takes 3 * 8 + 2 spaces + 1
  // newline = 27 bytes, about 970 kB for 35937 entries.
  text.reserve(text.size() + std::size_t(kLutSize) * kLutSize * kLutSize * 27);
  char line[96];
  // Dividing by size - 1 puts the last grid point on 1.0 exactly: index 16 of 0..32 is 0.5. It is
  // a double, so the divisions below are not integer ones.
  const double step = kLutSize - 1;
  for (int b = 0; b < kLutSize; ++b)
    for (int g = 0; g < kLutSize; ++g)
      for (int r = 0; r < kLutSize; ++r) {
        const Vec3 out = map_entry(profile, m, {r / step, g / step, b / step});
        const int n = std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", out[0], out[1], out[2]);
        text.append(line, static_cast<std::size_t>(n));
      }
  return text;
}

std::string lut3d_file_argument(const fs::path& lut) {
  const std::string path = utf8_lossy(lut.native());
  // Two readers unescape the text: the option parser ('\\', ':' and '\'' need
  // a backslash), then the graph parser, for which the whole value is quoted;
  // a quote inside closes the quoting, stands escaped and reopens it.
  std::string option;
  for (char c : path) {
    if (c == '\\' || c == ':' || c == '\'') option += '\\';
    option += c;
  }
  // Example: a name it's is it\'s after the first pass and it\'\''s after this one.
  std::string quoted;
  for (char c : option) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return "file='" + quoted + "'";
}

// setparams changes no pixels; it labels the frames as bt709, since the LUT alters the colours but
// not the tags they came with.
std::optional<std::string> lut_filter_for(const fs::path& lut) {
  return "lut3d=" + lut3d_file_argument(lut) +
         ":interp=tetrahedral,setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709";
}

// The write lock covers the check and the write together, so two first users cannot both find the
// file missing. It is released before the ffmpeg test, which needs the file to exist.
std::optional<std::string> write_log_to_rec709_lut(LogProfile profile) {
  const fs::path path = lut_file_path(profile);
  auto filter = lut_filter_for(path);
  if (!filter) return std::nullopt;
  {
    std::lock_guard lock(lut_write_mutex());
    std::error_code ec;
    (void)fs::status(path, ec);
    if (ec && !write_lut_file(profile, path)) return std::nullopt;
  }
  if (!lut3d_test(*filter)) return std::nullopt;
  return filter;
}

// Parts are joined with a comma, so base_chain must hold at least one filter. A PQ clip with
// "scale=640:-2" gets kHdrChain, a comma and that scale.
std::string tonemap_filter_for(std::string_view base_chain,
                               const std::optional<std::string>& transfer) {
  const std::string base(base_chain);
  if (!transfer) return base;
  if (auto profile = log_profile_of(*transfer)) {
    if (auto lut = write_log_to_rec709_lut(*profile)) return base + "," + *lut;
    return base;
  }
  // The order matters: the ffmpeg test starts only once an HDR clip turns up.
  if (is_hdr_transfer(transfer) && zscale_tonemap_available())
    return std::string(kHdrChain) + "," + base;
  return base;
}

bool is_hdr_transfer(const std::optional<std::string>& transfer) {
  return transfer && (*transfer == "smpte2084" || *transfer == "arib-std-b67");
}

bool videotoolbox_available() {
  static const bool answer = [] {
    std::string out;
    // A failed start leaves nothing to read: false.
    (void)ffmpeg_succeeds({"-hwaccels"}, &out);
    return out.find("videotoolbox") != std::string::npos;
  }();
  return answer;
}

bool zscale_tonemap_available() {
  // lavfi's colour source carries no transfer, so the test tags its frames as
  // PQ first; zscale finds no path between colour spaces otherwise.
  static const bool answer =
      ffmpeg_succeeds({"-v", "quiet", "-f", "lavfi", "-i", "color=black:s=64x64:d=0.1", "-vf",
                       "setparams=color_trc=smpte2084:color_primaries=bt2020:colorspace=bt2020nc,"
                       "zscale=t=linear:npl=100,tonemap=hable,zscale=t=bt709:m=bt709:r=tv",
                       "-frames:v", "1", "-f", "null", "-"});
  return answer;
}

// The lock must be released before the call below, because lut3d_test takes the same non-recursive
// mutex. With no answer yet, asking can write the S-Log3 LUT file.
bool lut3d_available() {
  {
    std::lock_guard lock(lut3d_mutex());
    if (auto& answer = lut3d_answer()) return *answer;
  }
  return write_log_to_rec709_lut(LogProfile::SLog3).has_value();
}

namespace tone_mapping_detail {
int lut_files_written() { return g_lut_files_written.load(); }
}  // namespace tone_mapping_detail

}  // namespace corvak::kare
