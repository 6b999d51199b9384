#pragma once
// A parsed cube from the page, checked and prepared for the native player:
// the player applies it with ffmpeg's lut3d filter, which ignores a
// DOMAIN_MIN/MAX line, so the input domain is baked into the written cube.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::yerel_oynatici {

struct YerelLut {
  std::vector<float> veri;  // N*N*N RGB triples, red fastest
  std::uint64_t boyut = 0;
  std::array<float, 3> alt{};
  std::array<float, 3> ust{};
};

struct HazirLut {
  std::vector<float> rgba;  // each triple of veri followed by 1.0
  std::uint32_t boyut = 0;
  std::array<double, 6> olcek_kayma{};  // scale R, G, B, then bias R, G, B
};

// The payload's shape: `veri` numbers, `boyut` unsigned, `alt` and `ust`
// exactly three numbers each; the error says which member is wrong.
std::expected<YerelLut, std::string> read_yerel_lut(const nlohmann::json& payload);

std::expected<HazirLut, std::string> prepare_native_lut(const YerelLut& lut);

// The .cube text over the unit domain: each grid point x is looked up in the
// given cube at clamp(x * scale + bias, 0, 1) with trilinear interpolation.
std::string baked_cube_text(const HazirLut& lut);

// Writes the baked cube under a temporary name in the folder (created 0700)
// and renames it to a new name; the path.
std::expected<std::filesystem::path, std::string> write_native_lut(
    const HazirLut& lut, const std::filesystem::path& folder);

}  // namespace corvak::yerel_oynatici
