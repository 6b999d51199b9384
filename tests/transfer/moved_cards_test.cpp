// Waiting jobs follow their card to another mount point by its identity: the
// arguments, the volume and the sub-folder names move with it; a card of
// another identity, a target, a running job and a card still in its place
// stay as they are.
#include "transfer/moved_cards.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "transfer/registry.h"

namespace corvak::transfer {
namespace {

using json = nlohmann::json;

// The new path begins with the whole text of the old one, so a comparison by bare prefix would
// take A0011 for something inside A001. Neither path exists, which is what makes the card count as
// gone from its place.
const std::string kOld = "/nonexistent-corvak-media/A001";
const std::string kNew = "/nonexistent-corvak-media/A0011";
const Birim kCard{kOld, "1234-ABCD", "A001", false};
const Birim kTarget{"/nonexistent-corvak-target", "9999-0000", "Yedek", true};

// The jobs live in one registry shared by the whole process, so they are cleared both before and
// after each test.
class MovedCards : public testing::HomeTest {
 protected:
  void SetUp() override {
    auto registry = transfer_registry().lock();
    ASSERT_TRUE(registry);
    (*registry)->jobs.clear();
    (*registry)->journal_folder = root() / "aktarim-isleri";
  }
  void TearDown() override {
    if (auto registry = transfer_registry().lock()) (*registry)->jobs.clear();
  }

  // The old card path goes into the arguments and the key of folders, whatever volumes the caller
  // passes. kopan holds the card's name, not a path, and so has nothing to move.
  void add_job(const std::string& id, TransferState hal, std::vector<Birim> volumes) {
    TransferJob job = new_transfer_job(id, "offload_ve_aktar", args_of(kOld), "/srv/Yedek", 1);
    job.hal = hal;
    job.kopan = "A001";
    job.volumes = std::move(volumes);
    job.folders[kOld] = "2026-12-28 A001";
    auto registry = transfer_registry().lock();
    (*registry)->jobs.push_back(std::move(job));
  }
  // Places the card path as a whole value, as the start of longer paths and inside nested lists.
  // The last member is a sibling folder that shares only the first letters.
  static json args_of(const std::string& card) {
    return {
        {"kokler", json::array({json{{"path", card}}, json{{"path", card + "/DCIM"},
                                                           {"only", {card + "/DCIM/C1.MP4"}}}})},
        {"hedef", "/srv/Yedek"},
        {"kaynak_onayi", {{"atlanan_yollar", {card + "/X.MP4"}}, {"onayli", json::array()}}},
        {"baska", card + "1/not-under-it"}};
  }
  // Returns a copy, because the lock ends with this function. The id must belong to a job already
  // added, as the result of find is used unchecked.
  TransferJob job(const std::string& id) {
    auto registry = transfer_registry().lock();
    return *(*registry)->find(id);
  }
};

TEST_F(MovedCards, AWaitingJobFollowsItsCardAndNothingElseMoves) {
  add_job("bekleyen", TransferState::Bekliyor, {kCard, kTarget});
  add_job("calisan", TransferState::Calisiyor, {kCard});
  Birim other = kCard;
  other.kimlik = "5555-EEEE";
  add_job("baska-kart", TransferState::Bekliyor, {other});

  // The target's identity is mounted elsewhere as well, which shows that a match on identity does
  // not move a target.
  const std::vector<MountedIdentity> mounted = {{kNew, "1234-ABCD"},
                                                {"/nonexistent-corvak-target2", "9999-0000"}};
  EXPECT_EQ(follow_moved_cards(mounted), 1u);

  const TransferJob moved = job("bekleyen");
  json expected = args_of(kNew);
  // args_of(kNew) builds this member from the new path, giving A00111/not-under-it, while the job
  // must still hold the A0011/not-under-it it began with.
  expected["baska"] = kOld + "1/not-under-it";  // a sibling's name only begins alike
  EXPECT_EQ(moved.args, expected);
  ASSERT_EQ(moved.volumes.size(), 2u);
  // Only the path changes: the name stays A001 although the mount point is now called A0011.
  EXPECT_EQ(moved.volumes[0], (Birim{kNew, "1234-ABCD", "A001", false}));
  EXPECT_EQ(moved.volumes[1], kTarget) << "a target is found by its path only";
  EXPECT_EQ(moved.folders, (std::map<std::string, std::string>{{kNew, "2026-12-28 A001"}}));
  EXPECT_EQ(moved.kopan, "A001");

  EXPECT_EQ(job("calisan").args, args_of(kOld));
  EXPECT_EQ(job("baska-kart").args, args_of(kOld));
  EXPECT_EQ(job("baska-kart").volumes[0].yol, kOld);

  // Once moved, it is where the card is: a second look changes nothing.
  EXPECT_EQ(follow_moved_cards(mounted), 0u);
  // With nothing mounted there is no place to follow the card to, so the job keeps the path it
  // has.
  EXPECT_EQ(follow_moved_cards(std::vector<MountedIdentity>{}), 0u);
  EXPECT_EQ(job("bekleyen").args, expected);
}

// The first volume matches the mounted identity but its own path still exists; the second has a
// vanished path but no identity to match. Moving needs both a missing path and a known identity.
TEST_F(MovedCards, ACardStillInItsPlaceOrWithoutAnIdentityStays) {
  // "/" is always there.
  Birim in_place{"/", "1234-ABCD", "", false};
  Birim nameless = kCard;
  nameless.kimlik.reset();
  add_job("yerinde", TransferState::Bekliyor, {in_place});
  add_job("kimliksiz", TransferState::Bekliyor, {nameless});
  EXPECT_EQ(follow_moved_cards({{kNew, "1234-ABCD"}}), 0u);
  EXPECT_EQ(job("yerinde").volumes[0].yol, "/");
  EXPECT_EQ(job("kimliksiz").volumes[0].yol, kOld);
}

}  // namespace
}  // namespace corvak::transfer
