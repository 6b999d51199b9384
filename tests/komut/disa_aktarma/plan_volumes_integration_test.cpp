// The plan on real volumes: extra placements cost no room where the target
// can clone (XFS with reflink) and full copies where it cannot (ext4), and
// in move mode the clips that must stay on a card without a trash.
#include <gtest/gtest.h>

#include <fstream>

#include "disa_aktarma/plan.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;

// mkfs.xfs refuses images below 300 MB unless told this is a test file system.
struct SmallXfs {
  testing::ScopedEnv dir{"TEST_DIR", "1"}, dev{"TEST_DEV", "1"}, qa{"QA_CHECK_FS", "1"};
};

class PlanVolumesTest : public ::testing::Test {
 protected:
  ExportRow clip_on(const fs::path& folder, const std::string& name,
                    std::vector<std::string> folders) {
    fs::create_directories(folder);
    std::ofstream(folder / name) << std::string(1000, 'c');
    ExportRow row;
    row.id = ++next_;
    row.path = (folder / name).string();
    row.file_name = name;
    row.size = 1000;
    row.capture_zone = 0;
    row.folders = std::move(folders);
    return row;
  }
  static Rules rules(std::string mode) {
    return Rules{{"{collection}"}, "{original_name}", "P", std::move(mode), {}, false, false};
  }
  testing::TempDir places_;
  std::int64_t next_ = 0;
};

TEST_F(PlanVolumesTest, ExtraPlacementsCountOnlyWhereTheTargetCannotClone) {
  SmallXfs small;
  testing::ImageMount xfs("xfs", "-q -m reflink=1", places_.path() / "xfs", "32M");
  testing::ImageMount ext4("ext4", "-q", places_.path() / "ext4", "8M");
  if (!xfs.mounted() || !ext4.mounted()) GTEST_SKIP() << xfs.why_not() << " " << ext4.why_not();

  EXPECT_TRUE(probe_clone_support(xfs.path() / "not" / "yet"));
  EXPECT_FALSE(probe_clone_support(ext4.path()));
  // The probe leaves nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(ext4.path()), fs::directory_iterator()),
            1);  // lost+found

  const auto row = clip_on(places_.path() / "kart", "C0001.MP4", {"a", "B"});
  struct Case {
    const testing::ImageMount* target;
    std::string mode;
    std::int64_t bytes;
  };
  for (const Case& c :
       {Case{&xfs, "copy", 1000}, Case{&ext4, "copy", 2000}, Case{&ext4, "link", 1000}}) {
    const Plan plan = build_export_plan({row}, rules(c.mode), c.target->path(), {});
    ASSERT_EQ(plan.items.size(), 2u);
    EXPECT_EQ(plan.items[0].dir, "B");
    EXPECT_FALSE(plan.items[0].ek);
    EXPECT_TRUE(plan.items[1].ek);
    EXPECT_EQ(plan.total_bytes, c.bytes) << c.target->path() << " " << c.mode;
  }
}

TEST_F(PlanVolumesTest, MoveCountsTheClipsThatStayOnACardWithoutATrash) {
  testing::ImageMount ext4("ext4", "-q", places_.path() / "ext4", "8M");
  testing::ImageMount card("exfat", "", places_.path() / "card", "8M");
  if (!ext4.mounted() || !card.mounted()) GTEST_SKIP() << ext4.why_not() << " " << card.why_not();
  const auto local = clip_on(ext4.path() / "src", "A.MP4", {});
  const auto on_card = clip_on(card.path() / "DCIM", "B.MP4", {});
  const auto with_companion = clip_on(ext4.path() / "src2", "C.MP4", {});
  std::ofstream(ext4.path() / "src2" / "C.XML") << "x";
  const Plan plan =
      build_export_plan({local, on_card, with_companion}, rules("move"), ext4.path(), {});
  EXPECT_EQ(plan.items.size(), 4u);  // C.XML travels with its clip
  // A is renamed within its volume; C has a companion but ext4 has a trash;
  // B's card has none.
  EXPECT_EQ(plan.kaynakta_kalacak, 1u);
  EXPECT_EQ(build_export_plan({local, on_card}, rules("copy"), ext4.path(), {}).kaynakta_kalacak,
            0u);
  EXPECT_EQ(build_export_plan({on_card}, rules("move"), std::nullopt, {}).kaynakta_kalacak, 0u);
}

}  // namespace
}  // namespace corvak::disa_aktarma
