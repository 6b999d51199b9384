// Opening the Mac's window for phones fills the concept-vector caches the
// first package needs, through the real corvak-embedder and the tiny visual
// model the build makes, before any phone asks.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "makine/candidates.h"
#include "makine/models.h"
#include "sense/concept_vectors.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/private_keyring.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using corvak::testing::DriverSession;
using nlohmann::json;

TEST(CompanionConceptWarmUp, OpeningTheWindowCachesTheConceptVectors) {
  corvak::testing::PrivateKeyring keyring;
  if (auto why = keyring.start(); !why.empty()) GTEST_SKIP() << why;
  corvak::testing::TempDir home;
  const fs::path data = corvak::testing::driver_data_dir(home.path());
  const fs::path model = data / "models" / corvak::makine::kVisualModelDir;
  fs::create_directories(model);
  for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
    fs::copy_file(CORVAK_BINARY_DIR + "/tests/embedder-data/visual_model/" + name, model / name);
  const std::string id = corvak::makine::visual_model_id();
  const fs::path scenes =
      data / "sense" / corvak::sense::concept_cache_path("kavramlar", id).filename();
  const fs::path phrases =
      data / "sense" / corvak::sense::concept_cache_path("telefon", id).filename();

  // The test hooks keep the tiny model, which the start-up check would take for a broken real one.
  DriverSession session(home.path(), "CORVAK_TEST_HOOKS=1");
  ASSERT_TRUE(session.started());
  ASSERT_EQ(session.call(1, "set_plugin_enabled", json{{"id", "go"}, {"on", true}})["ok"], nullptr);
  EXPECT_FALSE(fs::exists(scenes)) << "nothing is encoded before the window opens";
  ASSERT_TRUE(session.call(2, "iphone_pencere_ac")["ok"].is_object()) << session.log();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (!(fs::exists(scenes) && fs::exists(phrases)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_TRUE(fs::exists(scenes)) << session.log();
  EXPECT_TRUE(fs::exists(phrases)) << session.log();
  EXPECT_EQ(session.call(3, "iphone_pencere_kapat")["ok"], nullptr);
  EXPECT_TRUE(session.call(4, "iphone_pencere_ac")["ok"].is_object());
  EXPECT_EQ(session.close(), 0);
}

}  // namespace
