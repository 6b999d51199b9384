// The concept vectors through the real corvak-embedder over the tiny visual
// model the build makes: unit vectors, a cache file, and a second process that
// reads the file without asking the engine.
#include "sense/concept_vectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "makine/candidates.h"
#include "makine/image_engine.h"
#include "makine/models.h"
#include "runtime/files.h"
#include "sense/sahne.h"
#include "sense/sense_axes.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

namespace corvak::sense {
namespace {
namespace fs = std::filesystem;

constexpr const char* kSecondProcess = "CORVAK_SENSE_SECOND_PROCESS";

std::vector<std::string> texts() {
  return {"a photo of a sandy beach by the sea", "kahve", "köprü", "a"};
}

TEST(ConceptVectorsRealEngine, UnitVectorsAndAFileASecondProcessReads) {
  if (std::getenv(kSecondProcess)) GTEST_SKIP() << "the second process runs only its own test";
  corvak::testing::TempHome home;
  const fs::path model = makine::visual_model_dir();
  fs::create_directories(model);
  for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
    fs::copy_file(CORVAK_BINARY_DIR + "/tests/embedder-data/visual_model/" + name, model / name);
  makine::reset_image_engine_for_tests();
  makine::set_image_engine_environment(
      {[] { return std::optional<std::string>(CORVAK_BINARY_DIR + "/bin/corvak-embedder"); },
       [] { return false; }});
  set_concept_engine_for_tests({});

  auto vectors = load_concept_vectors("deneme", texts());
  ASSERT_TRUE(vectors);
  ASSERT_EQ(vectors->size(), texts().size());
  for (const auto& v : *vectors) {
    ASSERT_EQ(v.size(), 768u);
    double sum = 0;
    for (float x : v) sum += static_cast<double>(x) * x;
    EXPECT_NEAR(std::sqrt(sum), 1.0, 1e-5);
  }
  EXPECT_NE((*vectors)[0], (*vectors)[1]) << "different texts, different vectors";
  const fs::path file = concept_cache_path("deneme", makine::visual_model_id());
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 20u + 4u * texts().size() * 768u);
  // The axes come through the same engine.
  EXPECT_TRUE(build_sense_axes());
  makine::reset_image_engine_for_tests();

  const std::string command = std::string(kSecondProcess) + "=1 '" +
                              fs::read_symlink("/proc/self/exe").string() +
                              "' --gtest_filter=ConceptVectorsSecondProcess.* > '" +
                              (home.path() / "second.txt").string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0)
      << corvak::testing::read_file(home.path() / "second.txt");
  EXPECT_NE(corvak::testing::read_file(home.path() / "second.txt").find("[  PASSED  ] 1 test"),
            std::string::npos)
      << corvak::testing::read_file(home.path() / "second.txt");
}

// Runs only in the process the test above starts, with its home.
TEST(ConceptVectorsSecondProcess, ReadsTheFileWithoutTheEngine) {
  if (!std::getenv(kSecondProcess)) GTEST_SKIP() << "started by the real-engine test";
  // The engine program is there, as in any start; it must not be asked.
  makine::set_image_engine_environment(
      {[] { return std::optional<std::string>(CORVAK_BINARY_DIR + "/bin/corvak-embedder"); },
       [] { return false; }});
  std::size_t asked = 0;
  set_concept_engine_for_tests(
      {{}, {}, [&](const std::string&) -> std::optional<std::vector<float>> {
         ++asked;
         return std::nullopt;
       }});
  auto vectors = load_concept_vectors("deneme", texts());
  ASSERT_TRUE(vectors);
  EXPECT_EQ(asked, 0u);
  const auto bytes = read_whole_file(concept_cache_path("deneme", makine::visual_model_id()));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(concept_file_image(list_digest(texts()), *vectors), *bytes);
}

}  // namespace
}  // namespace corvak::sense
