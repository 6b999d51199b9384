/*
 * Checks the thumbs-up rule, the sampling plan and the step argument without a video or a real
 * hand model. The rule sees a hand through the ElGozlemi interface, so a map of joints stands in
 * for a detector, and each near miss copies one accepted hand and changes a single joint. The plan
 * turns a duration in seconds and a step in milliseconds into sample times.
 */
#include "elisareti.h"

#include <gtest/gtest.h>

#include <map>

namespace corvak::tools::elisareti {
namespace {

// A hand given joint by joint.
class Hand : public ElGozlemi {
 public:
  std::map<Eklem, EklemNoktasi> joints;
  std::optional<EklemNoktasi> eklem(Eklem e) const override {
    auto it = joints.find(e);
    if (it == joints.end()) return std::nullopt;
    return it->second;
  }
};

// Wrist at (0.5, 0.3), middle knuckle 0.1 above it, fingers folded near the
// palm, the thumb 0.2 up.
Hand thumbs_up() {
  Hand h;
  auto at = [&](Eklem e, double x, double y, float c = 0.9f) { h.joints[e] = {{x, y}, c}; };
  at(Eklem::bilek, 0.5, 0.3);
  at(Eklem::orta_kok, 0.55, 0.4);
  at(Eklem::basparmak_uc, 0.5, 0.5);
  at(Eklem::isaret_uc, 0.58, 0.36);
  at(Eklem::orta_uc, 0.58, 0.34);
  at(Eklem::yuzuk_uc, 0.57, 0.33);
  at(Eklem::serce_uc, 0.56, 0.32);
  return h;
}

TEST(ElisaretiRule, ThumbsUpAndItsNearMisses) {
  EXPECT_TRUE(basparmakYukariMi(thumbs_up()));

  Hand down = thumbs_up();
  down.joints[Eklem::basparmak_uc].konum = {0.5, 0.1};  // pointing down
  EXPECT_FALSE(basparmakYukariMi(down));

  Hand folded = thumbs_up();
  folded.joints[Eklem::basparmak_uc].konum = {0.55, 0.38};  // thumb folded in
  EXPECT_FALSE(basparmakYukariMi(folded));

  Hand pointing = thumbs_up();
  pointing.joints[Eklem::isaret_uc].konum = {0.8, 0.35};  // index stretched out
  EXPECT_FALSE(basparmakYukariMi(pointing));

  Hand unsure = thumbs_up();
  // The confidence limit includes its own value: 0.29 on one fingertip rejects the whole hand, 0.3
  // accepts it.
  unsure.joints[Eklem::serce_uc].guven = 0.29f;
  EXPECT_FALSE(basparmakYukariMi(unsure));
  unsure.joints[Eklem::serce_uc].guven = 0.3f;
  EXPECT_TRUE(basparmakYukariMi(unsure));

  Hand missing = thumbs_up();
  missing.joints.erase(Eklem::orta_kok);
  EXPECT_FALSE(basparmakYukariMi(missing));

  Hand tiny = thumbs_up();
  tiny.joints[Eklem::orta_kok].konum = {0.5005, 0.3};  // hand scale under 0.001
  EXPECT_FALSE(basparmakYukariMi(tiny));
}

TEST(ElisaretiPlan, SamplesRunFromStartToEnd) {
  // 10000 / 150 = 66.7 rounds up to 67 intervals, hence 68 samples. The real step becomes 149.25
  // ms, and times are rounded to the nearest millisecond: 298.5075 gives 299.
  Plan p = ornek_plani(10, 150);
  ASSERT_EQ(p.ornekSayisi, 68);
  EXPECT_NEAR(p.gercekAralikMs, 10000.0 / 67, 1e-9);
  EXPECT_EQ(p.zamanlar_ms[1], 149);
  EXPECT_EQ(p.zamanlar_ms[2], 299);
  EXPECT_EQ(p.zamanlar_ms.back(), 10000);

  // A 150 ms step would need 48001 samples, but the count is held to 4000, which widens the step
  // to 7200000 / 3999 ms.
  Plan two_hours = ornek_plani(7200, 150);
  EXPECT_EQ(two_hours.ornekSayisi, 4000);
  EXPECT_NEAR(two_hours.gercekAralikMs, 1800.45, 0.01);
  EXPECT_DOUBLE_EQ(zamanAsimiSaniye(4000), 600);
  EXPECT_DOUBLE_EQ(zamanAsimiSaniye(10), 30);

  Plan negative = ornek_plani(10, -5);
  EXPECT_EQ(negative.ornekSayisi, 1);
  EXPECT_EQ(negative.zamanlar_ms, std::vector<int64_t>{0});

  Plan shorter = ornek_plani(0.1, 150);
  EXPECT_EQ(shorter.zamanlar_ms, (std::vector<int64_t>{0, 100}));
}

TEST(ElisaretiPlan, StepArgument) {
  auto step = [](std::vector<const char*> args) {
    // The cast only matches main's argument type; the strings are literals and must not be written
    // to. No null pointer follows the last argument.
    return aralik_oku(static_cast<int>(args.size()), const_cast<char**>(args.data()));
  };
  EXPECT_EQ(step({"t", "v.mp4"}), 150);
  EXPECT_EQ(step({"t", "v.mp4", "abc"}), 150);
  EXPECT_EQ(step({"t", "v.mp4", "0"}), 150);
  EXPECT_EQ(step({"t", "v.mp4", "+400"}), 400);
  EXPECT_EQ(step({"t", "v.mp4", "-5"}), -5);
}

TEST(ElisaretiBackend, PlatformBackendFindsNoHand) {
  auto backend = platform_algilayici();
  EXPECT_FALSE(kareyiSinifla(*backend, cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(100))));
}

}  // namespace
}  // namespace corvak::tools::elisareti
