// The phone helper client against small scripted helpers (exact output lines,
// starts counted) and against the real corvak-telefon with its simulator.
#include "iceaktar/phone_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

namespace corvak::iceaktar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;

// The helper's state is shared by the whole process, so each test begins and ends with reset().
class PhoneHelperTest : public testing::HomeTest {
 protected:
  void SetUp() override { reset(); }
  // The helper is stopped and waited for before the program and clock it was started with are
  // replaced.
  void TearDown() override {
    reset();
    phone_helper_detail::set_program_for_tests("");
    phone_helper_detail::set_clock_for_tests(nullptr);
  }
  // A failed ASSERT here leaves only reset() itself; called from SetUp, it still keeps the test
  // body from running.
  static void reset() {
    stop_phone_helper();
    ASSERT_TRUE(phone_helper_detail::wait_helper_ended_for_tests(10s));
    // Without this, a start made by one test would hold back the first start of the next for
    // thirty seconds.
    phone_helper_detail::forget_last_start_for_tests();
    // The ended reader empties the devices; wait for it so tests do not overlap.
    ASSERT_TRUE(eventually([] { return device_count() == 0; }));
    // Thumbnails outlive the helper, unlike the devices, so they are cleared by hand.
    if (auto state = phone_state().lock()) (**state).thumbnails.clear();
  }

  // The stream is a temporary that closes at the end of its statement, so the script is completely
  // written before anything runs it.
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path path = root() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // Tries the test at least once and looks at the deadline only after a failed try, so a slow test
  // can overrun the limit by one try.
  template <typename Test>
  static bool eventually(Test test, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!test()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Also 0 when the lock gives no state.
  static std::size_t device_count() {
    auto state = phone_state().lock();
    return state ? (**state).devices.size() : 0;
  }
};

TEST_F(PhoneHelperTest, OutputLinesBecomeStateAndEvents) {
  const fs::path go = root() / "go";
  const std::string lines = R"({"olay":"hazir"}
{"olay":"not","m":"oturum: açıldı"}
{"olay":"cihaz","id":"D1","ad":"Saha","tur":"iPhone","apple":true,"kilitli":false,"katalog":false}
{"olay":"katalog","id":"D1","dosyalar":[{"klasor":"100APPLE","ad":"A.MOV","boyut":5,"tarih":1,"sure":1.5,"boyut_kesin":true},{"klasor":"","ad":"B.MOV","boyut":6},{"klasor":"F","ad":"","boyut":1},{"klasor":"F","ad":".x","boyut":1},{"klasor":"F","ad":"a/b","boyut":1},{"klasor":".x","ad":"C.MOV","boyut":1},"junk"]}
{"olay":"katalog","id":"NEW","dosyalar":[]}
{"olay":"kare","id":"D1","klasor":"100APPLE","ad":"A.MOV","yol":"/tmp/a.jpg"}
{"olay":"kare","id":"D1","klasor":"","ad":"B.MOV","yol":null}
not json at all
{"olay":"ilerleme","is":3}
{"olay":"indi","is":3,"yol":"/x/y","boyut":-1}
{"olay":"hata","is":4,"mesaj":"kesildi"}
)";
  // The quoted 'EOF' keeps the shell from expanding anything in the lines. The script then lives
  // on until the go file exists, because the devices are emptied once the helper ends.
  phone_helper_detail::set_program_for_tests(
      script("lines.sh", "cat <<'EOF'\n" + lines + "EOF\nwhile [ ! -e '" + go.string() +
                             "' ]; do sleep 0.02; done\n")
          .string());
  start_phone_helper();

  std::vector<PhoneEvent> events;
  // Only the ilerleme, indi and hata lines make events. The hata line is the last one printed, so
  // its event also marks the point where the state checks below can begin.
  ASSERT_TRUE(eventually([&] {
    if (auto event = next_phone_event(50ms); event && *event) events.push_back(**event);
    return events.size() == 3;
  }));
  const auto* progress = std::get_if<PhoneProgress>(&events[0]);
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->is, 3u);
  // The progress line names no byte count, which reads as 0.
  EXPECT_EQ(progress->bayt, 0u);
  const auto* received = std::get_if<PhoneReceived>(&events[1]);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->yol, "/x/y");
  EXPECT_EQ(received->boyut, -1);
  const auto* failed = std::get_if<PhoneFailed>(&events[2]);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->is, 4u);
  EXPECT_EQ(failed->mesaj, "kesildi");

  {
    auto state = phone_state().lock();
    ASSERT_TRUE(state);
    ASSERT_EQ((**state).devices.size(), 2u);
    const PhoneDevice& d1 = (**state).devices.at("D1");
    EXPECT_EQ(d1.ad, "Saha");
    EXPECT_TRUE(d1.apple);
    ASSERT_TRUE(d1.katalog);
    // Two of the seven entries stay. An empty name, a name starting with a dot, a name with a
    // slash, a folder starting with a dot and an entry that is no object are dropped. B.MOV shows
    // the defaults: date and duration 0, size exact.
    EXPECT_EQ(*d1.katalog, (std::vector<PhoneFile>{{"100APPLE", "A.MOV", 5, 1, 1.5, true},
                                                   {"", "B.MOV", 6, 0, 0, true}}));
    // No cihaz line ever named this device: its catalogue line alone created it, with empty
    // defaults.
    const PhoneDevice& fresh = (**state).devices.at("NEW");
    EXPECT_EQ(fresh.ad, "");
    EXPECT_FALSE(fresh.kilitli);
    EXPECT_FALSE(fresh.apple);
    EXPECT_TRUE(fresh.katalog && fresh.katalog->empty());
    // The key is id/folder/name, so the empty folder of B.MOV leaves two slashes. Its null path is
    // kept as an entry without a value; at() would throw if the entry were absent.
    EXPECT_EQ((**state).thumbnails.at("D1/100APPLE/A.MOV"),
              std::optional<std::string>("/tmp/a.jpg"));
    EXPECT_EQ((**state).thumbnails.at("D1//B.MOV"), std::nullopt);
  }
  EXPECT_NE(log_text().find(R"(telefon yardımcısı: {"olay":"not","m":"oturum: açıldı"})"),
            std::string::npos);
  // The second device has an empty name, hence the two spaces after the semicolon. The count is of
  // the files kept, 2, not of the seven listed.
  EXPECT_NE(log_text().find("telefon: [Saha kilitli=false video=2;  kilitli=false video=0]"),
            std::string::npos);
  // The same summary is logged once, however many lines repeat it.
  EXPECT_EQ(count_of(log_text(), "telefon: [Saha kilitli=false video=-1]"), 1u);

  // Lets the script end, which empties the devices and turns waiting for an event into the closed
  // error.
  std::ofstream(go) << "";
  ASSERT_TRUE(eventually([] { return device_count() == 0; }));
  ASSERT_TRUE(eventually([] {
    auto event = next_phone_event(50ms);
    return !event && event.error() == kPhoneHelperClosed;
  }));
  auto state = phone_state().lock();
  ASSERT_TRUE(state);
  EXPECT_EQ((**state).thumbnails.size(), 2u);
}

TEST_F(PhoneHelperTest, RestartsAtMostEveryThirtySeconds) {
  auto clock = std::make_shared<ManualClock>();
  phone_helper_detail::set_clock_for_tests(clock);
  const fs::path starts = root() / "starts";
  // The script exits at once and leaves one x per start, so counting x counts starts.
  phone_helper_detail::set_program_for_tests(
      script("dies.sh", "echo x >> '" + starts.string() + "'\n").string());
  const auto start_count = [&] { return count_of(read_file(starts), "x"); };

  start_phone_helper();
  ASSERT_TRUE(eventually([&] { return start_count() == 1; }));
  // The helper must have ended, or the next call would be ignored because it is running and not
  // because of the time.
  ASSERT_TRUE(phone_helper_detail::wait_helper_ended_for_tests(5s));
  start_phone_helper();  // dead, but within 30 s of the last attempt
  clock->advance(29s);
  start_phone_helper();
  // A start that must not happen cannot be polled for, so a wrong one gets real time to leave its
  // x.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(start_count(), 1u);
  // Now exactly 30 s after the first attempt: the limit itself already allows a start.
  clock->advance(1s);
  start_phone_helper();
  EXPECT_TRUE(eventually([&] { return start_count() == 2; }));

  // A failed start counts as an attempt too.
  ASSERT_TRUE(phone_helper_detail::wait_helper_ended_for_tests(5s));
  clock->advance(31s);
  phone_helper_detail::set_program_for_tests((root() / "missing").string());
  start_phone_helper();
  phone_helper_detail::set_program_for_tests(
      script("dies2.sh", "echo x >> '" + starts.string() + "'\n").string());
  // 41 s after the last start that worked but only 10 s after the failed one, so only the failed
  // attempt can hold this start back.
  clock->advance(10s);
  start_phone_helper();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(start_count(), 2u);
}

TEST_F(PhoneHelperTest, RunningHelperIsLeftAloneAndEndsWithItsInput) {
  auto clock = std::make_shared<ManualClock>();
  phone_helper_detail::set_clock_for_tests(clock);
  const fs::path starts = root() / "starts";
  const fs::path got = root() / "got";
  // cat runs until its input closes, so this helper ends only when stop_phone_helper() lets go of
  // it, and got holds all it was sent.
  phone_helper_detail::set_program_for_tests(
      script("waits.sh", "echo x >> '" + starts.string() + "'\ncat > '" + got.string() + "'\n")
          .string());
  start_phone_helper();
  // An hour is far past the thirty seconds, so only the running helper can prevent a second start.
  clock->advance(3600s);
  start_phone_helper();
  ASSERT_TRUE(send_phone_command({{"komut", "iptal"}, {"is", 7}}));
  stop_phone_helper();
  ASSERT_TRUE(phone_helper_detail::wait_helper_ended_for_tests(5s));
  EXPECT_EQ(count_of(read_file(starts), "x"), 1u);
  // One line per command, its keys in alphabetical order because nlohmann::json sorts them. The
  // command sent just before the stop still arrived.
  EXPECT_EQ(read_file(got), "{\"is\":7,\"komut\":\"iptal\"}\n");
  EXPECT_EQ(send_phone_command({{"komut", "cik"}}).error(), kPhoneHelperNotRunning);
}

TEST_F(PhoneHelperTest, RealToolReportsTheSimulatedPhone) {
  testing::TempDir scenario_dir;
  const fs::path scenario = scenario_dir.path() / "s.json";
  std::ofstream(scenario) << R"({"devices":[{"key":"p1","uuid":"UUID-1","name":"Saha iPhone",
    "kind":"iPhone","vendor":1452,"files":[
      {"path":"DCIM/100APPLE/IMG_0001.MOV","size":1000,"type":"movie","duration":2.5,"date":1700000000},
      {"path":"DCIM/100APPLE/IMG_0002.JPG","size":10,"type":"image"}]}],
    "events":[{"at":1.5,"device":"p1","do":"remove"}]})";
  // Set before the start, since the helper takes its environment from this process.
  testing::ScopedEnv simulator("CORVAK_TELEFON_SIMULASYON", scenario.string());
  phone_helper_detail::set_program_for_tests(CORVAK_BINARY_DIR + "/bin/corvak-telefon");
  start_phone_helper();
  // Waits for the catalogue too, since a device can be listed before it has one.
  ASSERT_TRUE(eventually([] {
    auto state = phone_state().lock();
    if (!state) return false;
    const auto it = (**state).devices.find("UUID-1");
    return it != (**state).devices.end() && it->second.katalog;
  }));
  {
    auto state = phone_state().lock();
    const PhoneDevice& device = (**state).devices.at("UUID-1");
    EXPECT_EQ(device.ad, "Saha iPhone");
    EXPECT_TRUE(device.apple);
    // The image is left out, and the folder comes without its leading DCIM.
    EXPECT_EQ(*device.katalog,
              (std::vector<PhoneFile>{{"100APPLE", "IMG_0001.MOV", 1000, 1700000000, 2.5, true}}));
  }
  // The scenario's remove event takes the device away; the test has not stopped the helper.
  EXPECT_TRUE(eventually([] { return device_count() == 0; }));
}

}  // namespace
}  // namespace corvak::iceaktar
