// The visual query through the real corvak-embedder over tiny test models
// (made by the embedder's make_models.py at build time): a unit vector comes
// back, and the same text again is answered from the cache without an engine.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "dil_kaydi/registry.h"
#include "komut/arama/gorsel_sira.h"
#include "makine/image_engine.h"
#include "makine/models.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

namespace corvak::komut {
namespace {

namespace fs = std::filesystem;

const fs::path kEmbedderData = CORVAK_BINARY_DIR + "/tests/embedder-data";

class RealVisualOrderingTest : public testing::HomeTest {
 protected:
  void SetUp() override {
    makine::reset_image_engine_for_tests();
    clear_visual_query_cache();
    const fs::path folder = makine::visual_model_dir();
    fs::create_directories(folder);
    fs::copy_file(kEmbedderData / "models/vision_flat.onnx", folder / "vision.onnx");
    fs::copy_file(kEmbedderData / "models/text_ids.onnx", folder / "text.onnx");
    fs::copy_file(kEmbedderData / "tokenizers/e5_like.json", folder / "tokenizer.json");
    const nlohmann::json manifest = {{"vision_file", "vision.onnx"},   {"text_file", "text.onnx"},
                                     {"tokenizer_file", "tokenizer.json"},
                                     {"vision_input", "pixel_values"}, {"text_input_ids", "input_ids"},
                                     {"text_pad_to", 8},               {"text_output", "ids_f"}};
    testing::write_file(folder / "manifest.json", manifest.dump());
    use_program(CORVAK_BINARY_DIR + "/bin/corvak-embedder");
  }
  void TearDown() override {
    makine::reset_image_engine_for_tests();
    clear_visual_query_cache();
  }
  static void use_program(std::string path) {
    makine::set_image_engine_environment(
        {[path] { return std::optional<std::string>(path); }, [] { return false; }});
  }
};

TEST_F(RealVisualOrderingTest, TheEngineEncodesOnceAndTheCacheAnswersAgain) {
  LanguageSet tr;
  tr.insert(*parse_language_code("tr"));
  const auto first = visual_ordering("deniz kenarı", tr);
  ASSERT_TRUE(first.vector) << log_text();
  double sum = 0;
  for (const float v : *first.vector) sum += static_cast<double>(v) * v;
  EXPECT_NEAR(std::sqrt(sum), 1.0, 1e-5);

  // With no engine that could start, the repeat still has its vector.
  makine::reset_image_engine_for_tests();
  use_program("/yok/corvak-embedder");
  const auto again = visual_ordering("Deniz Kenarı", tr);
  EXPECT_EQ(again.vector, first.vector);
  EXPECT_FALSE(visual_ordering("orman", tr).vector);
}

}  // namespace
}  // namespace corvak::komut
