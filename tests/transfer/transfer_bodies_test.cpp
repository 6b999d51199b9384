// How the transfer bodies describe their roots, the queue notices of an
// import, the journalled share of an interrupted attempt and the merge of a
// mixed job's two parts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "transfer/transfer_bodies.h"

namespace corvak::transfer {
namespace {

using json = nlohmann::json;

TEST(TransferRoots, LabelsAndDisplayNames) {
  struct Case {
    std::vector<std::string> paths;
    std::string label;
  };
  // The label is the last path component of the first root, followed by the number of further
  // roots, so three roots give "A001 +2". A trailing slash does not change the name, the bare root
  // "/" stands for itself because it has no last component, and an empty list gives an empty
  // label.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"/media/u/A001"}, "A001"},
      {{"/media/u/A001/"}, "A001"},
      {{"/media/CARD/A001", "/media/CARD/A002"}, "A001 +1"},
      {{"/media/u/A001", "/b", "/c"}, "A001 +2"},
      {{"/"}, "/"},
  };
  for (const auto& c : cases) {
    std::vector<AktarimKoku> roots;
    for (const auto& p : c.paths) roots.push_back({p, std::nullopt});
    EXPECT_EQ(roots_label(roots), c.label) << (c.paths.empty() ? "none" : c.paths[0]);
  }
  EXPECT_EQ(path_display_name("/Volumes/Shuttle/Day 1"), "Day 1");
}

TEST(TransferRoots, JsonKeepsOrderAndVolumesAreListedOnce) {
  const std::vector<AktarimKoku> roots = {
      {"/tmp/a", std::vector<std::string>{"/tmp/a/1.mov"}},
      {"/tmp/b", std::nullopt},
      {"iphone:dev-1/DCIM", std::nullopt},
      {"iphone:dev-1/Other", std::nullopt},
      {"iphone:", std::nullopt},
  };
  EXPECT_EQ(roots_to_json(roots)[0], (json{{"path", "/tmp/a"}, {"only", {"/tmp/a/1.mov"}}}));
  EXPECT_EQ(roots_to_json(roots)[1]["only"], nullptr);
  // Both folders live on one volume, both phone roots on one device; a phone
  // root without a device adds no volume.
  const auto volumes = root_volume_paths(roots);
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[1], "iphone:dev-1");
  // The prefix counts with its colon and in lower case: "iphone:" alone is already a phone root,
  // while "iphone" and "IPHONE:x" are not.
  EXPECT_TRUE(is_phone_root("iphone:x"));
  EXPECT_TRUE(is_phone_root("iphone:"));
  EXPECT_FALSE(is_phone_root("iphone"));
  EXPECT_FALSE(is_phone_root("IPHONE:x"));
}

TEST(ImportQueueNotice, BothForms) {
  // Going through json sorts the keys, so these lines check names and values, not the order in
  // which the notice was built. With no previous job given, "onceki" is still written, as null.
  EXPECT_EQ(json(import_queue_notice(false, makine::JobKind::DiskeAlma)).dump(),
            R"({"hal":"sirada","onceki":"diske_alma"})");
  EXPECT_EQ(json(import_queue_notice(false)).dump(), R"({"hal":"sirada","onceki":null})");
  EXPECT_EQ(json(import_queue_notice(true)).dump(), R"({"hal":"basladi"})");
}

TEST(AttemptShare, RoundTripsAndRefusesOtherValues) {
  const json written = tur_katkisi_json({30, 8});
  EXPECT_EQ(written.dump(), R"({"kopyalandi":30,"yeni":8})");
  const auto back = read_tur_katkisi(written);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kopyalandi, 30u);
  EXPECT_EQ(back->yeni, 8u);
  // Both fields must be there as non-negative numbers. A missing "yeni", a -1, the text "1", null
  // and an empty array each give no value at all, rather than a share with zeros filled in.
  for (const json& other : {json{{"kopyalandi", 1}}, json{{"kopyalandi", -1}, {"yeni", 0}},
                            json{{"kopyalandi", "1"}, {"yeni", 0}}, json(nullptr), json::array()})
    EXPECT_FALSE(read_tur_katkisi(other)) << other.dump();
}

TEST(MixedJob, WeakTargetAnywhereMakesTheWholeJobWeak) {
  OffloadResult phone;
  phone.kopyalandi = 2;
  phone.hedefler = {"/t/phone"};
  phone.dolan_hedef = "T";
  OffloadResult card;
  card.kopyalandi = 3;
  card.atlandi = 1;
  card.hedefler = {"/t/card"};
  card.dolan_hedef = "OTHER";
  card.zayif_kalicilik = true;
  card.durduruldu = true;
  card.yer_acilabilir = {ReclaimableClip{.yol = "/c/1.mov"}};
  // The second part is folded into the first: counts add up (2 + 3 = 5), the target lists are
  // joined with the phone's first, and the two flags set here on the card alone show on the merged
  // result.
  merge_offload_parts(phone, card);
  EXPECT_EQ(phone.kopyalandi, 5u);
  EXPECT_EQ(phone.atlandi, 1u);
  EXPECT_EQ(phone.hedefler, (std::vector<std::string>{"/t/phone", "/t/card"}));
  EXPECT_EQ(phone.dolan_hedef, "T");  // the phone part's full target is kept
  EXPECT_TRUE(phone.durduruldu);
  EXPECT_TRUE(phone.zayif_kalicilik);
  EXPECT_EQ(phone.yer_acilabilir.size(), 1u);
}

}  // namespace
}  // namespace corvak::transfer
