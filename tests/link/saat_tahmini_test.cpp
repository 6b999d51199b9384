// The camera clock estimator on synthetic clips: the GPS method, the phone
// method with its votes, scores and distance rule, the rounding, and the
// rows the command answers.
#include "link/saat_tahmini.h"

#include <gtest/gtest.h>

#include "link_fixture.h"

namespace corvak::link {
namespace {

constexpr std::int64_t kT0 = 1'700'000'000;
// A day between clips keeps each camera clip near one phone clip alone, so a match cannot slip to
// a neighbour.
constexpr std::int64_t kDay = 86'400;

ClockSample at(std::int64_t t, std::int64_t duration_s = 60) {
  ClockSample s;
  s.captured_at = t;
  s.duration_s = duration_s;
  return s;
}
// Takes and returns the sample by value, so calls can be nested and the original stays as it was.
ClockSample placed(ClockSample s, double lat, double lon) {
  s.has_coordinates = true;
  s.lat = lat;
  s.lon = lon;
  return s;
}
// A positive difference means the camera clock is behind GPS time; the correction has the same
// sign.
ClockSample with_gps(std::int64_t t, std::int64_t difference) {
  ClockSample s = at(t);
  s.gps_time = t + difference;
  return s;
}

// Phone clips one a day; the camera shot each one `behind` seconds earlier by its clock.
struct Footage {
  std::vector<ClockSample> camera, phones;
};
// A positive `behind` asks for a positive correction of the same size, before rounding.
Footage footage(int clips, std::int64_t behind) {
  Footage f;
  for (int i = 0; i < clips; ++i) {
    f.phones.push_back(at(kT0 + i * kDay));
    f.camera.push_back(at(kT0 + i * kDay - behind));
  }
  return f;
}

TEST(ClockRounding, QuarterHoursForGpsHalfHoursOrMinutesForPhones) {
  struct Case {
    std::int64_t value, gps, phone;
  };
  // GPS estimates snap to a quarter hour close by and otherwise stay exact: 3659 becomes 3600, but
  // 3680 stays. Phone estimates are coarser: 3680 still snaps to the half hour, and what is not
  // near one goes to the nearest minute, so 560 becomes 540 and 450, exactly 7.5 minutes, becomes
  // 480.
  const std::vector<Case> cases = {
      {3600, 3600, 3600},    {3659, 3600, 3600}, {3680, 3680, 3600}, {560, 560, 540},
      {590, 590, 600},       {1790, 1800, 1800}, {2160, 2160, 2160}, {-3590, -3600, -3600},
      {-2160, -2160, -2160}, {450, 450, 480},    {-30, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(round_gps_estimate(c.value), c.gps) << c.value;
    EXPECT_EQ(round_phone_estimate(c.value), c.phone) << c.value;
  }
}

// The samples' GPS differences must agree closely, and more than half of them must do so.
TEST(GpsEstimate, TheWidestAgreeingWindowDecides) {
  std::vector<ClockSample> tight, off_centre, right, five_of_ten, six_of_ten;
  for (int i = 0; i < 10; ++i) {
    // Differences from 3597 to 3603, around a full hour.
    tight.push_back(with_gps(kT0 + i * 100, 3597 + (i % 7)));
    // Runs from 3670 to 3688, too far from 3600 to snap, so the sixth of the ten values, 3680, is
    // answered as it is.
    off_centre.push_back(with_gps(kT0 + i * 100, 3670 + 2 * i));
    // At 15 to 24 seconds the clock counts as right and no correction is given.
    right.push_back(with_gps(kT0 + i * 100, 15 + i));
    // The other samples lie 10,000 s apart, so they agree with nothing. Five of ten are not enough
    // to decide; six, in the next line, are.
    five_of_ten.push_back(with_gps(kT0 + i * 100, i < 5 ? 3600 + i : 10'000 * (i + 1)));
    six_of_ten.push_back(with_gps(kT0 + i * 100, i < 6 ? 3600 + i : 10'000 * (i + 1)));
  }
  const auto check = [](const std::vector<ClockSample>& samples, GpsVerdict verdict,
                        std::int64_t correction) {
    const GpsEstimate e = estimate_from_gps(samples);
    EXPECT_EQ(e.verdict, verdict);
    EXPECT_EQ(e.correction, correction);
  };
  check(tight, GpsVerdict::Suggested, 3600);
  check(off_centre, GpsVerdict::Suggested, 3680);
  check(right, GpsVerdict::Right, 0);
  check(five_of_ten, GpsVerdict::Undecided, 0);
  check(six_of_ten, GpsVerdict::Suggested, 3600);
  // A sample without GPS time gives nothing to judge by.
  check({at(kT0)}, GpsVerdict::Undecided, 0);
}

TEST(PhoneEstimate, LinesTheCameraUpWithPhoneClips) {
  struct Case {
    std::int64_t behind;
    std::optional<std::int64_t> estimate;
  };
  // Results are rounded as phone estimates, so 1790 comes out as 1800 and 2160, 36 minutes, stays.
  // Differences as small as 560 s or 20 s bring no suggestion, although the clips do line up.
  for (const Case& c : std::vector<Case>{
           {1790, 1800}, {2160, 2160}, {-2160, -2160}, {560, std::nullopt}, {20, std::nullopt}}) {
    const Footage f = footage(6, c.behind);
    EXPECT_EQ(estimate_from_phones(f.camera, f.phones), c.estimate) << c.behind;
  }
  const Footage two = footage(2, 1790);
  EXPECT_EQ(estimate_from_phones(two.camera, two.phones), std::nullopt);  // fewer than 3 matches
  // Without phone clips there is nothing to compare with.
  EXPECT_EQ(estimate_from_phones(footage(6, 1790).camera, {}), std::nullopt);
}

TEST(PhoneEstimate, PhoneClipsFarAwayDoNotCount) {
  Footage far = footage(6, 1790), unplaced = footage(6, 1790);
  for (auto& s : far.camera) s = placed(s, 41.0, 29.0);
  for (auto& s : far.phones) s = placed(s, 41.05, 29.0);  // about 5.6 km north
  EXPECT_EQ(estimate_from_phones(far.camera, far.phones), std::nullopt);
  // Distance can rule a pair out just when both clips have a position; here the times alone
  // decide.
  for (auto& s : unplaced.camera) s = placed(s, 41.0, 29.0);  // the phones have no position
  EXPECT_EQ(estimate_from_phones(unplaced.camera, unplaced.phones), 1800);
  // 0.05 degrees of latitude at about 111.2 km each.
  EXPECT_NEAR(distance_km(placed(at(0), 41.0, 29.0), placed(at(0), 41.05, 29.0)), 5.56, 0.01);
}

TEST(ScoreClockOffset, CloseClipsWeighDoubleAndTheNearestOneIsTaken) {
  // The camera clip runs from 0 to 100 s. The first phone clip starts inside it, about 0.1 km
  // away; the second starts 150 s after its end, about 1.1 km away.
  const std::vector<ClockSample> camera = {placed(at(kT0, 100), 41.0, 29.0)};
  const std::vector<ClockSample> phones = {placed(at(kT0 + 50, 10), 41.001, 29.0),
                                           placed(at(kT0 + 250, 10), 41.01, 29.0)};
  // One camera clip counts one match, the nearer phone clip, and being close it weighs 2. The
  // median is the distance between the starts, 50 - 0.
  const OffsetScore near = score_clock_offset(camera, phones, 0);
  EXPECT_EQ(near.score, 2);
  EXPECT_EQ(near.matched, 1u);
  EXPECT_EQ(near.median, 50);
  // Shifted by 10,000 s the camera clip meets no phone clip; the score is 0 and the tried offset
  // comes back as the median.
  const OffsetScore none = score_clock_offset(camera, phones, 10'000);
  EXPECT_EQ(none.score, 0);
  EXPECT_EQ(none.median, 10'000);
}

TEST(SuggestCameraClock, AGoodGpsAgreementStopsThePhoneMethod) {
  Footage f = footage(6, 1790);
  CameraGroup group{f.camera, false};
  // GPS says the clock is right within 20 s. That verdict has to win, although the phone clips
  // alone would suggest 1800, as the last group shows.
  for (auto& s : group.samples) s.gps_time = s.captured_at + 20;
  EXPECT_FALSE(suggest_camera_clock(group, f.phones));
  // The same footage, but the flag marks the group as phones.
  CameraGroup phone_group{footage(6, 1790).camera, true};
  EXPECT_FALSE(suggest_camera_clock(phone_group, f.phones));  // phones are not lined up with phones
  CameraGroup camera_group{f.camera, false};
  const auto suggestion = suggest_camera_clock(camera_group, f.phones);
  ASSERT_TRUE(suggestion);
  EXPECT_EQ(suggestion->correction, 1800);
  EXPECT_EQ(suggestion->source, "telefon");
}

// Puts clips into the catalogue, so the whole way from the rows to the command's answer is
// covered.
class EstimateRowsTest : public testing::LinkTest {
 protected:
  void clip(const std::string& camera, std::int64_t t,
            std::optional<std::int64_t> gps = std::nullopt) {
    // The counter gives each clip its own path, whatever camera it belongs to.
    const std::int64_t id = add_file("/kart/" + std::to_string(++made_) + ".mp4", 1);
    must(db().execute(
        "UPDATE files SET camera_raw = ?2, captured_at = ?3, duration_ms = 60500, gps_saati = ?4 "
        "WHERE id = ?1",
        id, camera, t, gps));
  }
  int made_ = 0;
};

TEST_F(EstimateRowsTest, RowsComeBusiestFirstWithTheirSuggestion) {
  for (int i = 0; i < 6; ++i) {
    clip("iPhone 15", kT0 + i * kDay);
    clip("GoPro1", kT0 + i * kDay - 1790);
  }
  // Has no phone clip near it and must not spoil the suggestion of the other six. It also makes
  // the counts 7, 6 and 5, which settles the order of the rows.
  clip("GoPro1", kT0 + 40 * kDay);
  // The differences run from -7200 to -7196 s and snap to the full -7200. These clips also lie
  // near a phone clip in time, but GPS comes first.
  for (int i = 0; i < 5; ++i) clip("FX3", kT0 + i * 1000, kT0 + i * 1000 - 7200 + i);
  clip(" ", kT0);  // blank keys do not count
  EXPECT_EQ(
      exact("kamera_saatleri"),
      R"([{"anahtar":"GoPro1","ad":"GoPro1","adet":7,"fark":0,"oneri":1800,"oneri_kaynagi":"telefon"},)"
      R"({"anahtar":"iPhone 15","ad":"iPhone 15","adet":6,"fark":0,"oneri":null,"oneri_kaynagi":null},)"
      R"({"anahtar":"FX3","ad":"FX3","adet":5,"fark":0,"oneri":-7200,"oneri_kaynagi":"gps"}])");
  // Once set, the camera agrees with the phones and no suggestion is left.
  EXPECT_EQ(call("kamera_saati_yaz", {{"anahtar", "GoPro1"}, {"fark", 1800}}), nlohmann::json(7));
  // The first 90 characters are exactly the first row, so the other cameras are not compared
  // again. The write above answered 7, the number of clips with that key.
  EXPECT_EQ(
      exact("kamera_saatleri").substr(0, 90),
      R"([{"anahtar":"GoPro1","ad":"GoPro1","adet":7,"fark":1800,"oneri":null,"oneri_kaynagi":null})");
}

}  // namespace
}  // namespace corvak::link
