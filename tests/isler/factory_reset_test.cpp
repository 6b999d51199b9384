// The factory reset's guards: who may be deleted, and a reset that must not start.
#include <gtest/gtest.h>

#include <fstream>

#include "fixture_support.h"
#include "isler/factory_reset.h"
#include "isler/reset.h"
#include "runtime/error_text.h"

namespace corvak::isler {
namespace {
namespace fs = std::filesystem;
using testing::DataFolderTest;
using testing::make_catalogue;

// Checks the factory reset from three sides: the path test that decides what may be deleted, the
// refusal to start while the catalogue is in use, and the copy taken before a reset. The refusals
// are judged by comparing the names in the data folder before and after, so a test that changes
// the folder itself must do so before taking the first list.
class FactoryResetTest : public DataFolderTest {
 protected:
  std::set<std::string> data_names() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(data())) names.insert(e.path().filename().string());
    return names;
  }
};

TEST_F(FactoryResetTest, OnlyPathsThatStayInsideOurFoldersMayGo) {
  const fs::path logs = home() / "state" / "Corvak";
  fs::create_directories(logs);
  fs::create_directories(home() / "disari" / "ic");
  fs::create_directory_symlink(home() / "disari", data() / "baglanti");
  struct Row {
    fs::path path;
    bool belongs;
  };
  // The last row shares its leading characters with the data folder but is a sibling of it, so
  // comparing the paths as plain strings would wrongly accept it.
  const Row rows[] = {
      {data(), true},
      {data() / "thumbs", true},
      {data() / "yok" / "hic", true},       // nothing there: nothing to harm
      {data() / "baglanti", true},          // the link itself, inside the data folder
      {data() / "baglanti" / "ic", false},  // through the link: outside
      {logs / "corvak.log", true},
      {home() / "disari", false},
      {data().parent_path(), false},
      {fs::path(data().string() + "-eski") / "x", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(belongs_to_application(row.path, data(), logs), row.belongs) << row.path;
}

TEST_F(FactoryResetTest, ABusyOrUnstoppableCatalogueDeletesNothing) {
  make_catalogue(live(), "a", 2, 1, 1, {});
  auto app = start_app();
  const auto before = data_names();

  app->state()->mutation_running = true;
  auto busy = fabrika_ayarlarina_don(*app);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), error_key_message("error.backend.busy_mutation"));
  EXPECT_TRUE(app->state()->mutation_running) << "the other operation still holds it";
  app->state()->mutation_running = false;

  app->state()->catalogue_passes_running = 1;  // a writer that never ends
  auto stopping = fabrika_ayarlarina_don(*app);
  ASSERT_FALSE(stopping);
  EXPECT_EQ(stopping.error(), error_key_message("error.backend.busy_stopping"));
  // This refusal comes after the flag was free, so the reset must give back any hold it took;
  // otherwise later operations would be refused as busy.
  EXPECT_FALSE(app->state()->mutation_running);
  EXPECT_EQ(data_names(), before);
  app->state()->catalogue_passes_running = 0;
}

TEST_F(FactoryResetTest, AQuoteInTheDataPathStillBacksUp) {
  const fs::path quoted = home() / "it's" / "data";
  // Overrides the fixture's value for this test. The folder has to be created again because data()
  // and live() now resolve below the quoted path.
  corvak::testing::ScopedEnv data_env("XDG_DATA_HOME", quoted.string());
  ASSERT_TRUE(ensure_app_support_dir());
  make_catalogue(live(), "a", 2, 1, 1, {});
  auto db = db::Connection::open(live(), db::OpenMode::ReadWrite);
  ASSERT_TRUE(db);
  auto copy = snapshot_before_reset(*db);
  ASSERT_TRUE(copy) << copy.error();
  // Two layers are checked: the call succeeded, and it produced a path. The lines below
  // dereference both.
  ASSERT_TRUE(*copy);
  EXPECT_EQ((*copy)->parent_path(), app_support_dir());
  EXPECT_TRUE(fs::exists(**copy));
}

}  // namespace
}  // namespace corvak::isler
