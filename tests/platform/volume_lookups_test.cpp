// Lookups every subsystem shares: volume names, availability of paths on
// removable volumes and the process-wide list of unreachable source folders.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/manual_clock.h"
#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;

// One media root for the test's life, as the driver's switch sets it.
class TestMediaRoot {
 public:
  TestMediaRoot() { set_test_media_root(dir_.path()); }
  ~TestMediaRoot() { set_test_media_root({}); }
  const fs::path& path() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
};

TEST(VolumeLookups, VolumeNames) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/media/u/CARD/DCIM/a.mov", "CARD"},  {"/media/u/CARD", "CARD"},    {"/mnt/DISK/x", "DISK"},
      {"/run/media/u/My Card/a", "My Card"}, {"/home/x/Movies", "Movies"}, {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_name_of(c.path), c.name) << c.path;
}

TEST(VolumeLookups, TestRootStandsInForTheMediaRoots) {
  TestMediaRoot media;
  EXPECT_EQ(media_roots(), std::vector<fs::path>{media.path()});
  EXPECT_EQ(volumes_root_of_path(media.path() / "CARD/DCIM/a.mov"), media.path() / "CARD");
  EXPECT_EQ(volumes_root_of_path(media.path()), std::nullopt);
  EXPECT_EQ(volume_name_of(media.path() / "CARD/DCIM"), "CARD");
  // The real roots still name their volumes, so stored paths keep their meaning.
  EXPECT_EQ(volumes_root_of_path("/media/u/X/a"), fs::path("/media/u/X"));
}

TEST(VolumeLookups, AvailabilityOfPathsOnVolumes) {
  TestMediaRoot media;
  fs::create_directories(media.path() / "LEFTOVER/DCIM");  // a folder on "/", not a mount
  VolumeAvailabilityMemo memo;
  const struct {
    fs::path path;
    bool available;
  } cases[] = {
      {media.path() / "LEFTOVER/DCIM/a.mov", false},
      {media.path() / "GONE/DCIM/a.mov", false},
      {"/home/nobody/gone/a.mov", true},  // only removable volumes are tested
      {"/", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(volume_available_cached(memo, c.path), c.available) << c.path;
  // The answer per root is kept for the caller's pass.
  EXPECT_EQ(memo.at(media.path() / "LEFTOVER"), false);
  memo[media.path() / "GONE"] = true;
  EXPECT_TRUE(volume_available_cached(memo, media.path() / "GONE/other.mov"));
}

TEST(VolumeLookups, UnreachableRootsAreSharedForTwoSeconds) {
  TestMediaRoot media;
  ManualClock clock;
  invalidate_listing_cache();
  const std::string gone = (media.path() / "GONE/DCIM").string();
  const std::string other = (media.path() / "OTHER").string();
  const std::vector<std::string> first{gone, "/home/u/Movies"};
  const std::vector<std::string> second{other};

  EXPECT_EQ(unreachable_volume_roots(first, clock), std::vector<std::string>{gone});
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(unreachable_volume_roots(second, clock), std::vector<std::string>{gone});
  clock.advance(std::chrono::milliseconds(2500));
  EXPECT_EQ(unreachable_volume_roots(second, clock), std::vector<std::string>{other});
  // A scan or a swap drops the answer at once.
  invalidate_listing_cache();
  EXPECT_EQ(unreachable_volume_roots(first, clock), std::vector<std::string>{gone});
  invalidate_listing_cache();
}

// A clock that runs a step the moment a look has tested the volumes and is
// about to share its answer.
class ClockWithStep final : public MonotonicClock {
 public:
  explicit ClockWithStep(std::function<void()> step) : step_(std::move(step)) {}
  time_point now() const override {
    if (++calls_ == 2 && step_) step_();
    return base_.now();
  }

 private:
  ManualClock base_;
  std::function<void()> step_;
  mutable int calls_ = 0;
};

TEST(VolumeLookups, AnAnswerOvertakenByACardComingBackIsNotShared) {
  testing::TempDir dir;
  const std::string folder = (dir.path() / "DCIM").string();
  const std::vector<std::string> paths{folder};
  invalidate_listing_cache();
  auto stuck = std::make_unique<StuckRead>(dir.path() / "a.mov");
  // The card answers again while the look that counted it silent is on its way.
  ClockWithStep clock([&] { stuck.reset(); });
  EXPECT_EQ(unreachable_volume_roots(paths, clock), paths);
  EXPECT_EQ(unreachable_volume_roots(paths, clock), std::vector<std::string>{});
  invalidate_listing_cache();
}

TEST(VolumeLookups, DisplayNamesOfFileSystemTypes) {
  // Network types as Linux names them all read "Ağ".
  for (const char* t : {"cifs", "smb3", "nfs", "nfs4", "davfs", "fuse.sshfs"})
    EXPECT_TRUE(is_network_type(t)) << t;
  for (const char* t : {"ext4", "vfat", "exfat", "fuseblk"}) EXPECT_FALSE(is_network_type(t)) << t;
  EXPECT_EQ(file_system_display_name("/no/such/mount/at/all/x"), std::nullopt);
}

}  // namespace
}  // namespace corvak
