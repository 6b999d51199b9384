// What start-up installs for the whole-catalogue operations: the real engine
// stopped, the old catalogue's ids forgotten, the new catalogue's theme applied.
#include "lib/catalogue_workers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>

#include "app/app_state.h"
#include "app/window_theme.h"
#include "db/migration.h"
#include "makine/bookkeeping.h"
#include "makine/channel_state.h"
#include "makine/engines.h"
#include "platform/child_process.h"
#include "platform/volumes.h"
#include "support/temp_dir.h"

namespace corvak::lib {
using namespace corvak::app;
namespace {

// Gives a test a migrated in-memory catalogue of its own. The checks are EXPECT because ASSERT can
// only be used in functions returning void. The channel's receiving end is destroyed on return, so
// a test must not count on media sent through this state.
std::shared_ptr<app::AppState> fresh_state() {
  auto db = db::Connection::open_in_memory();
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted).has_value());
  auto [tx, rx] = app::IncomingMediaChannel::make();
  return std::make_shared<app::AppState>(std::move(tx), "/nonexistent/thumbs", std::move(*db));
}

// A plain sleep of 60 seconds plays the engine: it would outlive the test by far unless the stop
// ends it.
TEST(MachineCatalogueWorkers, StoppingTheCatalogueWorkEndsARunningImageEngine) {
  auto child = ChildProcess::spawn(platform::Command{"/bin/sleep", {"60"}}, SpawnOptions{});
  ASSERT_TRUE(child.has_value()) << child.error();
  // The id is read before the child is moved into the handle, as the moved-from object must not be
  // asked afterwards.
  const pid_t pid = child->pid();
  {
    // Process and pid are set together under the mutex, as for a running engine, and the block
    // releases the mutex before the stop is called.
    auto& handle = makine::image_engine_handle();
    std::lock_guard lock(handle.mutex);
    handle.process.emplace(makine::EngineProcess{.child = std::move(*child)});
    handle.pid.store(static_cast<std::uint32_t>(pid));
  }
  auto state = fresh_state();
  MachineCatalogueWorkers().stop_catalogue_work(*state);
  {
    auto& handle = makine::image_engine_handle();
    std::lock_guard lock(handle.mutex);
    EXPECT_FALSE(handle.process.has_value());
  }
  // Reaped, not only signalled: no process of that id is left.
  EXPECT_EQ(::kill(pid, 0), -1);
  // An unreaped child stays as a zombie, for which signal 0 still succeeds, so ESRCH is the proof
  // that it was waited for.
  EXPECT_EQ(errno, ESRCH);
}

// These notes and states belong to the process and not to an AppState, so a change of catalogue
// does not clear them by itself.
TEST(MachineCatalogueWorkers, TheNewCatalogueStartsWithoutTheOldOnesIdsAndStates) {
  makine::note_unreachable_clip("gorsel", 41);
  makine::set_channel_state("ocr", "bekliyor", "ariza");
  MachineCatalogueWorkers().reset_analysis_lists_for_new_catalogue();
  EXPECT_FALSE(makine::is_unreachable_noted("gorsel", 41));
  EXPECT_FALSE(makine::channel_state_of("ocr").has_value());
}

// A stored value selects its mode, and a catalogue with no ui.tema row gets Dark.
TEST(MachineCatalogueWorkers, TheSavedThemeOfTheNewCatalogueReachesTheWindows) {
  struct Case {
    const char* stored;
    app::ThemeMode expected;
  };
  for (const auto& c : {Case{"acik", app::ThemeMode::Light}, Case{"sistem", app::ThemeMode::System},
                        Case{nullptr, app::ThemeMode::Dark}}) {
    auto db = db::Connection::open_in_memory();
    ASSERT_TRUE(db && db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted));
    if (c.stored)
      ASSERT_TRUE(db->execute("INSERT INTO settings (key, value) VALUES ('ui.tema', ?1)",
                              std::string(c.stored)));
    // Starts empty, so a theme that is not applied at all fails the comparison just as a wrong one
    // does.
    std::optional<app::ThemeMode> applied;
    app::set_window_theme_target([&](app::ThemeMode m) { applied = m; });
    MachineCatalogueWorkers().apply_saved_window_theme(*db);
    // The target holds a reference to the local above and has to be removed before that goes out
    // of scope.
    app::set_window_theme_target(nullptr);
    EXPECT_EQ(applied, c.expected) << (c.stored ? c.stored : "none");
  }
}

// After a swap the unreachable-roots answer is computed anew, and the cards
// mounted now are recorded in the new catalogue.
TEST(MachineCatalogueWorkers, TheSwapDropsTheUnreachableRootsAndRecordsMountedVolumes) {
  testing::TempDir media;
  set_test_media_root(media.path());
  const std::string gone = (media.path() / "GONE").string();
  // Nothing advances this clock, so the changed answer below comes from the invalidation and not
  // from a cache entry growing old.
  ManualClock clock;
  corvak::invalidate_listing_cache();
  EXPECT_EQ(unreachable_volume_roots(std::vector<std::string>{}, clock),
            std::vector<std::string>{});
  MachineCatalogueWorkers workers;
  workers.invalidate_listing_cache();
  EXPECT_EQ(unreachable_volume_roots(std::vector<std::string>{gone}, clock),
            std::vector<std::string>{gone});
  auto state = fresh_state();
  const std::filesystem::path disk = media.path() / "DISK";
  std::filesystem::create_directory(disk);
  // Mounting needs root. Without it the test still runs and expects no recorded volume.
  const bool mounted =
      ::geteuid() == 0 && ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") == 0;
  workers.refresh_mounted_volume_identities(**state->catalogue.lock());
  // Unmounted before the check, so a failed expectation leaves no mount behind.
  if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
  // group_concat over no rows is NULL, hence nullopt. A second recorded volume would show up as a
  // comma-joined text and fail.
  EXPECT_EQ((**state->catalogue.lock())
                .query_optional_text("SELECT group_concat(yol) FROM birimler")
                .value_or(std::nullopt),
            mounted ? std::optional<std::string>(disk.string()) : std::nullopt);
  set_test_media_root({});
  corvak::invalidate_listing_cache();
}

}  // namespace
}  // namespace corvak::lib
