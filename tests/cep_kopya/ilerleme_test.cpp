// The copy progress's times and the send gate's verdict.
#include <gtest/gtest.h>

#include "cep_kopya/ilerleme.h"

namespace corvak::cep_kopya {
namespace {

// Moves a hand-held clock through passes and compares the snapshots, then puts hand-built progress
// values to the send gate. The progress and its clock outlive a test, so both are set afresh
// around it; the clock captures the fixture and must be dropped before the fixture goes.
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_progress_clock([this] { return now; });
    progress_reset();
  }
  void TearDown() override {
    progress_reset();
    set_progress_clock({});
  }
  double now = 1000.0;
};

TEST_F(ProgressTest, RemainingTimeFromTheClipsMadeSoFar) {
  EXPECT_EQ(progress_json(phone_copy_progress_snapshot()).dump(),
            R"({"hazir":0,"toplam":0,"eksik":0,"calisiyor":false,"gecen_sn":0,"kalan_sn":null})");
  progress_begin_pass(5, 15, true);
  EXPECT_FALSE(phone_copy_progress_snapshot().kalan_sn) << "nothing made yet";
  for (int i = 0; i < 3; ++i) progress_clip_ready();
  now += 60.4;
  auto p = phone_copy_progress_snapshot();
  EXPECT_EQ(p.hazir, 8u);
  EXPECT_EQ(p.gecen_sn, 60u);
  EXPECT_EQ(p.kalan_sn, std::optional<std::uint64_t>(141));  // 60.4 / 3 × 7 = 140.9
  // The estimate keeps the fraction that gecen_sn drops: at exactly 60 s it is 60 / 3 × 7 = 140,
  // not 141.
  now -= 0.4;
  EXPECT_EQ(phone_copy_progress_snapshot().kalan_sn, std::optional<std::uint64_t>(140));
  progress_clip_failed(7);  // more failures than are left: nothing remains
  EXPECT_EQ(phone_copy_progress_snapshot().kalan_sn, std::optional<std::uint64_t>(0));
  progress_end_pass();
  EXPECT_FALSE(phone_copy_progress_snapshot().kalan_sn);

  // With false as the last argument the pass is not timed, so 30 s on the clock leave no trace.
  progress_begin_pass(4, 4, false);
  now += 30;
  p = phone_copy_progress_snapshot();
  EXPECT_EQ(p.gecen_sn, 0u);
  EXPECT_FALSE(p.kalan_sn);
}

TEST_F(ProgressTest, GateOpensOnlyWhenEverythingIsCounted) {
  struct Case {
    const char* name;
    PhoneCopyProgress p;
    bool window;
    bool ready;
  } cases[] = {
      {"before any pass", {}, true, false},
      {"all made", {4, 4, 0, false}, true, true},
      {"window closed", {4, 4, 0, false}, false, false},
      {"failures do not hold it", {3, 4, 1, false}, true, true},
      {"still working", {4, 4, 0, true}, true, false},
      {"one missing", {2, 4, 1, false}, true, false},
  };
  // Failures count towards the total: 3 + 1 of 4 opens the gate, 2 + 1 of 4 does not.
  for (const auto& c : cases) EXPECT_EQ(send_gate_ready(c.p, c.window), c.ready) << c.name;
}

}  // namespace
}  // namespace corvak::cep_kopya
