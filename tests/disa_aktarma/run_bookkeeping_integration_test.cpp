// The FAT size limit read from a real card, and the bytes a resumed export
// still needs when part of it is already verified at the target.
#include <gtest/gtest.h>

#include <fstream>

#include "disa_aktarma/run_bookkeeping.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;

TEST(FatFileLimit, FourGibibytesDoNotFitACardAndOneByteLessDoes) {
  testing::TempDir tree, media;
  std::ofstream(tree.path() / "DCIM.TXT") << "x";
  testing::FatCardImage card(tree.path(), media.path() / "KART", "8M");
  if (!card.insert()) GTEST_SKIP() << "no FAT card can be mounted here";
  const fs::path target =
      media.path() / "KART" / "Teslim" / "Gun";  // judged at its nearest ancestor
  EXPECT_TRUE(over_fat_file_limit(target, 4294967296ULL));
  EXPECT_FALSE(over_fat_file_limit(target, 4294967295ULL));
  EXPECT_FALSE(over_fat_file_limit(tree.path(), 4294967296ULL));  // not FAT
}

TEST(FindMissingSources, ExtraCopiesAreNotSourcesOfTheirOwn) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "a.mov") << "aaaa";
  PlanItem here{1,    (dir.path() / "a.mov").string(), "", "a.mov", 4, false, false, std::nullopt,
                false};
  PlanItem gone{2,    (dir.path() / "yok.mov").string(), "", "b.mov", 4, false, false, std::nullopt,
                false};
  PlanItem extra = gone;
  extra.ek = true;
  const std::vector<PlanItem> items = {here, gone, extra};
  const auto missing = find_missing_sources(items, dir.path() / "hedef", "copy", {});
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0]->file_id, 2);
}

}  // namespace
}  // namespace corvak::disa_aktarma
