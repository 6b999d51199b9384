/*
 * Turns the companion address into a QR symbol and returns it as JSON holding SVG path data. The
 * library supplies the modules, but the mask is chosen here: encode_qr finds the library's mask
 * from the format bits, takes it off, scores all eight masks and keeps the cheapest. This rests on
 * the function flags in QrGrid, which keep masking away from the fixed patterns. The flags must
 * therefore be filled in before the first apply_qr_mask call.
 */
#include "eslik/src/qr.h"

#include <cstdlib>
#include <memory>

#include <qrencode.h>

namespace corvak::eslik {
namespace {

constexpr std::size_t index_of(int row, int col) {
  return static_cast<std::size_t>(row * kQrSize + col);
}

// Takes the column first, while index_of and QrGrid::at take the row first.
void set_function(QrGrid& g, int col, int row, bool dark) {
  g.dark[index_of(row, col)] = dark;
  g.function[index_of(row, col)] = true;
}

int format_bits(int mask) {
  const int data = (0 << 3) | mask;  // level M is 00
  int rem = data;
  // Ten steps of polynomial division leave the check bits. For mask 1, rem doubles to 512, the
  // tenth step gives 0x400 ^ 0x537 = 0x137, and the result is 0x537 ^ 0x5412 = 0x5125.
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  return ((data << 10) | rem) ^ 0x5412;
}

bool mask_holds(int mask, int y, int x) {
  switch (mask) {
    case 0:
      return (x + y) % 2 == 0;
    case 1:
      return y % 2 == 0;
    case 2:
      return x % 3 == 0;
    case 3:
      return (x + y) % 3 == 0;
    case 4:
      return (x / 3 + y / 2) % 2 == 0;
    case 5:
      return x * y % 2 + x * y % 3 == 0;
    case 6:
      return (x * y % 2 + x * y % 3) % 2 == 0;
    default:
      return ((x + y) % 2 + x * y % 3) % 2 == 0;
  }
}

// The mask whose format bits the grid carries (the first copy), or -1.
int mask_in_format_area(const QrGrid& g) {
  for (int mask = 0; mask < 8; ++mask) {
    // Drawing on a copy leaves the grid's own format bits untouched for the next candidate.
    QrGrid probe = g;
    draw_format_bits(probe, mask);
    bool same = true;
    for (int i = 0; i < 9 && same; ++i)
      same = probe.at(i, 8) == g.at(i, 8) && probe.at(8, i) == g.at(8, i);
    if (same) return mask;
  }
  return -1;
}

}  // namespace

std::string_view companion_app_address() { return CORVAK_COMPANION_APP_URL; }

void draw_format_bits(QrGrid& g, int mask) {
  const int bits = format_bits(mask);
  auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
  // Row 6 of this column belongs to the timing pattern, so bits 0 to 5 fill rows 0 to 5 and bit 6
  // moves on to row 7.
  for (int i = 0; i <= 5; ++i) set_function(g, 8, i, bit(i));
  set_function(g, 8, 7, bit(6));
  set_function(g, 8, 8, bit(7));
  set_function(g, 7, 8, bit(8));
  for (int i = 9; i < 15; ++i) set_function(g, 14 - i, 8, bit(i));
  for (int i = 0; i < 8; ++i) set_function(g, kQrSize - 1 - i, 8, bit(i));
  for (int i = 8; i < 15; ++i) set_function(g, 8, kQrSize - 15 + i, bit(i));
  set_function(g, 8, kQrSize - 8, true);
}

void apply_qr_mask(QrGrid& g, int mask) {
  for (int y = 0; y < kQrSize; ++y)
    for (int x = 0; x < kQrSize; ++x)
      if (!g.function[index_of(y, x)] && mask_holds(mask, y, x))
        g.dark[index_of(y, x)] = !g.dark[index_of(y, x)];
}

int qr_penalty(const QrGrid& g) {
  int score = 0;
  static constexpr bool kFinder[11] = {true, false, true,  true,  true, false,
                                       true, false, false, false, false};
  for (int pass = 0; pass < 2; ++pass) {
    // pass 0 walks rows, pass 1 columns.
    auto module = [&](int line, int i) { return pass == 0 ? g.at(line, i) : g.at(i, line); };
    for (int line = 0; line < kQrSize; ++line) {
      int run = 1;
      // Going one past the end closes a run that reaches the edge; the bounds test comes first, so
      // module is not called with index 29.
      for (int i = 1; i <= kQrSize; ++i) {
        if (i < kQrSize && module(line, i) == module(line, i - 1)) {
          ++run;
          continue;
        }
        // A run of 7 adds 3 + 2 = 5.
        if (run >= 5) score += 3 + (run - 5);
        run = 1;
      }
      for (int i = 0; i + 11 <= kQrSize; ++i) {
        bool forward = true, backward = true;
        for (int k = 0; k < 11; ++k) {
          forward = forward && module(line, i + k) == kFinder[k];
          backward = backward && module(line, i + k) == kFinder[10 - k];
        }
        score += (forward ? 40 : 0) + (backward ? 40 : 0);
      }
    }
  }
  // Squares overlap, so a 3×3 area of one colour counts four times and adds 12.
  for (int y = 0; y + 1 < kQrSize; ++y)
    for (int x = 0; x + 1 < kQrSize; ++x) {
      bool c = g.at(y, x);
      if (c == g.at(y, x + 1) && c == g.at(y + 1, x) && c == g.at(y + 1, x + 1)) score += 3;
    }
  int darkCount = 0;
  for (bool d : g.dark) darkCount += d ? 1 : 0;
  const int total = kQrSize * kQrSize;
  // Rounds the distance from half dark up to whole 5% steps, less one. With 500 of 841 dark, (1590
  // + 840) / 841 is 2, so k is 1 and adds 10.
  const int k = (std::abs(20 * darkCount - 10 * total) + total - 1) / total - 1;
  score += 10 * std::max(k, 0);
  return score;
}

std::expected<QrSymbol, std::string> encode_qr(std::string_view text) {
  if (text.size() != 35) return std::unexpected(std::string("karekod adresi 35 bayt olmalı"));
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()),
                        reinterpret_cast<const unsigned char*>(text.data()), 3, QR_ECLEVEL_M),
      &QRcode_free);
  // The library treats the version as a minimum, and the loop below reads exactly kQrSize² bytes,
  // so the size is checked first.
  if (!code || code->version != 3 || code->width != kQrSize)
    return std::unexpected(std::string("karekod yapılamadı"));
  QrSymbol symbol;
  for (int i = 0; i < kQrSize * kQrSize; ++i) {
    symbol.grid.dark[static_cast<std::size_t>(i)] = (code->data[i] & 1) != 0;
    // libqrencode marks finder, timing, alignment, format and version modules
    // with its top bit; everything else carries codeword or remainder bits.
    symbol.grid.function[static_cast<std::size_t>(i)] = (code->data[i] & 0x80) != 0;
  }
  // Take libqrencode's own mask off, then choose again by the score.
  const int encoder_mask = mask_in_format_area(symbol.grid);
  if (encoder_mask < 0) return std::unexpected(std::string("karekod biçim bitleri okunamadı"));
  apply_qr_mask(symbol.grid, encoder_mask);
  int best = 0, best_score = -1;
  for (int mask = 0; mask < 8; ++mask) {
    apply_qr_mask(symbol.grid, mask);
    // Format bits count in the penalty, so each candidate is scored with its own. The second
    // apply_qr_mask then restores the unmasked data.
    draw_format_bits(symbol.grid, mask);
    const int score = qr_penalty(symbol.grid);
    apply_qr_mask(symbol.grid, mask);
    // The strict comparison keeps the lowest mask number on a tie.
    if (best_score < 0 || score < best_score) {
      best = mask;
      best_score = score;
    }
  }
  apply_qr_mask(symbol.grid, best);
  // The grid still carries mask 7's format bits from the loop, so the chosen mask's bits must
  // replace them.
  draw_format_bits(symbol.grid, best);
  symbol.mask = best;
  return symbol;
}

std::string qr_path(const QrGrid& grid) {
  std::string out;
  for (int row = 0; row < kQrSize; ++row)
    for (int col = 0; col < kQrSize; ++col)
      if (grid.at(row, col))
        out += "M" + std::to_string(col + 4) + "," + std::to_string(row + 4) + "h1v1h-1z";
  return out;
}

std::expected<nlohmann::ordered_json, std::string> companion_qr_answer() {
  auto symbol = encode_qr(companion_app_address());
  if (!symbol) return std::unexpected(symbol.error());
  nlohmann::ordered_json out;
  // Four light modules on each side make 29 + 8 = 37, matching the offset of 4 in qr_path.
  out["boyut"] = kQrSize + 8;
  out["yol"] = qr_path(symbol->grid);
  out["adres"] = std::string(companion_app_address());
  return out;
}

}  // namespace corvak::eslik
