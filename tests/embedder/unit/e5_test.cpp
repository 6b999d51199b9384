// Pooling of the E5 hidden state.
#include <gtest/gtest.h>

#include <cmath>

#include "e5.h"

using corvak::embedder::pool_e5_hidden_state;

// Rows 0 and 1 average to (1 + 3) / 2 = 2 in each column. The length of that vector is 2 *
// sqrt(384), so each value ends as 1 / sqrt(384), about 0.051.
TEST(E5Pooling, MeanOfMaskedRowsAtUnitLength) {
  std::vector<float> data(3 * 384, 0.0f);
  for (size_t j = 0; j < 384; ++j) {
    data[j] = 1.0f;              // row 0
    data[384 + j] = 3.0f;        // row 1
    data[2 * 384 + j] = 100.0f;  // row 2, masked out
  }
  std::vector<int64_t> shape{1, 3, 384}, mask{1, 1, 0};
  auto v = pool_e5_hidden_state(shape, data, mask);
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->size(), 384u);
  for (float x : *v) EXPECT_NEAR(x, 1.0 / std::sqrt(384.0), 1e-7);
}

// Errors are compared in full, so each row also fixes which check answers. An all-zero mask leaves
// no rows to average, and an all-zero state has no length to scale by. The value 3e38 is finite,
// but two of them add up to 6e38, beyond the float maximum of about 3.4e38. NaN input must end in
// the same error.
TEST(E5Pooling, RefusesWrongShapesAndEmptyResults) {
  const std::string shape_error = "E5 last_hidden_state biçimi (1, belirteç, 384) olmalı";
  std::vector<float> two_rows(2 * 384, 1.0f);
  struct Row {
    std::vector<int64_t> shape;
    std::vector<float> data;
    std::vector<int64_t> mask;
    std::string error;
  } rows[] = {
      {{1, 2, 384}, two_rows, {1, 1, 1}, shape_error},  // mask longer than the rows
      {{2, 1, 384}, two_rows, {1, 1}, shape_error},     // batch of 2
      {{1, 2, 383}, two_rows, {1, 1}, shape_error},
      {{1, 2, 384}, std::vector<float>(383, 1.0f), {1, 1}, shape_error},
      {{1, 2, 384}, two_rows, {1, 2}, shape_error},  // a mask value not 0 or 1
      {{1, 0, 384}, {}, {}, shape_error},
      {{1, 2, 384}, two_rows, {0, 0}, "E5 dikkat maskesi boş"},
      {{1, 2, 384}, std::vector<float>(2 * 384, 0.0f), {1, 1}, "E5 geçerli bir vektör üretmedi"},
      {{1, 2, 384},
       std::vector<float>(2 * 384, std::nanf("")),
       {1, 1},
       "E5 geçerli bir vektör üretmedi"},
      {{1, 2, 384}, std::vector<float>(2 * 384, 3e38f), {1, 1}, "E5 geçerli bir vektör üretmedi"},
  };
  for (const Row& r : rows) {
    auto v = pool_e5_hidden_state(r.shape, r.data, r.mask);
    ASSERT_FALSE(v) << r.error;
    EXPECT_EQ(v.error(), r.error);
  }
}
