// The visual query through the real corvak-embedder over tiny test models
// (the tiny visual model pair made at build time): a unit vector comes
// back, and the same text again is answered from the cache without an engine.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "dil_kaydi/language_table.h"
#include "makine/image_engine.h"
#include "makine/models.h"
#include "search/gorsel_sira.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

namespace corvak::search {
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
    for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
      fs::copy_file(kEmbedderData / "visual_model" / name, folder / name);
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
}  // namespace corvak::search
