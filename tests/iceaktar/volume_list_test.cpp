// The parts of the source list and of ejecting that read texts: phone
// entries and the holder a refusal names.
#include <gtest/gtest.h>

#include <unistd.h>

#include "iceaktar/volume_discovery.h"
#include "iceaktar/volume_eject.h"
#include "iceaktar/volume_list.h"

namespace corvak::iceaktar {
namespace {

// Feeds fixed values to small functions and compares what comes back: phone devices to list rows,
// refusal texts to a pid and program, process ids and folder paths to yes or no. No phone or mount
// is needed; only the child check touches the system, by forking a process. The phone table is
// position-dependent: its entry at index 5 is used again after the loop for the counts and the
// JSON, so new cases go after it.
TEST(PhoneEntries, MarkersAndCounts) {
  const std::vector<PhoneFile> three{
      {"100APPLE", "a.mov", 10}, {"101APPLE", "b.mov", 20}, {"100APPLE", "c.mov", 30}};
  // With the link off, the first flag no longer decides: the same device gives #link-kapali
  // instead of #kilitli. An absent file list gives #okunuyor, while an empty one gives the bare
  // id.
  const struct {
    PhoneDevice device;
    bool link_on;
    const char* yol;
    const char* fs;
  } cases[] = {
      {{"ABC", "P", "iPhone", three, true, true}, true, "iphone:ABC#kilitli", "apple"},
      {{"ABC", "P", "iPhone", three, true, true}, false, "iphone:ABC#link-kapali", "apple"},
      {{"ABC", "P", "iPhone", std::nullopt, false, true}, true, "iphone:ABC#okunuyor", "apple"},
      {{"CAM", "C", "camera", std::vector<PhoneFile>{}, false, false},
       true,
       "iphone:CAM#ptp",
       "android"},
      {{"ABC", "P", "iPhone", std::vector<PhoneFile>{}, false, true}, true, "iphone:ABC", "apple"},
      {{"ABC", "P", "iPhone", three, false, true}, true, "iphone:ABC", "apple"},
  };
  for (const auto& c : cases) {
    const VolumeRow row = phone_volume_row(c.device, c.link_on);
    EXPECT_EQ(row.yol, c.yol);
    EXPECT_EQ(row.dosya_sistemi, c.fs) << c.yol;
    EXPECT_EQ(row.tur, "telefon");
    EXPECT_TRUE(row.bagli);
    EXPECT_EQ(row.uuid, c.device.id);
  }
  // 10 + 20 + 30 = 60 bytes; 100APPLE appears twice, so three files give two folders.
  const VolumeRow counted = phone_volume_row(cases[5].device, true);
  EXPECT_EQ(counted.video, 3u);
  EXPECT_EQ(counted.video_bayt, 60u);
  EXPECT_EQ(counted.klasor, 2u);
  // The whole text is compared, so the order of the keys counts as well as their values.
  EXPECT_EQ(volume_row_json(counted).dump(),
            R"({"yol":"iphone:ABC","ad":"P","tur":"telefon","kapasite":0,"bos":0,"video":3,)"
            R"("video_bayt":60,"klasor":2,"taranmadi":false,"bilinen":false,"bagli":true,)"
            R"("uuid":"ABC","dosya_sistemi":"apple","acilis":false})");
}

TEST(BusyHolder, ReadsTheProcessARefusalNames) {
  const struct {
    const char* text;
    std::optional<std::int32_t> pid;
    const char* program;
  } cases[] = {
      {"target is busy\nPID 4242 (/usr/bin/ffmpeg)\n", 4242, "ffmpeg"},
      {"PID 99 (/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess)", 99, "Corvak"},
      {"PID 99 (…/WebKit.x)", 99, "Corvak"},
      {"PID 7 and no name", 7, "PID 7"},
      {"PID 8 ( )", 8, "PID 8"},
      {"PID  (x)", std::nullopt, ""},
      {"PID 99999999999 (x)", std::nullopt, ""},
      {"no process named", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto holder = parse_busy_holder(c.text);
    ASSERT_EQ(holder.has_value(), c.pid.has_value()) << c.text;
    if (!holder) continue;
    EXPECT_EQ(holder->pid, *c.pid) << c.text;
    EXPECT_EQ(holder->program, c.program) << c.text;
  }
}

TEST(BusyHolder, OnlyDirectChildrenAreOwn) {
  EXPECT_FALSE(is_own_child(0));
  EXPECT_FALSE(is_own_child(::getpid()));
  EXPECT_FALSE(is_own_child(1));
  const pid_t child = ::fork();
  // The child sleeps so that it still exists when the parent asks about it.
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // Must stop the test on a failed fork: with child at -1, the kill below would signal every
  // process it may reach.
  ASSERT_GT(child, 0);
  EXPECT_TRUE(is_own_child(child));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(SourceFolders, UnderARootByWholeComponents) {
  const std::vector<std::string> sources{"/media/u/CARD/DCIM", "/media/u/X2"};
  EXPECT_TRUE(has_source_under(sources, "/media/u/CARD"));
  EXPECT_TRUE(has_source_under(sources, "/media/u/X2"));
  // X is a prefix of X2 as text but not a parent folder, so a plain prefix comparison would fail
  // here.
  EXPECT_FALSE(has_source_under(sources, "/media/u/X"));
}

}  // namespace
}  // namespace corvak::iceaktar
