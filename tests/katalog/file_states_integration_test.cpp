// File states of clips on a real FAT card: present while it is in the
// reader, offline once it is pulled, and the tracked sets left as they were;
// on a card that stops answering, unreadable while the others get theirs, and
// two cards that stop answering together keep the answer one stall limit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "katalog/file_states.h"
#include "katalog/relink.h"
#include "platform/path_queries.h"
#include "platform/volume_call.h"
#include "support/catalogue_state.h"
#include "support/fuse_view.h"
#include "support/mounts.h"
#include "support/stall_limit.h"

namespace corvak::katalog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kayip_izci::FileState;

// The media root is pointed into the test's own directory, so that what is mounted below it is
// treated as a card. The missing and unreadable sets are not part of the catalogue and would carry
// ids over from an earlier test, so they start empty.
class CardFileStates : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    testing::CatalogueStateTest::SetUp();
    set_test_media_root(root() / "media");
    kayip_izci::replace_missing_file_ids({});
    kayip_izci::replace_unreadable_file_ids({});
  }
  // The root is a global setting; left in place it would send later tests to this directory.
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

  // After the id the flags are missing, offline and unreadable. While the card is mounted, a file
  // that is not on it is plainly missing.
  EXPECT_EQ(
      file_states_of(state_->catalogue, ids),
      (std::vector<FileState>{{on_card, false, false, false}, {deleted, true, false, false}}));
  EXPECT_EQ(kayip_izci::missing_file_ids(), kayip_izci::FileIdSet{deleted});
  EXPECT_EQ(count_missing_files(*state_), 1);

  card.pull();
  // Marked by hand so that there is something to lose: a look at an offline card must neither
  // clear this mark nor drop the deleted clip from the missing set.
  kayip_izci::replace_unreadable_file_ids({on_card});
  EXPECT_EQ(file_states_of(state_->catalogue, ids),
            (std::vector<FileState>{{on_card, false, true, false}, {deleted, false, true, false}}));
  EXPECT_EQ(kayip_izci::missing_file_ids(), kayip_izci::FileIdSet{deleted});
  EXPECT_EQ(kayip_izci::unreadable_file_ids(), kayip_izci::FileIdSet{on_card});
  // Files of a card that is not in the reader are not missing either.
  EXPECT_EQ(count_missing_files(*state_), 0);
  // The list of missing files follows the same rule as the count, so neither clip of the absent
  // card shows up in it.
  EXPECT_TRUE(missing_live_files(*kayip_izci::load_live_files(db())).empty());

  // With the card back, the deleted file turns from offline to missing again, so offline was only
  // an answer about the moment.
  ASSERT_TRUE(card.insert());
  kayip_izci::replace_unreadable_file_ids({});
  EXPECT_EQ(
      file_states_of(state_->catalogue, ids),
      (std::vector<FileState>{{on_card, false, false, false}, {deleted, true, false, false}}));
}

TEST_F(CardFileStates, AHungCardsClipsAreUnreadableAndTheOthersStillGetTheirs) {
  write_file("agac/DCIM/A001.MOV", "clip");
  write_file("yerel/B001.MOV", "clip");
  // With both timeouts at 0 the kernel keeps no attributes or names, so each look has to ask the
  // file system. Cached entries could answer for the stopped card and the stall would never
  // happen.
  testing::FuseView card(root() / "agac", root() / "media" / "KART",
                         {"attr_timeout=0", "entry_timeout=0"});
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  const std::int64_t on_card = add_file((card.path() / "DCIM/A001.MOV").string(), 4);
  const std::int64_t here = add_file((root() / "yerel/B001.MOV").string(), 4);
  const std::int64_t gone = add_file((root() / "yerel/B002.MOV").string(), 4);
  const std::vector<std::int64_t> ids = {on_card, here, gone};
  // Marked missing by an earlier look: the hung card's clip keeps the mark.
  kayip_izci::replace_missing_file_ids({on_card});

  // A short limit keeps the wait for the stopped card to about half a second.
  testing::ShortStallLimit limit(500ms);
  ASSERT_TRUE(card.stop());
  const std::vector<FileState> hung = {
      {on_card, false, false, true}, {here, false, false, false}, {gone, true, false, false}};
  EXPECT_EQ(file_states_of(state_->catalogue, ids), hung);
  // The two local clips are judged as usual, so the absent one joins the set. The clip on the hung
  // card keeps its old mark, since no answer is no evidence either way.
  EXPECT_EQ(kayip_izci::missing_file_ids(), (kayip_izci::FileIdSet{on_card, gone}));
  // The unreadable flag in the answer is not carried into the tracked set when the card merely
  // failed to answer.
  EXPECT_TRUE(kayip_izci::unreadable_file_ids().empty());
  // Asked again while its call is still stuck: the same answer.
  EXPECT_EQ(file_states_of(state_->catalogue, ids), hung);

  card.resume();
  const fs::path volume = volume_of_call(card.path());
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The call stuck on the card ends only some time after the resume, and until then the volume may
  // still be answered as unreadable. The deadline of 10 s keeps the test from waiting forever.
  while (volume_has_call_left(volume) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(file_states_of(state_->catalogue, ids),
            (std::vector<FileState>{{on_card, false, false, false},
                                    {here, false, false, false},
                                    {gone, true, false, false}}));
  // Now that the card has answered, the old missing mark of its clip is dropped.
  EXPECT_EQ(kayip_izci::missing_file_ids(), kayip_izci::FileIdSet{gone});
}

TEST_F(CardFileStates, TwoHungCardsAreAskedTogetherAndTheOthersStillGetTheirs) {
  write_file("agac1/DCIM/A001.MOV", "clip");
  write_file("agac2/DCIM/B001.MOV", "clip");
  write_file("yerel/C001.MOV", "clip");
  testing::FuseView first(root() / "agac1", root() / "media" / "KART1",
                          {"attr_timeout=0", "entry_timeout=0"});
  if (!first.mounted()) GTEST_SKIP() << first.why_not();
  testing::FuseView second(root() / "agac2", root() / "media" / "KART2",
                           {"attr_timeout=0", "entry_timeout=0"});
  if (!second.mounted()) GTEST_SKIP() << second.why_not();
  const std::int64_t on_first = add_file((first.path() / "DCIM/A001.MOV").string(), 4);
  const std::int64_t on_second = add_file((second.path() / "DCIM/B001.MOV").string(), 4);
  const std::int64_t here = add_file((root() / "yerel/C001.MOV").string(), 4);
  const std::int64_t gone = add_file((root() / "yerel/C002.MOV").string(), 4);
  const std::vector<std::int64_t> ids = {on_first, on_second, here, gone};

  // Longer than the 3 s of slack, so that asking one card after the other
  // (two stall limits) overruns the bound.
  constexpr auto kLimit = 4s;
  testing::ShortStallLimit limit(kLimit);
  // Both cards are stopped before the one call, so a single answer has to deal with two stalls at
  // once.
  ASSERT_TRUE(first.stop());
  ASSERT_TRUE(second.stop());
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(file_states_of(state_->catalogue, ids),
            (std::vector<FileState>{{on_first, false, false, true},
                                    {on_second, false, false, true},
                                    {here, false, false, false},
                                    {gone, true, false, false}}));
  // The bound is 4 + 3 = 7 s. Two cards waited for in turn would need at least 8 s, so passing
  // means that the two waits overlap.
  EXPECT_LE(std::chrono::steady_clock::now() - asked, kLimit + 3s);
  // Neither hung clip was marked before, and a stall must not mark it as missing.
  EXPECT_EQ(kayip_izci::missing_file_ids(), kayip_izci::FileIdSet{gone});

  first.resume();
  second.resume();
  // One deadline for both cards: the loop waits 10 s at most in all, not for each.
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (const fs::path volume : {volume_of_call(first.path()), volume_of_call(second.path())})
    while (volume_has_call_left(volume) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
  EXPECT_EQ(file_states_of(state_->catalogue, ids),
            (std::vector<FileState>{{on_first, false, false, false},
                                    {on_second, false, false, false},
                                    {here, false, false, false},
                                    {gone, true, false, false}}));
}

}  // namespace
}  // namespace corvak::katalog
