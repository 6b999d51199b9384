// The manifest reader and the output helpers of model-folder mode.
#include <gtest/gtest.h>

#include "folder.h"

using namespace corvak::embedder;

// The unknown member "other" is ignored, and members left out take the defaults checked below. A
// JSON array, a manifest with only vision_file and a cut-off text are each refused.
TEST(Manifest, RequiredMembersAndDefaults) {
  auto m = parse_manifest(
      R"({"vision_file":"v.onnx","text_file":"t.onnx","tokenizer_file":"tok.json","vision_input":"pixel_values","text_input_ids":"input_ids","other":1})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->image_size, 224u);
  EXPECT_EQ(m->text_pad_to, 0u);
  EXPECT_FALSE(m->text_mean_pool);
  EXPECT_EQ(m->vision_output, "");
  EXPECT_EQ(m->mean[0], 0.48145466f);
  EXPECT_EQ(m->std[2], 0.27577711f);
  for (const char* bad :
       {R"([1])", R"({"vision_file":"v"})", R"({"image_size":1.5})", "{\"vision_file\":"}) {
    EXPECT_FALSE(parse_manifest(bad)) << bad;
  }
  auto broken = parse_manifest("{\"vision_file\": nope}");
  ASSERT_FALSE(broken);
  // Column 17 holds the "n", which could still start null; the "o" in column 18 is the first
  // character that cannot fit.
  EXPECT_TRUE(broken.error().ends_with(" at line 1 column 18")) << broken.error();
}

// The count is the product of the dimensions after the first, raised to at least 1 and capped at
// the data size: {2, 3} gives 3, {6} and {1, 0} give 1, {1, 9} gives 6.
TEST(FolderOutputs, FirstRowValues) {
  std::vector<float> d{1, 2, 3, 4, 5, 6};
  struct Row {
    std::vector<int64_t> shape;
    std::vector<float> want;
  } rows[] = {
      {{1, 6}, {1, 2, 3, 4, 5, 6}},
      {{2, 3}, {1, 2, 3}},
      {{6}, {1}},
      {{}, {1}},
      {{1, 0}, {1}},
      {{1, 9}, {1, 2, 3, 4, 5, 6}},
      {{1, 2, 3}, {1, 2, 3, 4, 5, 6}},
  };
  for (const Row& r : rows) EXPECT_EQ(first_row_values(r.shape, d), r.want);
  EXPECT_TRUE(first_row_values(std::vector<int64_t>{1, 4}, std::vector<float>{}).empty());
}

TEST(FolderOutputs, PickOutputName) {
  std::vector<ort::NamedOutput> none;
  EXPECT_EQ(pick_output_name(none, "").error(), "model hiç çıktı vermedi");
  // A requested name is returned even if the outputs do not contain it.
  EXPECT_EQ(*pick_output_name(none, "embeds"), "embeds");
  std::vector<ort::NamedOutput> two;
  two.push_back({"first", ort::Tensor{}});
  two.push_back({"second", ort::Tensor{}});
  EXPECT_EQ(*pick_output_name(two, ""), "first");
}
