// Device browsing and sessions: add, lock, unlock, retries, removal.
#include <gtest/gtest.h>

#include "harness.h"

namespace corvak::tools::telefon {
namespace {

using nlohmann::json;
using test::Harness;

// `extra` replaces whole top-level members of the device, so passing `files` would drop the
// default movie.
json iphone(json extra = json::object()) {
  json device{{"uuid", "U1"},
              {"name", "Deniz"},
              {"kind", "iPhone"},
              {"vendor", 1452},
              {"files", {{{"path", "DCIM/100APPLE/IMG_1.MOV"}, {"size", 1000}, {"duration", 9}}}}};
  device.update(extra);
  return {{"devices", {device}}};
}

// The full event, so comparisons also catch changes in the members that should stay fixed.
json cihaz(bool kilitli, bool katalog) {
  return {{"olay", "cihaz"}, {"id", "U1"},         {"ad", "Deniz"},     {"tur", "iPhone"},
          {"apple", true},   {"kilitli", kilitli}, {"katalog", katalog}};
}

TEST(Oturum, DeviceComesUpThenUnplugGivesOneGitti) {
  Harness h(iphone());
  h.advance(1);
  auto events = h.take();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], cihaz(false, false));
  EXPECT_EQ(events[1], (json{{"olay", "not"}, {"m", "oturum: açıldı"}}));
  EXPECT_EQ(events[2], cihaz(false, true));
  EXPECT_EQ(events[3]["olay"], "not");
  EXPECT_EQ(events[4]["olay"], "katalog");

  h.act("U1", "remove");  // the simulator sends both removal callbacks
  h.advance(60);
  // Comparing the whole list shows that two callbacks make one `gitti`, and that nothing else
  // follows in a minute.
  EXPECT_EQ(h.take(), (std::vector<json>{{{"olay", "gitti"}, {"id", "U1"}}}));

  h.act("U1", "appear");
  h.advance(1);
  EXPECT_EQ(h.of("cihaz").front(), cihaz(false, false)) << "a device that comes back starts afresh";
  EXPECT_EQ(h.of("not").size(), 2u) << "its notes are sent again after it is ready";
}

TEST(Oturum, LockAndUnlockOfAReadyDevice) {
  Harness h(iphone());
  h.advance(1);
  h.take();
  h.act("U1", "lock");
  // Locking takes readiness away at once: `katalog` goes back to false without the clock moving.
  EXPECT_EQ(h.take(), (std::vector<json>{{{"olay", "not"}, {"m", "kilit bildirimi: kilitlendi"}},
                                         cihaz(true, false)}));
  h.act("U1", "unlock");
  auto events = h.take();
  // The first two events are fixed; reopening the session may already have added more.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], (json{{"olay", "not"}, {"m", "kilit bildirimi: açıldı"}}));
  EXPECT_EQ(events[1], cihaz(false, false));
  h.advance(1);
  EXPECT_EQ(h.of("cihaz").back(), cihaz(false, true));
  EXPECT_EQ(h.of("katalog").size(), 1u) << "ready again brings the catalogue again";
}

TEST(Oturum, PasscodeLockedDeviceRetriesEvery3SecondsWithOneNote) {
  Harness h(iphone({{"access", "passcode"}}));
  // The 0.1 s offset puts the later checks, at 3.1, 6.1, 9.1 and 12.1 s, just after a retry.
  h.advance(0.1);
  EXPECT_EQ(h.of("cihaz").back(), cihaz(true, false));
  EXPECT_EQ(h.layer.session_requests("U1"), 1);
  for (int step = 1; step <= 4; ++step) {
    h.advance(3);
    EXPECT_EQ(h.layer.session_requests("U1"), 1 + step) << "step " << step;
  }
  EXPECT_EQ(h.of("not"),
            (std::vector<json>{{{"olay", "not"}, {"m", "oturum: cihaz parola ile kilitli"}}}));
  // One for the arrival and one for the change to locked.
  EXPECT_EQ(h.of("cihaz").size(), 2u) << "still locked: no new cihaz";
}

TEST(Oturum, UntrustedDeviceCountsAsLocked) {
  Harness h(iphone({{"access", "untrusted"}}));
  h.advance(0.1);
  EXPECT_EQ(h.of("cihaz").back()["kilitli"], true);
  EXPECT_EQ(h.of("not").at(0)["m"],
            "oturum: eşleştirme bekliyor: cihazda bu bilgisayara güvenilmeli");
}

TEST(Oturum, UnlockedDeviceThatIsNotReadyIsAskedEvery21Seconds) {
  Harness h(iphone({{"ready_delay", -1}}));
  // Refreshing an open session closes it and asks again 0.5 s later.
  struct Row {
    double at;
    int requests;
  };
  // Refreshes fall at 21, 42 and 63 s, and the new requests at 21.5, 42.5 and 63.5 s. The rows at
  // 42.4 and 42.6 therefore sit on either side of the third request.
  for (auto row : {Row{20.9, 1}, Row{21.6, 2}, Row{42.4, 2}, Row{42.6, 3}, Row{63.6, 4}}) {
    // Absolute times, so the steps do not add up along the rows.
    h.advance_to(row.at);
    EXPECT_EQ(h.layer.session_requests("U1"), row.requests) << "at " << row.at;
  }
}

TEST(Oturum, NoSessionIsTouchedDuringOrWithin10SecondsOfADownload) {
  corvak::testing::TempDir tmp;
  auto dir = tmp.path();
  Harness h(iphone({{"rate", 100}}));  // 1000 bytes: 10 s
  h.advance(1);
  h.send({{"komut", "indir"},
          {"is", 1},
          {"id", "U1"},
          {"klasor", "100APPLE"},
          {"ad", "IMG_1.MOV"},
          {"hedef_klasor", dir.string()},
          {"gecici_ad", "a.part"}});
  // A locked device would normally be asked again after 3 s; the running download has to hold that
  // back.
  h.act("U1", "lock");
  int before = h.layer.session_requests("U1");
  h.advance(10.1);
  ASSERT_EQ(h.of("indi").size(), 1u);
  EXPECT_EQ(h.layer.session_requests("U1"), before) << "while the download ran";
  // The download started at 1 s and ended near 11 s. This step reaches 20.6 s, just short of the
  // 10 s pause, and the next reaches 24.6 s, which leaves room for a 3 s retry.
  h.advance(9.5);
  EXPECT_EQ(h.layer.session_requests("U1"), before) << "within 10 s of its end";
  h.advance(4);
  EXPECT_GT(h.layer.session_requests("U1"), before) << "afterwards the 3 s retries resume";
}

TEST(Oturum, IgnoredDevicesGiveNoEventAtAll) {
  // One device is ruled out by its transport and the other by not being a camera.
  for (json extra : {json{{"transport", "USBMassStorage"}}, json{{"camera", false}}}) {
    Harness h(iphone(extra));
    // Later callbacks for an ignored device must stay silent too, including its removal, which
    // gives no `gitti`.
    h.act("U1", "lock");
    h.advance(30);
    h.act("U1", "remove");
    EXPECT_TRUE(h.events.empty()) << extra.dump();
    EXPECT_EQ(h.layer.session_requests("U1"), 0);
  }
}

}  // namespace
}  // namespace corvak::tools::telefon
