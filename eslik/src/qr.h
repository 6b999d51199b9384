#pragma once
// The QR code of the companion application's web address, drawn as SVG path
// data: version 3, level M, byte mode, the mask chosen by the penalty score.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvak::eslik {

inline constexpr int kQrSize = 29;

struct QrGrid {
  std::array<bool, kQrSize * kQrSize> dark{};
  std::array<bool, kQrSize * kQrSize> function{};
  bool at(int row, int col) const { return dark[static_cast<std::size_t>(row * kQrSize + col)]; }
};

std::string_view companion_app_address();

// Level M format bits for the mask in both format areas, and the dark module.
void draw_format_bits(QrGrid& grid, int mask);
// Inverts the non-function modules the mask pattern selects; twice restores.
void apply_qr_mask(QrGrid& grid, int mask);
int qr_penalty(const QrGrid& grid);

struct QrSymbol {
  QrGrid grid;
  int mask = 0;
};
// The symbol of 35 bytes (the address's length).
std::expected<QrSymbol, std::string> encode_qr(std::string_view text);
// "M{col+4},{row+4}h1v1h-1z" for every dark module, row by row.
std::string qr_path(const QrGrid& grid);

// {"boyut":37,"yol":…,"adres":…}
std::expected<nlohmann::ordered_json, std::string> companion_qr_answer();

}  // namespace corvak::eslik
