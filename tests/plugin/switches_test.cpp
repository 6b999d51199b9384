// The one switch rule every feature asks: a stored "0" is off, any other
// stored value on, and without a row the built-in defaults, which for the
// sense plugins follow the model files in the data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/settings.h"
#include "db/sqlite.h"
#include "makine/gates.h"
#include "makine/models.h"
#include "settings_home.h"

namespace corvak::plugin {
namespace {

namespace fs = std::filesystem;

class PluginSwitchTest : public SettingsHomeTest {
 protected:
  static void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    testing::write_file(file, "x");
  }
  bool on(const char* id) { return makine::plugin_enabled(*db_, id); }
};

TEST_F(PluginSwitchTest, StoredValuesOnlyZeroIsOff) {
  struct Case {
    std::string stored;
    bool on;
  };
  for (const auto& c : {Case{"0", false}, Case{"", true}, Case{"false", true}, Case{"1", true}}) {
    SCOPED_TRACE(c.stored);
    for (const char* id : {"go", "speech", "link", "mine"}) {
      ASSERT_TRUE(db::write_setting(*db_, std::string("plugin.") + id + ".enabled", c.stored));
      EXPECT_EQ(on(id), c.on) << id;
    }
  }
}

TEST_F(PluginSwitchTest, DefaultsWithoutRowsFollowTheModels) {
  EXPECT_FALSE(on("go"));
  for (const char* id : {"recall", "link", "proof", "Text"}) EXPECT_TRUE(on(id)) << id;
  EXPECT_FALSE(on("speech"));
  EXPECT_FALSE(on("visual"));
  EXPECT_FALSE(on("text"));

  // Only the visual model: visual and text on, speech still off.
  for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
    touch(makine::visual_model_dir() / name);
  EXPECT_TRUE(on("visual"));
  EXPECT_TRUE(on("text"));
  EXPECT_FALSE(on("speech"));

  touch(makine::speech_model_path());
  EXPECT_TRUE(on("speech"));
}

}  // namespace
}  // namespace corvak::plugin
