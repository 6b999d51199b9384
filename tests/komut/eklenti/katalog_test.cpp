// The plugin commands in-process, where a test needs what the driver's
// start-up would tidy away (a partial model without its state file), a
// poisoned catalogue lock, or the download manager's pause set.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "indirme/indirme.h"
#include "lib/lib_test_support.h"
#include "makine/models.h"
#include "runtime/guarded.h"
#include "support/catalogue_state.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using lib::testing::call_command;
using nlohmann::json;

class PluginCommandsTest : public testing::CatalogueStateTest {};

TEST_F(PluginCommandsTest, APartialTextModelCountsOnlyWhatIsMissing) {
  const fs::path partial = makine::text_model_dir() / "model.onnx.indiriliyor";
  fs::create_directories(partial.parent_path());
  { std::ofstream(partial, std::ios::binary).close(); }
  fs::resize_file(partial, 100'000'000);
  const auto list = call_command(app_, "plugin_catalog");
  ASSERT_TRUE(list.has_value()) << list.error();
  // 370,268,510 + 17,082,730 bytes left: 388 MB instead of 488.
  EXPECT_EQ((*list)[0]["sense_download_mb"], 3238 - 488 + 388);
}

TEST_F(PluginCommandsTest, SwitchingTheSensesOffPausesTheirDownloads) {
  ASSERT_TRUE(call_command(app_, "set_sense_enabled", {{"on", false}}).has_value());
  for (const char* download : {"speech", "visual", "e5"})
    EXPECT_TRUE(indirme::pause_requested(download)) << download;
}

TEST_F(PluginCommandsTest, APoisonedCatalogueLockIsAnsweredAndNothingIsWritten) {
  poison_catalogue_lock();
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"plugin_catalog", json::object()},
           {"plugins_status", json::object()},
           {"capabilities", json::object()},
           {"set_sense_enabled", {{"on", true}}},
           {"set_plugin_enabled", {{"id", "link"}, {"on", false}}}}) {
    const auto answer = call_command(app_, name, args);
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_EQ(answer.error(), kPoisonedLock) << name;
  }
}

}  // namespace
}  // namespace corvak
