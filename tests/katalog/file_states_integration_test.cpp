// File states of clips on a real FAT card: present while it is in the
// reader, offline once it is pulled, and the tracked sets left as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "katalog/file_states.h"
#include "katalog/relink.h"
#include "platform/path_queries.h"
#include "support/catalogue_state.h"
#include "support/mounts.h"

namespace corvak::katalog {
namespace {

namespace fs = std::filesystem;
using kayip_izci::FileState;

class CardFileStates : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    testing::CatalogueStateTest::SetUp();
    set_test_media_root(root() / "media");
    kayip_izci::replace_missing_file_ids({});
    kayip_izci::replace_unreadable_file_ids({});
  }
  void TearDown() override { set_test_media_root({}); }
};

TEST_F(CardFileStates, APulledCardIsOfflineAndKeepsTheTrackedSets) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a card image needs root";
  write_file("agac/DCIM/A001.MOV", "clip");
  testing::FatCardImage card(root() / "agac", root() / "media" / "KART", "2M");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  const std::int64_t on_card = add_file((card.path() / "DCIM/A001.MOV").string(), 4);
  const std::int64_t deleted =
      add_file((card.path() / "DCIM/A002.MOV").string(), 4);  // gone from the card
  const std::vector<std::int64_t> ids = {on_card, deleted};

  EXPECT_EQ(
      file_states_of(state_->catalogue, ids),
      (std::vector<FileState>{{on_card, false, false, false}, {deleted, true, false, false}}));
  EXPECT_EQ(kayip_izci::missing_file_ids(), kayip_izci::FileIdSet{deleted});
  EXPECT_EQ(count_missing_files(*state_), 1);

  card.pull();
  kayip_izci::replace_unreadable_file_ids({on_card});
  EXPECT_EQ(file_states_of(state_->catalogue, ids),
            (std::vector<FileState>{{on_card, false, true, false}, {deleted, false, true, false}}));
  EXPECT_EQ(kayip_izci::missing_file_ids(), kayip_izci::FileIdSet{deleted});
  EXPECT_EQ(kayip_izci::unreadable_file_ids(), kayip_izci::FileIdSet{on_card});
  // Files of a card that is not in the reader are not missing either.
  EXPECT_EQ(count_missing_files(*state_), 0);
  EXPECT_TRUE(missing_live_files(*kayip_izci::load_live_files(db())).empty());

  ASSERT_TRUE(card.insert());
  kayip_izci::replace_unreadable_file_ids({});
  EXPECT_EQ(
      file_states_of(state_->catalogue, ids),
      (std::vector<FileState>{{on_card, false, false, false}, {deleted, true, false, false}}));
}

}  // namespace
}  // namespace corvak::katalog
