// Clearing leftovers at the worker's start: what is old enough goes, what a
// live clip still names stays, and links are never followed.
#include "visual/housekeeping.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/catalogue_state.h"
#include "support/test_paths.h"

namespace corvak::visual {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Entries are aged against a fixed now_, the same moment handed to clear_visual_leftovers, so a
// slow test run does not shift any age.
class VisualLeftovers : public testing::CatalogueStateTest {
 protected:
  // The entry itself (a link too) aged to `age` before `now_`.
  void age(const fs::path& entry, std::chrono::seconds age) {
    const auto when = Clock::to_time_t(now_ - age);
    const timespec times[2] = {{when, 0}, {when, 0}};
    // Without AT_SYMLINK_NOFOLLOW the link's target would be aged and the link itself would stay
    // young.
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << entry;
  }
  fs::path file(const fs::path& path, std::chrono::seconds old) {
    fs::create_directories(path.parent_path());
    corvak::testing::write_file(path, "x");
    // Aged last, since writing the file sets its time to the present.
    age(path, old);
    return path;
  }
  // Just the folder's own time is set back; the frame inside stays new. It is set after the write
  // because adding an entry renews a folder's time.
  fs::path folder(const fs::path& path, std::chrono::seconds old) {
    fs::create_directories(path);
    corvak::testing::write_file(path / "00-0000000000.jpg", "x");
    age(path, old);
    return path;
  }
  StemReader live(std::set<std::string> stems) {
    return [stems] { return std::expected<std::set<std::string>, std::string>(stems); };
  }
  const fs::path data_ = root() / "veri";
  const Clock::time_point now_ = Clock::now();
};

// Unowned entries go at 601 s and 700 s but stay at 10 s and 100 s. A live clip's model folder
// stays even at 30 days, while its scan cache goes at 259200 s, which is exactly three days. That
// makes four removals: old_work, orphan_model, live_cache and orphan_cache.
TEST_F(VisualLeftovers, OldWorkGoesAndLiveClipsKeepTheirFolders) {
  const auto old_work = folder(data_ / "work" / "kare-1", 601s);
  const auto new_work = file(data_ / "work" / "0.jpg", 10s);
  const auto live_model = folder(data_ / "atlas" / "model" / "k1", 30 * 24h);
  const auto orphan_model = folder(data_ / "atlas" / "model" / "k2", 700s);
  const auto young_orphan = folder(data_ / "atlas" / "model" / "k3", 100s);
  const auto live_cache = file(data_ / "atlas" / "yogun" / "k1.json", 259200s);
  const auto fresh_live_cache = file(data_ / "atlas" / "yogun" / "k4.json", 700s);
  const auto orphan_cache = file(data_ / "atlas" / "yogun" / "k2.json", 700s);

  EXPECT_EQ(clear_visual_leftovers(data_, live({"k1", "k4"}), now_), 4u);
  for (const auto& gone : {old_work, orphan_model, live_cache, orphan_cache})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  for (const auto& kept : {new_work, live_model, young_orphan, fresh_live_cache})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_NE(log_text().find("çalışma artıkları: 4 öğe silindi"), std::string::npos);
}

// When the stems cannot be read, a live clip's entry cannot be told from an orphan. The 700 s
// entries removed in the test above therefore stay, and just the cache file older than 259200 s
// goes.
TEST_F(VisualLeftovers, WithoutTheStemsOnlyTheThreeDayRuleApplies) {
  const auto orphan_model = folder(data_ / "atlas" / "model" / "k2", 700s);
  const auto orphan_cache = file(data_ / "atlas" / "yogun" / "k2.json", 700s);
  const auto stale_cache = file(data_ / "atlas" / "yogun" / "k5.json", 259300s);
  const StemReader unreadable = [] {
    return std::expected<std::set<std::string>, std::string>(std::unexpected("x"));
  };
  EXPECT_EQ(clear_visual_leftovers(data_, unreadable, now_), 1u);
  EXPECT_TRUE(fs::exists(orphan_model));
  EXPECT_TRUE(fs::exists(orphan_cache));
  EXPECT_FALSE(fs::exists(stale_cache));
}

// Links are planted at three depths: inside an old work folder, directly in the work folder, and
// in place of a model folder. The first two go without their target being touched. The count is 2
// because kare-9 counts once together with the link inside it.
TEST_F(VisualLeftovers, APlantedLinkIsRemovedAsALinkAndItsTargetStays) {
  const fs::path precious = root() / "belgeler";
  fs::create_directories(precious);
  corvak::testing::write_file(precious / "tez.txt", "emek");
  fs::create_directories(data_ / "work" / "kare-9");
  fs::create_directory_symlink(precious, data_ / "work" / "kare-9" / "ic");
  // Aged after the link is made, since creating it renews the folder's time.
  age(data_ / "work" / "kare-9", 900s);
  fs::create_directory_symlink(precious, data_ / "work" / "bag");
  age(data_ / "work" / "bag", 900s);
  fs::create_directories(data_ / "atlas" / "model");
  fs::create_directory_symlink(precious, data_ / "atlas" / "model" / "k7");
  age(data_ / "atlas" / "model" / "k7", 900s);

  EXPECT_EQ(clear_visual_leftovers(data_, live({}), now_), 2u);
  EXPECT_EQ(corvak::testing::read_file(precious / "tez.txt"), "emek");
  // symlink_status looks at the link itself; a plain exists() would follow it and report on the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "work" / "bag")));
  EXPECT_FALSE(fs::exists(data_ / "work" / "kare-9"));
  // With no live stems and an age of 900 s, a real folder named k7 would have been removed, so it
  // is being a link that keeps it.
  EXPECT_TRUE(fs::is_symlink(data_ / "atlas" / "model" / "k7")) << "only folders count there";
}

// The stem is the sheet's file name without its extension, and a name with none (k2) is taken
// whole. The deleted clip's k3 is left out, and the fourth clip, which is given no sheet path,
// adds no empty stem.
TEST_F(VisualLeftovers, StemsComeFromTheSheetsOfLiveClips) {
  const auto a = add_file("/k/a.mp4", 1);
  const auto b = add_file("/k/b.mp4", 1);
  const auto c = add_file("/k/c.mp4", 1);
  add_file("/k/d.mp4", 1);
  must(db().execute("UPDATE files SET atlas_path = '/veri/atlas/k1.jpg' WHERE id = ?1", a));
  must(db().execute("UPDATE files SET atlas_path = '/veri/atlas/k2' WHERE id = ?1", b));
  must(db().execute(
      "UPDATE files SET atlas_path = '/veri/atlas/k3.jpg', deleted_at = 1 WHERE id = ?1", c));
  auto stems = atlas_file_stems(db());
  ASSERT_TRUE(stems);
  EXPECT_EQ(*stems, (std::set<std::string>{"k1", "k2"}));
}

}  // namespace
}  // namespace corvak::visual
