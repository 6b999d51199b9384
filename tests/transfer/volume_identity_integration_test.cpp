// Volume identity on real volumes: a card put back is the same card only when
// its file-system UUID is the recorded one.
#include "transfer/volume_identity.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/volumes.h"
#include "runtime/error_text.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak::transfer {
namespace {
namespace fs = std::filesystem;

fs::path media_root() { return fs::path("/media") / ("corvak-vid-" + std::to_string(::getpid())); }

// Installs jobs in the process-wide registry for one test and removes them after.
class RegistryJobs {
 public:
  explicit RegistryJobs(std::vector<TransferJob> jobs) {
    auto r = transfer_registry().lock();
    saved_ = std::move((*r)->jobs);
    (*r)->jobs = std::move(jobs);
  }
  ~RegistryJobs() {
    auto r = transfer_registry().lock();
    (*r)->jobs = std::move(saved_);
  }

 private:
  std::vector<TransferJob> saved_;
};

TransferJob half_done_job(std::string id, std::vector<Birim> volumes) {
  TransferJob job =
      new_transfer_job(std::move(id), "offload_apply", nlohmann::json::object(), "/hedef", 0);
  job.hal = TransferState::Bekliyor;
  job.volumes = std::move(volumes);
  return job;
}

TEST(VolumeIdentity, CardPutBackWithAnotherUuidIsADifferentVolume) {
  const fs::path point = media_root() / "CARD";
  std::string first_uuid;
  {
    testing::ImageMount card("exfat", "", point);
    if (!card.mounted()) GTEST_SKIP() << card.why_not();
    const auto id = read_disk_info(point).identity;
    ASSERT_TRUE(id) << "an exFAT volume has a serial number";
    first_uuid = *id;
    const Birim b{point.string(), first_uuid, "CARD", false};
    EXPECT_EQ(check_volume_identity(b), IdentityCheck::Same);
    EXPECT_TRUE(volume_identity_detail::cache_holds(b.yol));
    EXPECT_EQ(check_volume_identity(b), IdentityCheck::Same);  // through the cache
  }
  // Another card in the same reader, mounted at the same path: same device
  // number is likely, the UUID is not.
  testing::ImageMount other("exfat", "", point);
  ASSERT_TRUE(other.mounted()) << other.why_not();
  ASSERT_NE(read_disk_info(point).identity, first_uuid);
  const Birim b{point.string(), first_uuid, "CARD", false};
  EXPECT_EQ(check_volume_identity(b), IdentityCheck::Different);
  EXPECT_FALSE(volume_identity_detail::cache_holds(b.yol));

  RegistryJobs jobs({half_done_job("1-1-1", {b})});
  const auto rows = list_half_done_transfers();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].farkli, std::vector<std::string>{"CARD"});
  EXPECT_TRUE(rows[0].eksik.empty());
  EXPECT_FALSE(rows[0].engel);
}

TEST(VolumeIdentity, MissingAndUnidentifiedVolumes) {
  // Both without an identity: one a card under the media folder, one a disk
  // of this computer mounted elsewhere (as /tmp or /home can be).
  testing::TmpfsMount card("1M", media_root() / "BARE");
  testing::TmpfsMount fixed("1M");
  if (!card.mounted() || !fixed.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  const std::string gone = (media_root() / "GONE").string();
  const Birim missing_card{gone, "1234-ABCD", "GONE", false};
  const Birim missing_target{gone + "T", std::nullopt, "GONET", true};
  const Birim bare_source{card.path().string(), std::nullopt, "BARE", false};

  EXPECT_EQ(check_volume_identity(missing_card), IdentityCheck::Same);
  EXPECT_FALSE(volume_identity_detail::cache_holds(gone));
  // A card without an identity can never be confirmed as a source; a target
  // needs no confirming, and nobody swaps one of the computer's own disks.
  const struct {
    Birim b;
    IdentityCheck want;
  } cases[] = {
      {bare_source, IdentityCheck::Unreadable},
      {{card.path().string(), std::nullopt, "BARE", true}, IdentityCheck::Same},
      {{fixed.path().string(), std::nullopt, "vol", false}, IdentityCheck::Same},
      {{fixed.path().string(), std::nullopt, "vol", true}, IdentityCheck::Same},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_volume_identity(c.b), c.want)
        << c.b.yol << (c.b.hedef ? " as target" : " as source");
  const Birim bare_target{fixed.path().string(), std::nullopt, "vol", true};

  RegistryJobs jobs({half_done_job("1-1-1", {missing_card, bare_target}),
                     half_done_job("2-1-2", {bare_source, missing_target}),
                     new_transfer_job("3-1-3", "import_batch", nlohmann::json::object(), "/h", 0)});
  const auto rows = list_half_done_transfers();
  ASSERT_EQ(rows.size(), 2u);      // the running job is not half-done
  EXPECT_EQ(rows[0].id, "2-1-2");  // newest first
  EXPECT_EQ(rows[0].engel, error_key_message("error.backend.disk_identity_unreadable"));
  EXPECT_EQ(rows[0].eksik, std::vector<std::string>{"GONET"});
  EXPECT_TRUE(rows[0].eksik_hedef);
  EXPECT_FALSE(rows[0].yanit_vermiyor);  // gone from the mount table, not hung
  EXPECT_EQ(rows[1].id, "1-1-1");
  EXPECT_EQ(rows[1].eksik, std::vector<std::string>{"GONE"});
  EXPECT_FALSE(rows[1].eksik_hedef);
  EXPECT_FALSE(rows[1].yanit_vermiyor);
  EXPECT_FALSE(rows[1].engel);

  RegistryJobs own_disk(
      {half_done_job("4-1-4", {{fixed.path().string(), std::nullopt, "vol", false}})});
  const auto own_rows = list_half_done_transfers();
  ASSERT_EQ(own_rows.size(), 1u);
  EXPECT_FALSE(own_rows[0].engel);
  EXPECT_TRUE(own_rows[0].eksik.empty());
}

TEST(VolumeIdentity, PhonePathsFollowTheConnectedPhone) {
  const Birim phone{"iphone:00008030-1A2B", std::nullopt, "", false};
  EXPECT_FALSE(transfer_path_available(phone.yol));
  set_phone_availability([](const std::string& p) { return p == "iphone:00008030-1A2B"; });
  EXPECT_TRUE(transfer_path_available(phone.yol));
  EXPECT_EQ(check_volume_identity(phone), IdentityCheck::Same);
  set_phone_availability({});
  EXPECT_FALSE(transfer_path_available(phone.yol));
}

TEST(VolumeIdentity, SameVolumeListComparesEveryField) {
  const std::vector<Birim> base{{"/media/u/A", "U1", "A", false},
                                {"/media/u/B", std::nullopt, "B", true}};
  EXPECT_TRUE(same_volume_list(base, base));
  auto changed = [&](auto edit) {
    auto other = base;
    edit(other);
    return same_volume_list(base, other);
  };
  EXPECT_FALSE(changed([](auto& v) { v.pop_back(); }));
  EXPECT_FALSE(changed([](auto& v) { v[0].kimlik = "U2"; }));
  EXPECT_FALSE(changed([](auto& v) { v[1].kimlik = "U3"; }));
  EXPECT_FALSE(changed([](auto& v) { v[0].ad = "X"; }));
  EXPECT_FALSE(changed([](auto& v) { v[1].hedef = false; }));
  EXPECT_FALSE(changed([](auto& v) { v[0].yol = "/media/u/C"; }));
}

}  // namespace
}  // namespace corvak::transfer
