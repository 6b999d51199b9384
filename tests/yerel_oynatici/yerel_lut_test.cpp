// The native LUT's checks in their order, the prepared scales and biases,
// and the cube baked over the unit domain.
#include "yerel_oynatici/yerel_lut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace corvak::yerel_oynatici {
namespace {

// Fills every value with a finite 0.25 over the domain 0..1, so a refusal comes from n, from the
// value count or from what the test changes afterwards. The count is free of n, which lets a test
// ask for a mismatch such as (2, 23).
YerelLut cube(std::uint64_t n, std::size_t values) {
  return {std::vector<float>(values, 0.25f), n, {0, 0, 0}, {1, 1, 1}};
}

// The identity cube of size n: point (r, g, b) holds its own coordinates.
YerelLut identity(std::uint32_t n) {
  YerelLut lut{{}, n, {0, 0, 0}, {1, 1, 1}};
  // Red runs innermost, so point (r, g, b) sits at r + n * (g + n * b). With n = 3 the second
  // point is (0.5, 0, 0). n must be at least 2, because n - 1 is the divisor.
  for (std::uint32_t b = 0; b < n; ++b)
    for (std::uint32_t g = 0; g < n; ++g)
      for (std::uint32_t r = 0; r < n; ++r)
        lut.veri.insert(lut.veri.end(),
                        {float(r) / (n - 1), float(g) / (n - 1), float(b) / (n - 1)});
  return lut;
}

TEST(NativeLut, ChecksComeInTheirOrder) {
  const std::string size = "yerel LUT: geçersiz boyut veya RGB sayısı";
  // 65 * 65 * 65 * 3 = 823875 values, the largest size accepted here. The next two cubes also hold
  // the right count for their size, so 66 and 1 are refused for the size itself.
  EXPECT_TRUE(prepare_native_lut(cube(65, 823'875)));
  EXPECT_EQ(prepare_native_lut(cube(66, 66 * 66 * 66 * 3)).error(), size);
  EXPECT_EQ(prepare_native_lut(cube(1, 3)).error(), size);
  // Size 2 needs 2 * 2 * 2 * 3 = 24 values; this is one short.
  EXPECT_EQ(prepare_native_lut(cube(2, 23)).error(), size);
  auto nan = cube(2, 24);
  nan.veri[7] = std::nanf("");
  nan.ust[0] = nan.alt[0];  // the value check comes first
  EXPECT_EQ(prepare_native_lut(nan).error(), "yerel LUT: sonlu olmayan RGB değeri");
  auto inf = cube(2, 24);
  inf.veri[0] = INFINITY;
  EXPECT_EQ(prepare_native_lut(inf).error(), "yerel LUT: sonlu olmayan RGB değeri");
  auto flat = cube(2, 24);
  // Equal bounds leave a width of zero, for which the scale 1 / (ust - alt) does not exist.
  flat.ust[2] = flat.alt[2];
  EXPECT_EQ(prepare_native_lut(flat).error(), "yerel LUT: geçersiz giriş aralığı");
  auto open_bound = cube(2, 24);
  // Minus infinity is still below the upper bound, so comparing the two bounds alone would let it
  // through.
  open_bound.alt[1] = -INFINITY;
  EXPECT_EQ(prepare_native_lut(open_bound).error(), "yerel LUT: geçersiz giriş aralığı");
}

TEST(NativeLut, PreparationAddsAlphaAndTheDomainScale) {
  auto lut = cube(2, 24);
  lut.alt = {0.1f, 0, -1};
  lut.ust = {0.6f, 2, 1};
  auto ready = prepare_native_lut(lut);
  ASSERT_TRUE(ready);
  // Eight points of three values become eight of four, and index 3 is the first alpha.
  EXPECT_EQ(ready->rgba.size(), 32u);
  EXPECT_EQ(ready->rgba[3], 1.0f);
  // The bounds are widened to double before the subtraction. 0.6f and 0.1f are not exact, so
  // writing 2.0 here would not match.
  const double s0 = 1.0 / (double(0.6f) - double(0.1f));
  EXPECT_DOUBLE_EQ(ready->olcek_kayma[0], s0);
  EXPECT_DOUBLE_EQ(ready->olcek_kayma[1], 0.5);
  EXPECT_DOUBLE_EQ(ready->olcek_kayma[2], 0.5);
  // The bias is -alt * scale, which sends the lower bound to 0. For blue that is 1 * 0.5 = 0.5, so
  // -1 maps to 0 and 1 maps to 1.
  EXPECT_DOUBLE_EQ(ready->olcek_kayma[3], -double(0.1f) * s0);
  EXPECT_DOUBLE_EQ(ready->olcek_kayma[5], 0.5);
}

// Reading ends quietly at the first token that is no number, so callers that walk the whole list
// assert its length first.
std::vector<double> numbers_after_size(const std::string& text) {
  std::istringstream in(text.substr(text.find('\n') + 1));
  std::vector<double> out;
  for (double v; in >> v;) out.push_back(v);
  return out;
}

TEST(NativeLut, AUnitDomainIsWrittenAsItIsAndAnotherIsBakedIn) {
  auto unit = prepare_native_lut(identity(3));
  ASSERT_TRUE(unit);
  const std::string text = baked_cube_text(*unit);
  EXPECT_TRUE(text.starts_with("LUT_3D_SIZE 3\n"));
  const auto values = numbers_after_size(text);
  ASSERT_EQ(values.size(), 81u);
  EXPECT_EQ(values[3], 0.5);  // the second point: red 0.5
  // Domain 0..2 on an identity cube: each unit-grid point x maps to x / 2.
  auto wide = identity(3);
  wide.ust = {2, 2, 2};
  auto baked = prepare_native_lut(wide);
  ASSERT_TRUE(baked);
  const auto halved = numbers_after_size(baked_cube_text(*baked));
  ASSERT_EQ(halved.size(), 81u);
  for (std::size_t i = 0; i < 81; ++i) EXPECT_NEAR(halved[i], values[i] / 2, 1e-6) << i;
  // Below the lower bound clamps to the first point.
  auto shifted = identity(2);
  shifted.alt = {0.5f, 0.5f, 0.5f};
  shifted.ust = {1.5f, 1.5f, 1.5f};
  const auto low = numbers_after_size(baked_cube_text(*prepare_native_lut(shifted)));
  // Scale 1 and bias -0.5 send grid point 0 to -0.5, clamped to 0, and grid point 1 to 0.5, which
  // is the red value at index 3.
  EXPECT_EQ(low[0], 0);
  EXPECT_NEAR(low[3], 0.5, 1e-6);
}

TEST(NativeLut, ThePayloadIsReadAsThePageSendsIt) {
  // Whole numbers are accepted for the bounds, and 24 values complete a cube of size 2.
  const auto read = read_yerel_lut({{"boyut", 2},
                                    {"veri", std::vector<double>(24, 0.5)},
                                    {"alt", {0, 0, 0}},
                                    {"ust", {1, 1, 1}}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->boyut, 2u);
  EXPECT_FALSE(
      read_yerel_lut({{"boyut", -2}, {"veri", {}}, {"alt", {0, 0, 0}}, {"ust", {1, 1, 1}}}));
  EXPECT_FALSE(read_yerel_lut({{"boyut", 2}, {"veri", {}}, {"alt", {0, 0}}, {"ust", {1, 1, 1}}}));
  EXPECT_FALSE(
      read_yerel_lut({{"boyut", 2}, {"veri", {"a"}}, {"alt", {0, 0, 0}}, {"ust", {1, 1, 1}}}));
}

}  // namespace
}  // namespace corvak::yerel_oynatici
