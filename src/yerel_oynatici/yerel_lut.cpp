/*
 * Turns a colour cube sent by the page into a .cube file on disk. read_yerel_lut checks the shape
 * of the JSON, prepare_native_lut checks the numbers and works out a scale and shift per channel,
 * and write_native_lut has the text baked and stores it. The first refusal in a step ends it with
 * a text for the caller. Only a counter for file names is shared between calls.
 */
#include "yerel_oynatici/yerel_lut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "runtime/files.h"

namespace corvak::yerel_oynatici {
namespace fs = std::filesystem;

namespace {

std::expected<float, std::string> read_float(const nlohmann::json& v, const char* what) {
  if (!v.is_number()) return std::unexpected(std::string("yerel LUT: ") + what + " sayı değil");
  return static_cast<float>(v.get<double>());
}

std::expected<std::array<float, 3>, std::string> read_triple(const nlohmann::json& payload,
                                                             const char* key) {
  // contains goes first: reading a missing key of a const json object is undefined.
  if (!payload.contains(key) || !payload[key].is_array() || payload[key].size() != 3)
    return std::unexpected(std::string("yerel LUT: ") + key + " üç sayı olmalı");
  std::array<float, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto f = read_float(payload[key][i], key);
    if (!f) return std::unexpected(f.error());
    out[i] = *f;
  }
  return out;
}

// The cube's colour at fractional grid coordinates, trilinear.
std::array<double, 3> sample(const HazirLut& lut, double r, double g, double b) {
  const double edge = lut.boyut - 1;
  const double p[3] = {r * edge, g * edge, b * edge};
  std::uint32_t lo[3], hi[3];
  double t[3];
  // Finds the two grid points around each coordinate. With boyut 33, 0.51 lies at 16.32: lo 16, hi
  // 17, t 0.32, so the weights are 0.68 and 0.32. At the top edge hi is held at the last point and
  // t is 0.
  for (int c = 0; c < 3; ++c) {
    const double clamped = std::clamp(p[c], 0.0, edge);
    lo[c] = static_cast<std::uint32_t>(std::floor(clamped));
    hi[c] = std::min<std::uint32_t>(lo[c] + 1, lut.boyut - 1);
    t[c] = clamped - lo[c];
  }
  auto at = [&](std::uint32_t ri, std::uint32_t gi, std::uint32_t bi, int ch) {
    // Red runs fastest, then green, then blue, with four floats a point: for boyut 33, red 1,
    // green 2, blue 3 is point 3334 and starts at float 13336.
    const std::size_t index = (std::size_t(bi) * lut.boyut + gi) * lut.boyut + ri;
    return static_cast<double>(lut.rgba[index * 4 + ch]);
  };
  std::array<double, 3> out{};
  for (int ch = 0; ch < 3; ++ch) {
    double acc = 0;
    for (int corner = 0; corner < 8; ++corner) {
      const bool rb = corner & 1, gb = corner & 2, bb = corner & 4;
      const double w = (rb ? t[0] : 1 - t[0]) * (gb ? t[1] : 1 - t[1]) * (bb ? t[2] : 1 - t[2]);
      if (w == 0) continue;
      acc += w * at(rb ? hi[0] : lo[0], gb ? hi[1] : lo[1], bb ? hi[2] : lo[2], ch);
    }
    out[ch] = acc;
  }
  return out;
}

std::atomic<std::uint64_t> g_written{0};

}  // namespace

std::expected<YerelLut, std::string> read_yerel_lut(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::unexpected(std::string("yerel LUT: nesne değil"));
  YerelLut lut;
  const bool whole =
      payload.contains("boyut") && payload["boyut"].is_number_integer() &&
      (payload["boyut"].is_number_unsigned() || payload["boyut"].get<std::int64_t>() >= 0);
  if (!whole) return std::unexpected(std::string("yerel LUT: boyut işaretsiz bir tam sayı olmalı"));
  lut.boyut = payload["boyut"].get<std::uint64_t>();
  if (!payload.contains("veri") || !payload["veri"].is_array())
    return std::unexpected(std::string("yerel LUT: veri bir sayı dizisi olmalı"));
  lut.veri.reserve(payload["veri"].size());
  for (const auto& v : payload["veri"]) {
    // The page sends NaN and infinities as null; both are refused as not finite.
    if (v.is_null()) {
      // Kept as NaN so that the entry still counts towards the size; prepare_native_lut then
      // refuses it.
      lut.veri.push_back(std::nanf(""));
      continue;
    }
    auto f = read_float(v, "veri");
    if (!f) return std::unexpected(f.error());
    lut.veri.push_back(*f);
  }
  auto alt = read_triple(payload, "alt");
  if (!alt) return std::unexpected(alt.error());
  auto ust = read_triple(payload, "ust");
  if (!ust) return std::unexpected(ust.error());
  lut.alt = *alt;
  lut.ust = *ust;
  return lut;
}

std::expected<HazirLut, std::string> prepare_native_lut(const YerelLut& lut) {
  const std::uint64_t n = lut.boyut;
  // The range test stands before the product, which therefore stays at or below 65 * 65 * 65 * 3 =
  // 823875 and cannot overflow.
  if (n < 2 || n > 65 || lut.veri.size() != n * n * n * 3)
    return std::unexpected(std::string("yerel LUT: geçersiz boyut veya RGB sayısı"));
  for (float v : lut.veri)
    if (!std::isfinite(v))
      return std::unexpected(std::string("yerel LUT: sonlu olmayan RGB değeri"));
  HazirLut out;
  out.boyut = static_cast<std::uint32_t>(n);
  for (int c = 0; c < 3; ++c) {
    const float lo = lut.alt[c], hi = lut.ust[c];
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo))
      return std::unexpected(std::string("yerel LUT: geçersiz giriş aralığı"));
    // Maps alt to 0 and ust to 1: for 0.25 and 0.75 the scale is 2 and the shift -0.5. The
    // subtraction is done in double because the distance between two large floats could overflow a
    // float.
    const double scale = 1.0 / (static_cast<double>(hi) - static_cast<double>(lo));
    out.olcek_kayma[c] = scale;
    out.olcek_kayma[3 + c] = -static_cast<double>(lo) * scale;
  }
  out.rgba.reserve(lut.veri.size() / 3 * 4);
  for (std::size_t i = 0; i < lut.veri.size(); i += 3) {
    out.rgba.insert(out.rgba.end(), {lut.veri[i], lut.veri[i + 1], lut.veri[i + 2], 1.0f});
  }
  return out;
}

std::string baked_cube_text(const HazirLut& lut) {
  const std::uint32_t n = lut.boyut;
  std::string text = "LUT_3D_SIZE " + std::to_string(n) + "\n";
  text.reserve(text.size() + std::size_t(n) * n * n * 40);
  const auto& sb = lut.olcek_kayma;
  const bool unit =
      sb[0] == 1 && sb[1] == 1 && sb[2] == 1 && sb[3] == 0 && sb[4] == 0 && sb[5] == 0;
  char line[96];
  for (std::uint32_t b = 0; b < n; ++b)
    for (std::uint32_t g = 0; g < n; ++g)
      for (std::uint32_t r = 0; r < n; ++r) {
        std::array<double, 3> c;
        if (unit) {
          // Nothing to bake: the points themselves, exactly.
          const std::size_t index = (std::size_t(b) * n + g) * n + r;
          c = {lut.rgba[index * 4], lut.rgba[index * 4 + 1], lut.rgba[index * 4 + 2]};
        } else {
          const double x[3] = {double(r) / (n - 1), double(g) / (n - 1), double(b) / (n - 1)};
          double u[3];
          // The file's inputs run from 0 to 1, so the input range is folded into the points. With
          // n 3 and a range of 0.25 to 0.75, x of 0, 0.5 and 1 gives u of 0, 0.5 and 1: inputs
          // outside the range take the edge colour.
          for (int ch = 0; ch < 3; ++ch) u[ch] = std::clamp(x[ch] * sb[ch] + sb[3 + ch], 0.0, 1.0);
          c = sample(lut, u[0], u[1], u[2]);
        }
        // Nine digits bring back the same float. A number takes at most 16 characters, so a row
        // needs at most 51 and fits in line.
        const int len = std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", c[0], c[1], c[2]);
        text.append(line, static_cast<std::size_t>(len));
      }
  return text;
}

std::expected<fs::path, std::string> write_native_lut(const HazirLut& lut, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  (void)::chmod(folder.c_str(), 0700);
  // Process id and counter give each write its own name, such as yerel-4120-1.cube and then
  // yerel-4120-2.cube, so this process does not overwrite its earlier cubes.
  const fs::path target = folder / ("yerel-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(++g_written) + ".cube");
  auto temp = temp_name_beside(target);
  if (!temp) return std::unexpected(temp.error().message());
  const std::string text = baked_cube_text(lut);
  const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::size_t done = 0;
  // write may take only part of the text; done marks where the next call goes on.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, as close and unlink may change errno.
      const int e = errno;
      ::close(fd);
      ::unlink(temp->c_str());
      return std::unexpected(os_error_text(e));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // The rename is atomic, so the target name appears only once the whole text has been written.
  if (::rename(temp->c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp->c_str());
    return std::unexpected(os_error_text(e));
  }
  return target;
}

}  // namespace corvak::yerel_oynatici
