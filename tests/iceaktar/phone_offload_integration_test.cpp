// Phone offloads against the real corvak-telefon and its simulated phones,
// over lavfi clips: verified copies and their hash lists, a second run that
// copies nothing, locks, unplugging, stopping, silence, bad earlier copies
// and the target checks.
#include "iceaktar/phone_offload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "db/sqlite.h"
#include "mhl/mhl.h"
#include "scan/media_probe.h"
#include "support/catalogue_state.h"
#include "support/lavfi.h"
#include "support/mounts.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "transfer/offload.h"

namespace corvak::iceaktar {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::read_file;

const fs::path kSchemas = fs::path(CORVAK_SOURCE_DIR) / "tests" / "fixtures" / "ascmhl";

// True when xmllint exits with 0. A missing xmllint gives the same false as a schema error, so the
// caller asks for the tool before it trusts this answer.
bool validates(const fs::path& schema, const fs::path& file) {
  const std::string command =
      "xmllint --noout --schema '" + schema.string() + "' '" + file.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// Matches on the end of the file name, so ".corvak-parca" also finds ".IMG_0002.MOV.corvak-parca".
// A missing folder or an error on the way ends the walk without throwing, so an empty list can
// also mean that the folder does not exist.
std::vector<fs::path> files_below(const fs::path& folder, const std::string& suffix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().ends_with(suffix)) found.push_back(it->path());
  return found;
}

// The helper has taken up the named file: its hidden part or temporary file is there.
bool under_way(const fs::path& folder, const std::string& ad) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Both tests are needed: ".IMG_0002.MOV.corvak-parca" counts as under way, while the placed
    // "IMG_0002.MOV" has no leading dot and does not.
    if (name.starts_with(".") && name.find(ad) != std::string::npos) return true;
  }
  return false;
}

// Polls every 10 ms and asks the condition before looking at the clock, so a condition that
// already holds passes at once and one met during the last sleep still counts. A timeout is
// returned as false and fails nothing by itself; the caller decides what it means.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::vector<std::string> keys_of(const std::vector<FileFinding>& findings) {
  std::vector<std::string> keys;
  for (const auto& f : findings) keys.push_back(f.key);
  return keys;
}

// A stop switch that another thread or the check hook can set while the run reads it, hence the
// atomic. The control it hands out captures this object by address, so the Stop must outlive the
// run that uses it.
struct Stop {
  std::atomic<bool> requested{false};
  transfer::TransferControl control() {
    return {.stop_requested = [this] { return requested.load(); }, .paused = [] { return false; }};
  }
};

// Each test describes a phone with start_phone, runs offload in its own thread of control and then
// looks at the result, the target folder, the log and the recorded events. The helper, the phone
// state, the limits and the hooks are shared by the whole process, so whatever a test sets there
// has to be undone in TearDown.
class PhoneOffloadTest : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    CatalogueStateTest::SetUp();
    clips_ = testing::make_lavfi_clips(root() / "fix", 3);
    // A fatal failure here leaves SetUp early and keeps the test body from running, so bodies may
    // index clips_ 0 to 2 freely. TearDown still runs.
    ASSERT_EQ(clips_.size(), 3u) << "ffmpeg could not make the clips";
    phone_helper_detail::set_program_for_tests(CORVAK_BINARY_DIR + "/bin/corvak-telefon");
    target_ = root() / "target";
    // The folder the run is expected to create: the phone's name, an underscore and the dated
    // label. SetUp only builds the path; neither it nor target_ is created here, and some tests
    // rely on that.
    folder_ = target_ / ("Saha iPhone_" + transfer::dated_folder_label());
  }
  void TearDown() override {
    // The order matters: stop the helper, see it end, then wait until its devices have left the
    // shared state. start_phone returns as soon as it sees UUID-1 with a catalogue, so a phone
    // left over from this test would satisfy the next one with the wrong files.
    stop_phone_helper();
    EXPECT_TRUE(phone_helper_detail::wait_helper_ended_for_tests(10s));
    phone_helper_detail::forget_last_start_for_tests();
    // Gives the list up to 1000 waits of 10 ms, about ten seconds, to empty.
    for (int i = 0; i < 1000 && device_count() > 0; ++i) std::this_thread::sleep_for(10ms);
    phone_helper_detail::set_program_for_tests("");
    phone_copy_detail::set_limits_for_tests(std::nullopt);
    // Hooks hold references to locals of the test body, which are gone by now, so they must not
    // survive into the next test.
    phone_copy_detail::set_check_hook_for_tests({});
    transfer::offload_detail::set_file_system_type_for_tests({});
    ::unsetenv("CORVAK_TELEFON_SIMULASYON");
  }

  // Takes the lock for this one reading and lets go on return, so the polling loop in TearDown
  // does not keep out the thread that removes the devices. A lock that is not obtained counts as
  // no devices.
  static std::size_t device_count() {
    auto state = phone_state().lock();
    return state ? (**state).devices.size() : 0;
  }

  // One simulated iPhone "Saha iPhone" (id UUID-1) with the given files and
  // timeline; returns once its catalogue has arrived.
  void start_phone(const json& files, const json& events = json::array(), double rate = 1e9,
                   int vendor = 1452) {
    // The defaults describe a phone that sends almost instantly. Tests that need something to
    // happen during a transfer pass a rate derived from a clip's size: size / 4 makes that clip
    // last about four seconds, and the event times are chosen against that.
    const json scenario = {{"devices", json::array({{{"key", "p1"},
                                                     {"uuid", "UUID-1"},
                                                     {"name", "Saha iPhone"},
                                                     {"kind", "iPhone"},
                                                     {"vendor", vendor},
                                                     {"rate", rate},
                                                     {"files", files}}})},
                           {"events", events}};
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // Scenario and environment variable must both be in place before the helper is started,
    // because a child process gets its environment at launch.
    std::ofstream(root() / "scenario.json") << scenario.dump();
    ::setenv("CORVAK_TELEFON_SIMULASYON", (root() / "scenario.json").c_str(), 1);
    start_phone_helper();
    const auto until = std::chrono::steady_clock::now() + 90s;
    for (;;) {
      {
        // The lock lives in this inner block so that it is released before the sleep; held across
        // it, it would keep out whoever fills in the catalogue. A device can be listed before its
        // catalogue is there or while it is locked, so all three conditions are checked.
        auto state = phone_state().lock();
        const auto it = (**state).devices.find("UUID-1");
        if (it != (**state).devices.end() && it->second.katalog && !it->second.kilitli) return;
      }
      // ASSERT needs a function returning void, and it leaves only this helper: the calling test
      // carries on after the failure is recorded.
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the simulated phone never listed";
      std::this_thread::sleep_for(10ms);
    }
  }

  // The duration is what the phone claims, in seconds, and is separate from the clip's real
  // length. The default 0.5 agrees with the clips and comes back as 500 ms; a test that wants a
  // mismatch passes another value.
  json clip_file(int clip, const std::string& name, double duration = 0.5) {
    return {{"path", "DCIM/100APPLE/" + name},
            {"source", clips_[clip].string()},
            {"type", "movie"},
            {"duration", duration},
            {"date", 1700000000}};
  }

  // Blocks until the run is over. The error side means the run was refused as a whole, while
  // trouble with single files is found in the result's failures and warnings. Without a Stop, the
  // local one is used; it is never requested and lives until the call has returned.
  std::expected<PhoneRunResult, std::string> offload(const std::string& root_path = "iphone:UUID-1",
                                                     Stop* stop = nullptr) {
    Stop none;
    return run_phone_offload(app_.get(), *state_, {{root_path, std::nullopt}}, target_.string(),
                             std::nullopt, (stop ? *stop : none).control());
  }

  // Bytes of a clip's size that are no video: the size passes, the check fails.
  json junk_file(const std::string& name) {
    std::ofstream(root() / "junk.MOV", std::ios::binary)
        << std::string(fs::file_size(clips_[1]), 'x');
    // Path, type and duration stay those of a real clip and only the source of the bytes is
    // swapped, so nothing but the content gives the file away.
    json junk = clip_file(1, name);
    junk["source"] = (root() / "junk.MOV").string();
    return junk;
  }

  // Holds the check of `held` until the helper has taken up `next`; tells
  // whether it had.
  void hold_check_until_under_way(const std::string& held, const std::string& next,
                                  std::atomic<bool>& overlapped) {
    // The names are captured by value because the hook outlives this call. overlapped is captured
    // by reference and must live as long as the hook can run; it is atomic because the check may
    // run in another thread than the test.
    phone_copy_detail::set_check_hook_for_tests(
        [this, held, next, &overlapped](const std::string& ad) {
          // If the next file does not appear within the 30 s limit the check goes on anyway, so
          // the test fails on overlapped instead of hanging. It also stays false when the hook is
          // not called for the held file.
          if (ad == held) overlapped = wait_until([&] { return under_way(folder_, next); });
        });
  }

  // (done, basarisiz) of each progress step without bytes.
  std::vector<std::pair<int, int>> item_steps() {
    // The first pair is the step before any file, so a run over n files yields n + 1 pairs. Two
    // files with the first one failing give {0,0}, {1,1}, {2,1}.
    std::vector<std::pair<int, int>> steps;
    for (const auto& [name, payload] : events())
      if (name == "iceaktar-ilerleme" && !payload.contains("bayt_biten"))
        steps.emplace_back(payload["done"], payload["basarisiz"]);
    return steps;
  }

  std::vector<fs::path> clips_;
  // folder_ is worked out from target_ once, in SetUp; a test that points target_ elsewhere does
  // not move folder_ with it.
  fs::path target_, folder_;
};

// The image is listed beside the two videos to show that it is left out of every count. The second
// offload uses the same phone and target, so it has to recognise the copies made by the first.
TEST_F(PhoneOffloadTest, CopiesEveryVideoVerifiedAndFindsThemOnTheNextRun) {
  start_phone(
      json::array({clip_file(0, "IMG_0001.MOV"),
                   clip_file(1, "IMG_0002.MOV"),
                   {{"path", "DCIM/100APPLE/IMG_0003.JPG"}, {"size", 10}, {"type", "image"}}}));
  auto first = offload();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->downloaded, 2u);
  EXPECT_EQ(first->videos, 2u);
  // The streamed message is evaluated only when the expectation fails, so front() is not reached
  // on an empty list. The same pattern is used in the tests below.
  EXPECT_TRUE(first->failures.empty()) << keys_of(first->failures).front();
  EXPECT_TRUE(first->warnings.empty());
  ASSERT_EQ(first->verified.size(), 2u);
  EXPECT_EQ(first->verified[0].source, "iphone:UUID-1/100APPLE/IMG_0001.MOV");
  EXPECT_EQ(first->verified[0].duration_ms, 500);
  EXPECT_EQ(first->folders, (std::vector<std::string>{folder_.string()}));
  EXPECT_EQ(read_file(folder_ / "IMG_0001.MOV"), read_file(clips_[0]));
  EXPECT_EQ(read_file(folder_ / "IMG_0002.MOV"), read_file(clips_[1]));
  // The marker holds the device id and ties the folder to this phone; later tests write it by hand
  // to pose as an earlier run.
  EXPECT_EQ(read_file(folder_ / ".corvak-cihaz"), "UUID-1");
  EXPECT_TRUE(files_below(target_, ".corvak-parca").empty());
  const auto manifests = files_below(folder_ / "ascmhl", ".mhl");
  ASSERT_EQ(manifests.size(), 1u);
  // Schema validation is skipped where xmllint is not installed; the count of hash lists above is
  // checked either way.
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    EXPECT_TRUE(validates(kSchemas / "ASCMHL.xsd", manifests[0]));
    EXPECT_TRUE(
        validates(kSchemas / "ASCMHLDirectory.xsd", folder_ / "ascmhl" / "ascmhl_chain.xml"));
  }
  EXPECT_NE(log_text().find("telefon offload başladı: 2 dosya → "), std::string::npos);
  // The newline is part of the searched text: it rules out a line that goes on with
  // "(durduruldu)", as a stopped run's does.
  EXPECT_NE(log_text().find("telefon offload bitti: 2 indi, 0 zaten vardı, 0 başarısız\n"),
            std::string::npos);

  // Progress: one step per root before, one after each file, byte steps between.
  std::vector<json> steps;
  for (const auto& [name, payload] : events())
    if (name == "iceaktar-ilerleme" && !payload.contains("bayt_biten")) steps.push_back(payload);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0]["done"], 0);
  EXPECT_EQ(steps[2]["done"], 2);
  EXPECT_EQ(steps[2]["total"], 2);
  EXPECT_EQ(steps[2]["kaynak"], "iphone:UUID-1");

  auto second = offload();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->downloaded, 0u);
  EXPECT_EQ(second->already_present, 2u);
  EXPECT_EQ(second->verified.size(), 2u);  // read back against the hash list
  EXPECT_TRUE(second->warnings.empty());
  // Still one list: a run that copied nothing adds no new generation.
  EXPECT_EQ(files_below(folder_ / "ascmhl", ".mhl").size(), 1u);
  EXPECT_NE(log_text().find("telefon offload bitti: 0 indi, 2 zaten vardı, 0 başarısız"),
            std::string::npos);
}

TEST_F(PhoneOffloadTest, CopyThatNoLongerMatchesItsHashListIsAWarning) {
  start_phone(json::array({clip_file(0, "IMG_0001.MOV")}));
  ASSERT_TRUE(offload());
  // Same size, other bytes: the hash list catches it, and it is not copied again.
  std::string bytes = read_file(folder_ / "IMG_0001.MOV");
  // XOR with a non-zero value always changes the byte, and replacing one byte keeps the length. A
  // comparison of name and size alone would therefore still accept the copy.
  bytes[bytes.size() / 2] ^= 0x55;
  std::ofstream(folder_ / "IMG_0001.MOV", std::ios::binary | std::ios::trunc) << bytes;
  auto again = offload();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->downloaded, 0u);
  EXPECT_EQ(again->already_present, 1u);
  EXPECT_TRUE(again->verified.empty());
  EXPECT_EQ(keys_of(again->warnings),
            (std::vector<std::string>{"import.detail.previous_copy_mismatch"}));
}

TEST_F(PhoneOffloadTest, UnvouchedFileAtTheFinalNameIsCheckedAsTheVideo) {
  // A file of the phone's name and size that no marker or hash list vouches
  // for, and that is no video: counted present, not copied over, but reported.
  const std::int64_t size = static_cast<std::int64_t>(fs::file_size(clips_[0]));
  fs::create_directories(folder_);
  std::ofstream(folder_ / "IMG_0001.MOV", std::ios::binary) << std::string(size, 'x');
  // A part file a crash left behind in an earlier folder of the device.
  const fs::path earlier = target_ / "Saha iPhone_2020-01-01";
  fs::create_directories(earlier);
  // With this marker the older folder belongs to the same phone, which is why the run clears the
  // part file there although the new copy of IMG_0002.MOV goes into today's folder.
  std::ofstream(earlier / ".corvak-cihaz") << "UUID-1";
  std::ofstream(earlier / ".IMG_0002.MOV.corvak-parca") << "half";
  start_phone(json::array({clip_file(0, "IMG_0001.MOV"), clip_file(1, "IMG_0002.MOV")}));
  auto run = offload();
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->already_present, 1u);
  EXPECT_EQ(run->downloaded, 1u);
  EXPECT_EQ(keys_of(run->warnings),
            (std::vector<std::string>{"import.detail.previous_copy_failed"}));
  EXPECT_EQ(read_file(folder_ / "IMG_0001.MOV"), std::string(size, 'x'));
  EXPECT_FALSE(fs::exists(earlier / ".IMG_0002.MOV.corvak-parca"));
}

// The phone claims 5 s for a clip of about half a second. The copy stays in place and counts as
// downloaded, but it is kept out of the verified list.
TEST_F(PhoneOffloadTest, DurationOffByMoreThanAQuarterSecondIsAWarning) {
  start_phone(json::array({clip_file(0, "IMG_0001.MOV", 5.0)}));
  auto run = offload();
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->downloaded, 1u);
  EXPECT_TRUE(run->verified.empty());
  ASSERT_EQ(run->warnings.size(), 1u);
  EXPECT_EQ(run->warnings[0].key, "import.detail.duration_mismatch");
  // The expected text is built from a probe of the source clip, so the test does not depend on the
  // exact length ffmpeg produced. A probe of 500 ms, for instance, becomes 500 / 1000 = "0.50".
  const auto probed = scan::probe_media(clips_[0]).duration_ms;
  ASSERT_TRUE(probed);
  char gelen[32];
  std::snprintf(gelen, sizeof gelen, "%.2f", static_cast<double>(*probed) / 1000.0);
  EXPECT_EQ(run->warnings[0].params,
            (std::map<std::string, std::string>{{"gelen", gelen}, {"telefon", "5.00"}}));
  EXPECT_TRUE(fs::exists(folder_ / "IMG_0001.MOV"));
}

TEST_F(PhoneOffloadTest, LockedPhoneIsWaitedForAndTheFileRetried) {
  // The first attempt breaks half way while the phone is locked; the file is
  // put back whole before it is unlocked.
  json broken = clip_file(0, "IMG_0001.MOV");
  // At size / 4 per second the whole file takes about 4 s, so half of it is reached after about 2
  // s of transfer, with the lock set at 1.5. The replacement at 4.0 and 4.1 has no fail_at, and
  // the unlock follows at 4.3, so the retry meets the good file.
  broken["fail_at"] = 0.5;
  const auto size = fs::file_size(clips_[0]);
  start_phone(json::array({broken}),
              json::array({{{"at", 1.5}, {"device", "p1"}, {"do", "lock"}},
                           {{"at", 4.0},
                            {"device", "p1"},
                            {"do", "remove_item"},
                            {"path", "DCIM/100APPLE/IMG_0001.MOV"}},
                           {{"at", 4.1},
                            {"device", "p1"},
                            {"do", "add_item"},
                            {"file", clip_file(0, "IMG_0001.MOV")}},
                           {{"at", 4.3}, {"device", "p1"}, {"do", "unlock"}}}),
              static_cast<double>(size) / 4.0);
  auto run = offload();
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->failures.empty()) << keys_of(run->failures).front();
  EXPECT_EQ(run->downloaded, 1u);
  EXPECT_EQ(read_file(folder_ / "IMG_0001.MOV"), read_file(clips_[0]));
  std::vector<json> locks;
  for (const auto& [name, payload] : events())
    if (name == "telefon-kilit") locks.push_back(payload);
  // Exactly one pair: the phone's name when the wait begins, then null to clear the notice. A
  // repeated notice while waiting would fail this.
  EXPECT_EQ(locks, (std::vector<json>{{{"cihaz", "Saha iPhone"}}, {{"cihaz", nullptr}}}));
  EXPECT_NE(log_text().find("telefon offload: Saha iPhone kilitli, kilidin açılması bekleniyor"),
            std::string::npos);
}

// The phone leaves at 1.5 while the first clip needs about 4 s. The loss is reported through
// gone_device, not as a failure of the file that was cut off, and the outward result carries the
// same name in kopan_birim.
TEST_F(PhoneOffloadTest, UnpluggedPhoneEndsTheRunWithoutAFailedFile) {
  const auto size = fs::file_size(clips_[0]);
  start_phone(json::array({clip_file(0, "IMG_0001.MOV"), clip_file(1, "IMG_0002.MOV")}),
              json::array({{{"at", 1.5}, {"device", "p1"}, {"do", "remove"}}}),
              static_cast<double>(size) / 4.0);
  auto run = offload();
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->gone_device, "Saha iPhone");
  EXPECT_EQ(run->downloaded, 0u);
  EXPECT_TRUE(run->failures.empty()) << keys_of(run->failures).front();
  EXPECT_TRUE(files_below(target_, ".corvak-parca").empty());
  EXPECT_FALSE(fs::exists(folder_ / "IMG_0001.MOV"));
  EXPECT_EQ(phone_offload_result(*run).kopan_birim, "Saha iPhone");
}

TEST_F(PhoneOffloadTest, StopCancelsTheDownloadAndStillWritesTheHashList) {
  const auto size = fs::file_size(clips_[1]);
  json slow = clip_file(1, "IMG_0002.MOV");
  start_phone(json::array({clip_file(0, "IMG_0001.MOV"), slow}), json::array(),
              static_cast<double>(size) / 4.0);
  Stop stop;
  std::thread stopper([&] {
    // Once the second file is under way (the first may still be in its check).
    wait_until([&] { return under_way(folder_, "IMG_0002.MOV"); });
    // The second clip takes about 4 s at this rate, so half a second after its start the stop
    // lands in the middle of the transfer.
    std::this_thread::sleep_for(500ms);
    stop.requested = true;
  });
  auto run = offload("iphone:UUID-1", &stop);
  // The join must come before the ASSERT: an early return with the thread still joinable would end
  // the whole program through std::terminate.
  stopper.join();
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->stopped);
  EXPECT_EQ(run->downloaded, 1u);
  EXPECT_TRUE(run->failures.empty()) << keys_of(run->failures).front();
  EXPECT_FALSE(fs::exists(folder_ / "IMG_0002.MOV"));
  EXPECT_TRUE(files_below(target_, ".corvak-parca").empty());
  EXPECT_EQ(mhl::read_mhl_hashes(folder_ / "ascmhl").size(), 1u);
  EXPECT_NE(
      log_text().find("telefon offload bitti: 1 indi, 0 zaten vardı, 0 başarısız (durduruldu)"),
      std::string::npos);
}

// The check of a received file runs while the phone sends the next one; each
// case holds the first file's check until the second is under way.
TEST_F(PhoneOffloadTest, AFailedCheckIsReportedForItsOwnFileWhileTheNextArrives) {
  start_phone(json::array({junk_file("IMG_0001.MOV"), clip_file(1, "IMG_0002.MOV")}), json::array(),
              static_cast<double>(fs::file_size(clips_[1])) / 2.0);
  std::atomic<bool> overlapped{false};
  hold_check_until_under_way("IMG_0001.MOV", "IMG_0002.MOV", overlapped);
  auto run = offload();
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(overlapped);
  EXPECT_EQ(keys_of(run->failures), (std::vector<std::string>{"import.detail.not_video"}));
  EXPECT_EQ(run->failures[0].path, "IMG_0001.MOV");
  EXPECT_EQ(run->downloaded, 1u);
  EXPECT_FALSE(fs::exists(folder_ / "IMG_0001.MOV"));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing the bytes of both videos into the
  // test output.
  EXPECT_TRUE(read_file(folder_ / "IMG_0002.MOV") == read_file(clips_[1]));
  EXPECT_TRUE(files_below(target_, ".corvak-parca").empty());
  // The failure is counted at the first file's own step.
  EXPECT_EQ(item_steps(), (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 1}}));
}

TEST_F(PhoneOffloadTest, ALaterFailedCheckWaitsForTheEarlierFilesStep) {
  // The second file's check fails while the first one's still runs: the
  // failure counts at the second file's step, after the first.
  start_phone(json::array({clip_file(0, "IMG_0001.MOV"), junk_file("IMG_0002.MOV"),
                           clip_file(2, "IMG_0003.MOV")}),
              json::array(), static_cast<double>(fs::file_size(clips_[1])) / 2.0);
  std::atomic<bool> overlapped{false};
  // The third file being under way shows that the second has been received in full, while the
  // first is still held in its check.
  hold_check_until_under_way("IMG_0001.MOV", "IMG_0003.MOV", overlapped);
  auto run = offload();
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(overlapped);
  EXPECT_EQ(keys_of(run->failures), (std::vector<std::string>{"import.detail.not_video"}));
  EXPECT_EQ(run->failures[0].path, "IMG_0002.MOV");
  EXPECT_EQ(run->downloaded, 2u);
  ASSERT_EQ(run->verified.size(), 2u);
  // The verified list follows the phone's order with the failed file left out.
  EXPECT_EQ(run->verified[0].name, "IMG_0001.MOV");
  EXPECT_EQ(run->verified[1].name, "IMG_0003.MOV");
  EXPECT_TRUE(files_below(target_, ".corvak-parca").empty());
  EXPECT_EQ(item_steps(), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
}

TEST_F(PhoneOffloadTest, AStopDuringChecksPlacesTheReceivedFilesAndCancelsTheNext) {
  const auto size = fs::file_size(clips_[2]);
  start_phone(json::array({clip_file(0, "IMG_0001.MOV"), clip_file(1, "IMG_0002.MOV"),
                           clip_file(2, "IMG_0003.MOV")}),
              json::array(), static_cast<double>(size) / 2.0);
  Stop stop;
  // The hook returns at once for the other files, so only the first check is held and the second
  // can finish behind it. stop is declared before the hook is set because the hook refers to it.
  phone_copy_detail::set_check_hook_for_tests([&](const std::string& ad) {
    if (ad != "IMG_0001.MOV") return;
    // The second file is received and checked, the third on its way.
    EXPECT_TRUE(wait_until([&] { return under_way(folder_, "IMG_0003.MOV"); }));
    stop.requested = true;
  });
  auto run = offload("iphone:UUID-1", &stop);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->stopped);
  EXPECT_EQ(run->downloaded, 2u);
  EXPECT_TRUE(run->failures.empty()) << keys_of(run->failures).front();
  EXPECT_TRUE(read_file(folder_ / "IMG_0001.MOV") == read_file(clips_[0]));
  EXPECT_TRUE(read_file(folder_ / "IMG_0002.MOV") == read_file(clips_[1]));
  EXPECT_FALSE(fs::exists(folder_ / "IMG_0003.MOV"));
  EXPECT_TRUE(files_below(target_, ".corvak-parca").empty());
  // Looks wider than the line above: it also catches a hidden temporary file of the third video
  // that does not end in ".corvak-parca".
  EXPECT_FALSE(under_way(folder_, "IMG_0003.MOV"));
  EXPECT_EQ(mhl::read_mhl_hashes(folder_ / "ascmhl").size(), 2u);
  EXPECT_NE(
      log_text().find("telefon offload bitti: 2 indi, 0 zaten vardı, 0 başarısız (durduruldu)"),
      std::string::npos);
}

TEST_F(PhoneOffloadTest, AFileReceivedBeforeThePhoneIsUnpluggedIsStillPlaced) {
  const auto size = fs::file_size(clips_[1]);
  // At this rate the second clip takes about 3 s. If the first is of similar size, it is in after
  // about 3 s and the second would end near 6, so the removal at 4.5 falls inside the second
  // transfer.
  start_phone(json::array({clip_file(0, "IMG_0001.MOV"), clip_file(1, "IMG_0002.MOV")}),
              json::array({{{"at", 4.5}, {"device", "p1"}, {"do", "remove"}}}),
              static_cast<double>(size) / 3.0);
  phone_copy_detail::set_check_hook_for_tests([&](const std::string& ad) {
    if (ad != "IMG_0001.MOV") return;
    // Checked while the phone goes, with the second file on its way.
    EXPECT_TRUE(wait_until([] { return !device_connected("UUID-1"); }));
  });
  auto run = offload();
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->gone_device, "Saha iPhone");
  EXPECT_EQ(run->downloaded, 1u);
  EXPECT_TRUE(run->failures.empty()) << keys_of(run->failures).front();
  EXPECT_TRUE(read_file(folder_ / "IMG_0001.MOV") == read_file(clips_[0]));
  EXPECT_FALSE(fs::exists(folder_ / "IMG_0002.MOV"));
  EXPECT_TRUE(files_below(target_, ".corvak-parca").empty());
  EXPECT_EQ(mhl::read_mhl_hashes(folder_ / "ascmhl").size(), 1u);
}

TEST_F(PhoneOffloadTest, ACheckFailingOnALockedPhoneTakesThePhoneBackFromTheNextFile) {
  // The first file's check fails while the phone is locked, with the second
  // file on its way: the second gives way, the first is fetched again after
  // the unlock, then the second comes afresh.
  const auto size = fs::file_size(clips_[0]);
  start_phone(json::array({clip_file(0, "IMG_0001.MOV"), clip_file(1, "IMG_0002.MOV")}),
              // Unlocked late enough that a slow probe still ends on a locked phone.
              json::array({{{"at", 1.5}, {"device", "p1"}, {"do", "lock"}},
                           {{"at", 10.0}, {"device", "p1"}, {"do", "unlock"}}}),
              static_cast<double>(size));
  std::atomic<int> first_checks{0};
  phone_copy_detail::set_check_hook_for_tests([&](const std::string& ad) {
    // The name is tested first, so the counter moves only for IMG_0001.MOV. Its first check sees 0
    // and goes on to spoil the file; the check after the refetch sees 1 and returns, leaving the
    // counter at the 2 expected below.
    if (ad != "IMG_0001.MOV" || first_checks++ > 0) return;
    EXPECT_TRUE(wait_until([&] { return device_locked("UUID-1"); }));
    EXPECT_TRUE(wait_until([&] { return under_way(folder_, "IMG_0002.MOV"); }));
    const fs::path part = folder_ / ".IMG_0001.MOV.corvak-parca";
    // The junk has the length of the part file, so the size still agrees and it is the content
    // check that fails, after the lock has set in and the second file has begun.
    const std::string junk(fs::file_size(part), 'x');
    std::ofstream(part, std::ios::binary | std::ios::trunc) << junk;
  });
  auto run = offload();
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(first_checks, 2);
  EXPECT_TRUE(run->failures.empty()) << keys_of(run->failures).front();
  EXPECT_EQ(run->downloaded, 2u);
  EXPECT_TRUE(read_file(folder_ / "IMG_0001.MOV") == read_file(clips_[0]));
  EXPECT_TRUE(read_file(folder_ / "IMG_0002.MOV") == read_file(clips_[1]));
  EXPECT_TRUE(files_below(target_, ".corvak-parca").empty());
  EXPECT_FALSE(under_way(folder_, "IMG_0002.MOV"));  // nor the given-up transfer's file
  std::vector<json> locks;
  for (const auto& [name, payload] : events())
    if (name == "telefon-kilit") locks.push_back(payload);
  EXPECT_EQ(locks, (std::vector<json>{{{"cihaz", "Saha iPhone"}}, {{"cihaz", nullptr}}}));
  EXPECT_EQ(mhl::read_mhl_hashes(folder_ / "ascmhl").size(), 2u);
}

// At 0.001 bytes per second a single byte would take about 1000 s, far beyond the shortened limits
// of 1.5 s, so the run gives up quickly.
TEST_F(PhoneOffloadTest, SilentPhoneIsGivenUp) {
  phone_copy_detail::set_limits_for_tests(
      PhoneCopyLimits{.silent_without_bytes = 1500ms, .silent_after_bytes = 1500ms});
  start_phone(json::array({clip_file(0, "IMG_0001.MOV")}), json::array(), 0.001);
  auto run = offload();
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(keys_of(run->failures), (std::vector<std::string>{"import.detail.phone_silent"}));
  // This path begins with the phone's name, unlike the not_video failures above, which carry the
  // file name alone.
  EXPECT_EQ(run->failures[0].path, "Saha iPhone/IMG_0001.MOV");
  EXPECT_TRUE(files_below(target_, ".corvak-parca").empty());
}

TEST_F(PhoneOffloadTest, InexactSizeCountsFourGibAndIsRefusedByAFatTarget) {
  // A camera (not an Apple device) that can only report the 32-bit ceiling.
  start_phone(json::array({{{"path", "DCIM/100CANON/MVI_0001.MP4"},
                            {"size", 4294967295ll},
                            {"type", "movie"},
                            {"duration", 10.0}}}),
              json::array(), 1e9, 0x04A9);
  {
    // The block ends the lock before the run starts. The check inside it makes sure that the
    // reported size really is marked as inexact, without which the refusal below would prove
    // something else.
    auto state = phone_state().lock();
    ASSERT_FALSE((**state).devices.at("UUID-1").katalog->front().boyut_kesin);
  }
  // Linux names the FAT family "vfat"; the check must know it by that name too.
  transfer::offload_detail::set_file_system_type_for_tests(
      [](const fs::path&) { return std::optional<std::string>("vfat"); });
  // Room enough that space is not what refuses it (tmpfs takes memory only as it fills).
  testing::TmpfsMount roomy("64G");
  // Where the mount is not possible, target_ stays in the temporary folder. On success the mount
  // lasts until the end of the test, so the run and the final check both see it.
  if (roomy.mounted()) target_ = roomy / "target";
  auto run = offload();
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().find("engel.dort_gb_siniri"), std::string::npos) << run.error();
  // The refusal comes before anything is created in the target's place.
  EXPECT_FALSE(fs::exists(target_));
}

// Calls the check directly, without a phone. With an inexact size the length cannot reveal a cut
// file, so the missing last third has to be noticed from the content.
TEST_F(PhoneOffloadTest, TruncatedLargeFileFailsTheTailTest) {
  std::string bytes = read_file(clips_[2]);
  std::ofstream(root() / "cut.mp4", std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
  const PhoneFile inexact{"DCIM", "cut.mp4", 4294967295, 0, 0.5, false};
  const PhoneFile exact{"DCIM", "cut.mp4", 1, 0, 0, true};
  EXPECT_EQ(verify_received_video(root() / "cut.mp4", inexact).finding->key,
            "import.detail.incomplete_large");
  // The whole clip passes although it is far smaller than 4294967295 bytes, which shows that an
  // inexact size is not compared.
  EXPECT_EQ(verify_received_video(clips_[2], inexact).verdict, Verdict::Passed);
  // The path given here is the folder itself, not a file in it; it comes back as a finding of the
  // ordinary kind.
  EXPECT_EQ(verify_received_video(root() / "fix", exact).finding->key, "import.detail.not_video");
}

// No phone is started, yet the error names the disabled feature, so that check answers before the
// absence of the phone does.
TEST_F(PhoneOffloadTest, SwitchedOffLinkFeatureRefusesTheRun) {
  must(db().execute("INSERT INTO settings (key, value) VALUES ('plugin.link.enabled', '0')"));
  auto run = offload();
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().find("error.plugin.disabled"), std::string::npos);
}

}  // namespace
}  // namespace corvak::iceaktar
