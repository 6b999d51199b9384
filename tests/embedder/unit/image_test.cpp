// Picture decoding and the Catmull-Rom resize behind the image tensor.
#include <gtest/gtest.h>

#include <filesystem>

#include "image.h"
#include "pictures.h"
#include "run.h"

using namespace corvak::embedder;
using namespace corvak::embedder::testing;

namespace {
// Builds a picture by calling pixel(x, y, c) for each channel of each pixel. Channels are
// interleaved and rows follow each other without padding, so a value sits at (y * w + x) * 3 + c.
RgbImage image(uint32_t w, uint32_t h, auto pixel) {
  RgbImage img{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) img.pixels[(size_t(y) * w + x) * 3 + c] = pixel(x, y, c);
  return img;
}
}  // namespace

// Resize weights must add up to one, at the borders too, or a flat colour would drift. The
// channels hold 40, 110 and 180, so swapped channels would also show. The sizes cover shrinking,
// enlarging, a single pixel and a side of only 2.
TEST(ImageResize, FlatStaysFlatAndSizesAreExact) {
  for (auto [w, h, s] :
       {std::tuple{640u, 360u, 224u}, {3u, 5u, 16u}, {1u, 1u, 4u}, {300u, 2u, 7u}}) {
    RgbImage src = image(w, h, [](uint32_t, uint32_t, int c) { return uint8_t(40 + 70 * c); });
    RgbImage dst = resize_catmull_rom(src, s);
    ASSERT_EQ(dst.width, s);
    ASSERT_EQ(dst.pixels.size(), size_t(s) * s * 3);
    for (size_t i = 0; i < dst.pixels.size(); ++i)
      ASSERT_EQ(dst.pixels[i], 40 + 70 * (i % 3)) << w << "x" << h;
  }
}

TEST(ImageResize, SameSizeIsIdentityAndRampsStayOrdered) {
  // The largest value is 11 * 20 + 11 = 231, so the ramp does not wrap in a byte; the wide one
  // below ends at 63 * 4 = 252.
  RgbImage ramp = image(12, 12, [](uint32_t x, uint32_t y, int) { return uint8_t(x * 20 + y); });
  EXPECT_EQ(resize_catmull_rom(ramp, 12).pixels, ramp.pixels);
  RgbImage wide = image(64, 8, [](uint32_t x, uint32_t, int) { return uint8_t(x * 4); });
  RgbImage small = resize_catmull_rom(wide, 8);
  for (uint32_t x = 1; x < 8; ++x) EXPECT_GT(small.pixels[x * 3], small.pixels[(x - 1) * 3]);
  // A hard edge overshoots under Catmull-Rom and must be clamped, not wrapped.
  RgbImage edge = image(4, 4, [](uint32_t x, uint32_t, int) { return uint8_t(x < 2 ? 0 : 255); });
  RgbImage big = resize_catmull_rom(edge, 9);
  // Index 0 is the first pixel of the top row and 8 * 3 the last, one on each side of the edge.
  EXPECT_EQ(big.pixels[0], 0);
  EXPECT_EQ(big.pixels[8 * 3], 255);
}

TEST(ImageTensor, GreyAndAlphaPictures) {
  std::string dir = scratch_dir("image_tensor");
  std::vector<uint8_t> grey(4 * 4), ga(4 * 4 * 2);
  for (size_t i = 0; i < grey.size(); ++i) {
    grey[i] = uint8_t(i * 16);
    ga[2 * i] = grey[i];
    ga[2 * i + 1] = uint8_t(i * 5);  // varying transparency
  }
  write_png(dir + "/grey.png", 4, 4, 1, grey);
  // The .apng name holds ordinary PNG bytes.
  write_png(dir + "/grey_alpha.apng", 4, 4, 2, ga);
  const std::array<float, 3> zero{0, 0, 0}, one{1, 1, 1};
  auto g = image_to_tensor(dir + "/grey.png", 4, zero, one);
  auto a = image_to_tensor(dir + "/grey_alpha.apng", 4, zero, one);
  ASSERT_TRUE(g) << g.error();
  ASSERT_TRUE(a) << a.error();
  // The varying alpha must not change the grey values: blending it in would make the two tensors
  // differ.
  EXPECT_EQ(*g, *a);
  for (size_t i = 0; i < 16; ++i) {
    // The tensor is planar, 16 values per channel for a 4 x 4 picture, so the same pixel is found
    // at i, 16 + i and 32 + i. Grey must be repeated in each plane.
    EXPECT_EQ((*g)[i], (*g)[16 + i]);
    EXPECT_EQ((*g)[i], (*g)[32 + i]);
    EXPECT_FLOAT_EQ((*g)[i], float(grey[i]) / 255.0f);
  }
  auto norm = image_to_tensor(dir + "/grey.png", 4, {0.5f, 0.5f, 0.5f}, {0.25f, 0.25f, 0.25f});
  ASSERT_TRUE(norm);
  // The last pixel is 15 * 16 = 240, so the result is (0.9412 - 0.5) / 0.25, about 1.765.
  EXPECT_FLOAT_EQ((*norm)[15], (240.0f / 255.0f - 0.5f) / 0.25f);
  auto missing = image_to_tensor(dir + "/none.jpg", 4, zero, one);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("kare okunamadı: ")) << missing.error();
  EXPECT_NE(missing.error().find("No such file"), std::string::npos);
  std::filesystem::remove_all(dir);
}
