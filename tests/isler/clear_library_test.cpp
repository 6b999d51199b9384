// Clearing the library where the catalogue has no file, and while it is busy.
#include <gtest/gtest.h>

#include "db/migration.h"
#include "fixture_support.h"
#include "isler/clear_library.h"
#include "runtime/error_text.h"

namespace corvak::isler {
namespace {
using testing::DataFolderTest;
using testing::make_catalogue;
using testing::must;

// Exercises clear_library through a running application in two states: one holding a catalogue
// with no file behind it, and one already marked as mutating. Each test checks the result first,
// then the rows.
class ClearLibraryTest : public DataFolderTest {};

TEST_F(ClearLibraryTest, AnInMemoryCatalogueIsClearedWithoutACopy) {
  make_catalogue(live(), "a", 2, 1, 1, {});
  auto app = start_app();
  {
    // The inner block returns the lock before clear_library needs the catalogue.
    auto lock = app->state()->catalogue.lock();
    auto memory = db::Connection::open_in_memory();
    ASSERT_TRUE(memory);
    ASSERT_TRUE(db::migrate_catalogue(*memory, db::PreMigrationBackup::NotWanted));
    must(
        memory->exec("INSERT INTO files (id, path, file_name, size, created_at) VALUES (1, "
                     "'/f/a.mov', 'a.mov', 1, 0)"));
    **lock = std::move(*memory);
  }
  auto cleared = clear_library(*app);
  ASSERT_TRUE(cleared) << cleared.error();
  // Success with an empty optional: the clearing worked, but there is no copy to name.
  EXPECT_FALSE(cleared->has_value());
  auto lock = app->state()->catalogue.lock();
  EXPECT_EQ((**lock).query_int64("SELECT count(*) FROM files").value_or(-1), 0);
}

TEST_F(ClearLibraryTest, ABusyCatalogueIsLeftAlone) {
  make_catalogue(live(), "a", 2, 1, 1, {});
  auto app = start_app();
  app->state()->mutation_running = true;
  auto busy = clear_library(*app);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), error_key_message("error.backend.busy_mutation"));
  // The test set the flag, so it also lowers it. The count of 2 then shows that the refusal
  // removed no rows.
  app->state()->mutation_running = false;
  auto lock = app->state()->catalogue.lock();
  EXPECT_EQ((**lock).query_int64("SELECT count(*) FROM files").value_or(-1), 2);
}

}  // namespace
}  // namespace corvak::isler
