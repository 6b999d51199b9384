#include "corvak_tool/picture.h"

#include <gtest/gtest.h>

namespace corvak::tool {
namespace {

cv::Mat flat(int w, int h, uint8_t v) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(v, v, v)); }

cv::Mat darkening(int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  for (int x = 0; x < w; ++x) m.col(x).setTo(cv::Scalar::all(255 - x * 255 / (w - 1)));
  return m;
}

TEST(Measures, DhashOfFlatAndDarkeningPictures) {
  EXPECT_EQ(dhash(flat(300, 200, 128)), "0000000000000000");
  EXPECT_EQ(dhash(darkening(640, 360)), "ffffffffffffffff");
  EXPECT_EQ(dhash(darkening(9, 8)), "ffffffffffffffff");
  EXPECT_FALSE(dhash(cv::Mat()));
}

TEST(Measures, SharpnessIsZeroWhenFlatAndGrowsWithDetail) {
  EXPECT_DOUBLE_EQ(netlik(flat(640, 360, 90)), 0);
  EXPECT_DOUBLE_EQ(netlik(flat(1, 1, 90)), 0);
  EXPECT_DOUBLE_EQ(netlik(flat(4000, 10, 90)), 0);  // very wide: 8 rows
  cv::Mat checker(160, 160, CV_8UC3);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x) checker.at<cv::Vec3b>(y, x) = cv::Vec3b::all(((x + y) % 2) ? 255 : 0);
  EXPECT_GT(netlik(checker), 1000);
  EXPECT_EQ(netlik(cv::Mat()), 0);
}

TEST(Measures, GraySampleHasRequestedSizeTopRowFirst) {
  cv::Mat m = flat(50, 40, 0);
  m.rowRange(0, 20).setTo(cv::Scalar::all(255));
  auto g = griOrnek(m, 4, 2);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->size(), 8u);
  EXPECT_EQ((*g)[0], 255);
  EXPECT_EQ((*g)[7], 0);
}

TEST(Measures, BrightnessMeanAndDeviation) {
  auto b = parlaklik(flat(10, 10, 255));
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->ort, 1.0, 1e-9);
  EXPECT_NEAR(b->sapma, 0.0, 1e-9);
  cv::Mat half = flat(32, 32, 0);
  half.colRange(0, 16).setTo(cv::Scalar::all(255));
  b = parlaklik(half);
  EXPECT_NEAR(b->ort, 0.5, 1e-9);
  EXPECT_NEAR(b->sapma, 0.5, 1e-9);
}

TEST(Pictures, EncodedFormatsDecodeBack) {
  cv::Mat m = darkening(64, 48);
  for (auto type : {PictureType::jpeg, PictureType::heic, PictureType::avif}) {
    auto bytes = encode_picture(m, type, 0.9);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(sniff_picture_type(*bytes), type);
    auto back = decode_picture(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->cols, 64);
    EXPECT_EQ(back->rows, 48);
  }
}

TEST(Pictures, BadBytesAreErrorsNotCrashes) {
  std::vector<uint8_t> junk(4096);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 7919 + 13);
  EXPECT_FALSE(decode_picture(junk));
  EXPECT_FALSE(decode_picture({}));
  auto jpeg = encode_picture(darkening(64, 48), PictureType::jpeg, 0.8);
  ASSERT_TRUE(jpeg);
  std::vector<uint8_t> cut(jpeg->begin(), jpeg->begin() + 20);
  EXPECT_FALSE(decode_picture(cut));
  std::vector<uint8_t> fake_heif = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0};
  EXPECT_FALSE(decode_picture(fake_heif));
  EXPECT_FALSE(picture_count(fake_heif));
}

}  // namespace
}  // namespace corvak::tool
