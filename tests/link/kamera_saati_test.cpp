// Camera clock offsets through the commands: applying from the uncorrected
// times, resetting, the limits, the transfer turn flag, several keys of one
// camera, and clips that change key or are scanned again.
#include "link/kamera_saati.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "link_fixture.h"
#include "runtime/error_text.h"
#include "transfer/run.h"

namespace corvak::link {
namespace {

using json = nlohmann::json;

// An uncorrected capture time in seconds; expectations are written as this plus the offset.
constexpr std::int64_t kBase = 1'700'000'000;

class CameraClockTest : public testing::LinkTest {
 protected:
  // The counter gives each clip its own path. Camera key and time are written straight into the
  // row, past the commands, as an import or a new scan would leave them.
  std::int64_t clip(const std::string& camera, std::int64_t captured_at) {
    const std::int64_t id = add_file("/kart/" + std::to_string(++made_) + ".mp4", 1);
    must(db().execute("UPDATE files SET camera_raw = ?2, captured_at = ?3 WHERE id = ?1", id,
                      camera, captured_at));
    return id;
  }
  // Answers the number of clips whose time was rewritten, or an object with "err" when the offset
  // is refused.
  json set(const std::string& key, std::int64_t fark) {
    return call("kamera_saati_yaz", {{"anahtar", key}, {"fark", fark}});
  }
  std::int64_t captured(std::int64_t id) {
    return count("SELECT captured_at FROM files WHERE id = " + std::to_string(id));
  }
  // The pattern covers the three settings kept for a key: the offset, when it was set, and the
  // record of each clip's uncorrected time.
  std::vector<std::string> settings() {
    return rows("SELECT key, value FROM settings WHERE key LIKE 'plugin.link.saat%' ORDER BY key");
  }
  int made_ = 0;
};

TEST_F(CameraClockTest, ANewOffsetStartsFromTheUncorrectedTimesAndZeroRestoresThem) {
  const std::int64_t a = clip("GoPro1", kBase), b = clip("GoPro1", kBase + 100);
  const std::int64_t other = clip("FX3", kBase);
  EXPECT_EQ(set("GoPro1", 3600), json(2));
  EXPECT_EQ(captured(a), kBase + 3600);
  EXPECT_EQ(set("GoPro1", 7200), json(2));
  // The second offset replaces the first: 7200 from the base, not 3600 + 7200 = 10800.
  EXPECT_EQ(captured(a), kBase + 7200);
  EXPECT_EQ(captured(b), kBase + 7300);
  EXPECT_EQ(captured(other), kBase);
  const auto stored = settings();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0], "plugin.link.saat.GoPro1 7200");
  // The moment of setting differs from run to run, so the expected text borrows the stored value
  // and the check is really on the key.
  EXPECT_EQ(stored[1], "plugin.link.saat_an.GoPro1 " + stored[1].substr(stored[1].rfind(' ') + 1));
  // The record holds one triple for each clip: id, uncorrected time, offset applied. The
  // uncorrected time is what lets a later offset or a zero start from the original.
  EXPECT_EQ(stored[2], "plugin.link.saat_kayit.GoPro1 [[" + std::to_string(a) + "," +
                           std::to_string(kBase) + ",7200],[" + std::to_string(b) + "," +
                           std::to_string(kBase + 100) + ",7200]]");
  EXPECT_EQ(set("GoPro1", 0), json(2));
  EXPECT_EQ(captured(a), kBase);
  EXPECT_EQ(captured(b), kBase + 100);
  EXPECT_TRUE(settings().empty());
  // With the settings gone there is nothing to undo, so a second zero touches no clip.
  EXPECT_EQ(set("GoPro1", 0), json(0));
}

TEST_F(CameraClockTest, OffsetsBeyondTwentyYearsAreRefused) {
  const std::int64_t a = clip("GoPro1", kBase);
  // The limit is 20 × 365 × 86400 = 630720000 seconds and is itself allowed; one second more, in
  // either direction, is refused before a clip changes.
  EXPECT_EQ(set("GoPro1", 630'720'001), (json{{"err", "geçersiz saat farkı: 630720001"}}));
  EXPECT_EQ(set("GoPro1", -630'720'001), (json{{"err", "geçersiz saat farkı: -630720001"}}));
  EXPECT_EQ(captured(a), kBase);
  EXPECT_EQ(set("GoPro1", -630'720'000), json(1));
  EXPECT_EQ(captured(a), kBase - 630'720'000);
}

TEST_F(CameraClockTest, WhileATransferHoldsTheTurnNothingIsRewritten) {
  const std::int64_t a = clip("GoPro1", kBase);
  EXPECT_EQ(set("GoPro1", 60), json(1));
  // Added after the offset was set, so it keeps its own time until the offset is applied again.
  const std::int64_t late = clip("GoPro1", kBase + 10);
  {
    auto transfer = app::FlagHold::try_take(transfer::transfer_running_flag());
    ASSERT_TRUE(transfer);
    EXPECT_EQ(set("GoPro1", 120),
              (json{{"err", error_key_message("error.backend.busy_mutation")}}));
    // Listing still answers during a transfer, and counts the late clip, but leaves out the
    // re-application it otherwise does.
    EXPECT_EQ(
        exact("kamera_saatleri"),
        R"([{"anahtar":"GoPro1","ad":"GoPro1","adet":2,"fark":60,"oneri":null,"oneri_kaynagi":null}])");
    EXPECT_EQ(captured(late), kBase + 10);  // not applied while the transfer runs
  }
  EXPECT_EQ(captured(a), kBase + 60);
  EXPECT_TRUE(call("kamera_saatleri").is_array());
  EXPECT_EQ(captured(late), kBase + 70);  // the clip that came later, corrected
  EXPECT_FALSE(transfer::transfer_running_flag().load());
}

TEST_F(CameraClockTest, EveryKeyOfOneCameraTakesTheOffset) {
  // The two display names differ in case alone and still count as one camera.
  sql("INSERT INTO cameras (raw_key, display_name) VALUES ('hero-a', 'Kask'), ('hero-b', 'KASK')");
  const std::int64_t a = clip("hero-a", kBase), b = clip("hero-b", kBase);
  EXPECT_EQ(set("hero-b", 300), json(2));
  EXPECT_EQ(captured(a), kBase + 300);
  EXPECT_EQ(captured(b), kBase + 300);
  EXPECT_EQ(read_clock_offset(db(), "hero-a"), 300);
  // A key given that name later takes it at the next re-application.
  const std::int64_t c = clip("hero-c", kBase);
  sql("INSERT INTO cameras (raw_key, display_name) VALUES ('hero-c', 'kask')");
  EXPECT_TRUE(call("kamera_saatleri").is_array());
  EXPECT_EQ(captured(c), kBase + 300);
  EXPECT_EQ(read_clock_offset(db(), "hero-c"), 300);
  // The lookup by name also accepts a raw key, in any case. A camera without an offset gives 0,
  // not an error.
  EXPECT_EQ(link_camera_clock().camera_clock_offset_by_name(db(), "HERO-C").value(), 300);
  EXPECT_EQ(link_camera_clock().camera_clock_offset_by_name(db(), "FX3").value(), 0);
}

TEST_F(CameraClockTest, AClipThatChangedToAnotherKeyOfTheCameraIsNotShiftedTwice) {
  sql("INSERT INTO cameras (raw_key, display_name) VALUES ('hero-a', 'Kask'), ('hero-b', 'Kask')");
  const std::int64_t a = clip("hero-a", kBase);
  EXPECT_EQ(set("hero-a", 600), json(1));
  // The clip now stands at base + 600 under a key with no record of its own. Taking that time as
  // uncorrected would give 1500 after the next offset; the base recorded under hero-a must be
  // used, and the record then moves to hero-b.
  must(db().execute("UPDATE files SET camera_raw = 'hero-b' WHERE id = ?1", a));
  EXPECT_EQ(set("hero-a", 900), json(1));
  EXPECT_EQ(captured(a), kBase + 900);
  EXPECT_EQ(
      rows("SELECT value FROM settings WHERE key = 'plugin.link.saat_kayit.hero-b'"),
      std::vector<std::string>{"[[" + std::to_string(a) + "," + std::to_string(kBase) + ",900]]"});
  EXPECT_TRUE(
      rows("SELECT value FROM settings WHERE key = 'plugin.link.saat_kayit.hero-a'").empty());
}

TEST_F(CameraClockTest, ATimeRewrittenByANewScanIsCorrectedFromItsNewValue) {
  const std::int64_t a = clip("GoPro1", kBase);
  EXPECT_EQ(set("GoPro1", 60), json(1));
  must(db().execute("UPDATE files SET captured_at = ?2 WHERE id = ?1", a, kBase + 5000));
  EXPECT_TRUE(call("kamera_saatleri").is_array());
  // The record expects base + 60 but finds base + 5000, so the time was rewritten from outside and
  // becomes the new base: 5000 + 60.
  EXPECT_EQ(captured(a), kBase + 5060);
  // An unreadable record counts every clip's current time as its base.
  sql("UPDATE settings SET value = '[[1,2]]' WHERE key = 'plugin.link.saat_kayit.GoPro1'");
  EXPECT_EQ(set("GoPro1", 120), json(1));
  // Without a usable record the corrected 5060 is taken as the base, giving 5060 + 120 and not
  // 5120.
  EXPECT_EQ(captured(a), kBase + 5180);
}

TEST_F(CameraClockTest, TheOffsetSetLastWinsAcrossKeys) {
  sql("INSERT INTO settings (key, value) VALUES "
      "('plugin.link.saat.b', '50'), ('plugin.link.saat_an.b', '10'), "
      "('plugin.link.saat.a', ' +70 '), ('plugin.link.saat_an.a', '10'), "
      "('plugin.link.saat.c', '90'), ('plugin.link.saat_an.c', '9'), "
      "('plugin.link.saat.d', 'x'), ('plugin.link.saat_an.d', '99')");
  // The moment decides, not the size: c's 90 loses because 9 is before 10. Of b and a, tied at 10,
  // a's 70 is returned. The unreadable offset of d is passed over although its 99 is the latest.
  EXPECT_EQ(latest_clock_offset(db(), {"b", "a", "c", "d"}), (ClockOffset{70, 10}));
  EXPECT_EQ(latest_clock_offset(db(), {"c", "d"}), (ClockOffset{90, 9}));
  EXPECT_EQ(latest_clock_offset(db(), {"d", "none"}), (ClockOffset{0, 0}));
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // Blanks around the number and one sign are accepted; a second sign, a fraction, an empty text
  // or a value beyond 64 bits gives no number.
  for (const Case& c : std::vector<Case>{{"42", 42},
                                         {" -7\t", -7},
                                         {"+5", 5},
                                         {"+-5", std::nullopt},
                                         {"", std::nullopt},
                                         {"1.5", std::nullopt},
                                         {"99999999999999999999", std::nullopt}})
    EXPECT_EQ(parse_clock_number(c.text), c.value) << c.text;
}

TEST_F(CameraClockTest, ABrokenLockFailsBothCommandsAndGivesTheTurnBack) {
  clip("GoPro1", kBase);
  poison_catalogue_lock();
  const json poisoned = {{"err", "poisoned lock: another task failed inside"}};
  EXPECT_EQ(set("GoPro1", 60), poisoned);
  EXPECT_EQ(call("kamera_saatleri"), poisoned);
  // Both commands failed midway, yet the turn must be free again, or later transfers and clock
  // changes would be refused as busy.
  EXPECT_FALSE(transfer::transfer_running_flag().load());
}

}  // namespace
}  // namespace corvak::link
