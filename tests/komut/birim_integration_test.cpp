// The import screen's volume commands through corvak-driver, over real
// mounts in a test media root: the list of sources (start-up disk, cards,
// disks, unplugged known cards, phones) and ejecting.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/volumes.h"
#include "support/driver_session.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Exercises the driver's volume commands by sending JSON requests to a running session and
// comparing the rows it answers with mounts made under a temporary media root. The fixture's
// environment guards are in place before a test body starts its session, so the driver comes up
// looking at that root. Tests that mount something need root and skip themselves otherwise.
// Listings go through one helper that waits for the answer with the matching id, and rows are then
// looked up by path or by position, since the order of rows is part of what is tested.
class VolumeCommands : public ::testing::Test {
 protected:
  // Waits up to 300 seconds for the answer carrying this id, so each request in a session takes a
  // fresh id. An error answer is recorded as a failure but does not stop the test: the caller gets
  // an empty array and must check the size before indexing.
  json list(testing::DriverSession& session, int id) {
    session.send({{"id", id}, {"cmd", "mounted_volumes"}, {"args", json::object()}});
    const json answer = session.answer(id, 300s);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.value("ok", json::array());
  }
  // Returns a copy, so a row taken from one listing can still be compared after `rows` is
  // overwritten by the next. A path that is not listed gives JSON null, which callers test with
  // is_object().
  static json entry(const json& rows, const std::string& yol) {
    for (const auto& r : rows)
      if (r["yol"] == yol) return r;
    return nullptr;
  }
  // The stream is a temporary, so the file is flushed and closed when the statement ends and has
  // its full size before a scan can see it.
  static void write_bytes(const fs::path& p, std::size_t n) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(n, 'v');
  }

  // Must stay above the environment guards: `media_root_` reads `media_.path()` while it is
  // constructed, and members are built in declaration order and destroyed in reverse.
  testing::TempDir home_, media_;
  testing::ScopedEnv media_root_{"CORVAK_TEST_MEDIA_ROOT", media_.path().string()};
  testing::ScopedEnv no_phones_{"CORVAK_TELEFON_SIMULASYON", std::nullopt};
};

TEST_F(VolumeCommands, NothingMountedListsTheStartUpDiskAlone) {
  testing::DriverSession session(home_.path());
  const json rows = list(session, 1);
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["yol"], home_.path().string());
  EXPECT_EQ(rows[0]["tur"], "disk");
  EXPECT_EQ(rows[0]["acilis"], true);
  EXPECT_EQ(rows[0]["taranmadi"], true);
  EXPECT_EQ(rows[0]["bagli"], true);
  EXPECT_FALSE(rows[0]["ad"].get<std::string>().empty());
  // The members in the order the driver wrote them (parsed lines sort them).
  std::vector<std::string> keys;
  // The raw output is read back because `rows` holds plain nlohmann::json, which has already lost
  // the member order.
  std::istringstream out(testing::read_file(home_.path() / "session-out.jsonl"));
  for (std::string line; std::getline(out, line);) {
    // With exceptions turned off, a line that is not valid JSON becomes a discarded value, which
    // the is_object() test below then passes over.
    const auto parsed = nlohmann::ordered_json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.value("id", 0) == 1)
      for (const auto& [k, v] : parsed["ok"][0].items()) keys.push_back(k);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"yol", "ad", "tur", "kapasite", "bos", "video",
                                            "video_bayt", "klasor", "taranmadi", "bilinen", "bagli",
                                            "uuid", "dosya_sistemi", "acilis"}));
  EXPECT_EQ(session.close(), 0);
}

TEST_F(VolumeCommands, CardsDisksAndAnUnpluggedKnownCard) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting volumes needs root";
  // Declared before the session, so on every way out the session is destroyed before the card's
  // mount.
  testing::ImageMount card("ext4", "-q", media_.path() / "CARD");
  ASSERT_TRUE(card.mounted()) << card.why_not();
  // The three clips add up to 1000 + 2000 + 3000 = 6000 bytes. The sizes differ, so a skipped clip
  // shows in the sum, and the 50 bytes of notes.txt must not appear in it.
  write_bytes(card.path() / "DCIM/100/A.MOV", 1000);
  write_bytes(card.path() / "DCIM/100/B.MP4", 2000);
  write_bytes(card.path() / "DCIM/101/C.MOV", 3000);
  write_bytes(card.path() / "DCIM/100/notes.txt", 50);
  const fs::path disk = media_.path() / "DISK";
  fs::create_directory(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m"), 0);
  fs::create_directories(disk / "Projects");
  fs::create_directories(disk / "Footage");
  // Must not be counted: the disk's row is expected to report 2 folders, Projects and Footage.
  fs::create_directories(disk / ".hidden");

  testing::DriverSession session(home_.path());
  json rows = list(session, 1);
  const json c = entry(rows, card.path().string());
  const json d = entry(rows, disk.string());
  ASSERT_TRUE(c.is_object()) << rows.dump();
  ASSERT_TRUE(d.is_object()) << rows.dump();
  EXPECT_EQ(c["tur"], "kart");
  EXPECT_EQ(c["video"], 3);
  EXPECT_EQ(c["video_bayt"], 6000);
  // A card reports 0 here even though its DCIM holds two folders; the disk below does report its
  // folders.
  EXPECT_EQ(c["klasor"], 0);
  EXPECT_EQ(c["dosya_sistemi"], "ext4");
  EXPECT_EQ(c["bagli"], true);
  EXPECT_TRUE(c["uuid"].is_string());
  EXPECT_GT(c["kapasite"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(d["tur"], "disk");
  EXPECT_EQ(d["video"], 0);
  EXPECT_EQ(d["klasor"], 2);
  EXPECT_EQ(d["dosya_sistemi"], "tmpfs");
  EXPECT_EQ(rows[0]["yol"], card.path().string());  // cards first

  card.pull();
  // Listed while the disk is still mounted, so three rows are expected: the start-up disk, the
  // disk and the pulled card. The size is asserted only after the detach, so a wrong count does
  // not leave the tmpfs mounted.
  rows = list(session, 2);
  ::umount2(disk.c_str(), MNT_DETACH);
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  // The same card came first while it was connected and comes last once it is gone.
  const json gone = rows[2];
  EXPECT_EQ(gone["yol"], card.path().string());
  EXPECT_EQ(gone["bagli"], false);
  EXPECT_EQ(gone["tur"], "kart");
  EXPECT_EQ(gone["kapasite"], 0);
  EXPECT_EQ(gone["video"], 0);
  EXPECT_EQ(gone["dosya_sistemi"], nullptr);
  // The identity outlives the mount: kind and uuid are kept, while capacity and clip count drop to
  // 0 and the file system becomes null.
  EXPECT_EQ(gone["uuid"], c["uuid"]);
  EXPECT_EQ(session.close(), 0);
}

TEST_F(VolumeCommands, StartUpRunsTheVolumeWatcher) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting volumes needs root";
  testing::DriverSession session(home_.path());
  // The rows are ignored; the answer itself is the signal. Mounting only after it makes the disk a
  // change during the session and not part of the state at start.
  list(session, 1);  // the driver is up and its workers started
  const fs::path disk = media_.path() / "DISK";
  fs::create_directory(disk);
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m"), 0);
  const std::string line = "birim takıldı: DISK — okunamayan klipler yeniden sırada";
  bool seen = false;
  // Polls for up to 3000 × 100 ms, about 300 seconds. The comparison binds tighter than the
  // assignment, so `seen` receives the result of the search and the loop ends on the first hit.
  for (int i = 0; i < 3000 && !(seen = session.log().find(line) != std::string::npos); ++i)
    std::this_thread::sleep_for(100ms);
  ::umount2(disk.c_str(), MNT_DETACH);
  EXPECT_TRUE(seen) << session.log();
  EXPECT_EQ(session.log().find("işçi bu sürümde yok, başlatılmadı: corvak-makine-birim"),
            std::string::npos);
  EXPECT_EQ(session.close(), 0);
}

TEST_F(VolumeCommands, EjectRefusesOutsidePathsAndEjectsACard) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting volumes needs root";
  testing::ImageMount card("ext4", "-q", media_.path() / "CARD");
  ASSERT_TRUE(card.mounted()) << card.why_not();
  fs::create_directories(card.path() / "DCIM/100GOPRO");
  testing::DriverSession session(home_.path());
  int id = 0;
  // Two kinds of refusal: the media root itself, which is not a volume in it, and a path outside
  // the root.
  for (const std::string path : {media_.path().string(), std::string("/home/x")}) {
    ++id;
    session.send({{"id", id}, {"cmd", "eject_volume"}, {"args", {{"path", path}}}});
    const json answer = session.answer(id, 300s);
    // An answer without an error yields the empty default, in which the key is not found, so an
    // eject that wrongly succeeds fails here too.
    EXPECT_NE(answer.value("err", "").find("error.backend.volume_not_removable"), std::string::npos)
        << answer.dump();
  }
  // The refusals left the mutation flag clear: the next eject runs.
  session.send({{"id", ++id},
                {"cmd", "eject_volume"},
                {"args", {{"path", (card.path() / "DCIM/100GOPRO").string()}}}});
  const json answer = session.answer(id, 300s);
  // The request named a folder two levels inside the card, and the answer is the name of the
  // mount's own folder: the path was resolved up to its volume.
  EXPECT_EQ(answer.value("ok", json()), "CARD") << answer.dump();
  EXPECT_FALSE(is_mount_point(card.path()));
  EXPECT_EQ(session.close(), 0);
}

TEST_F(VolumeCommands, PhonesFollowTheVolumesWithTheirStateInThePath) {
  json files = json::array();
  for (const char* path :
       {"DCIM/100APPLE/IMG_1.MOV", "DCIM/101APPLE/IMG_2.MOV", "DCIM/100APPLE/IMG_3.MOV"}) {
    // Only the file name is kept, so names must differ across the device's folders or one source
    // would overwrite another.
    const fs::path source = home_.path() / "fix" / fs::path(path).filename();
    write_bytes(source, 100);
    files.push_back(
        {{"path", path}, {"source", source.string()}, {"type", "movie"}, {"duration", 0.5}});
  }
  const json scenario = {{"devices", json::array({{{"key", "a"},
                                                   {"uuid", "APL"},
                                                   {"name", "Saha"},
                                                   {"kind", "iPhone"},
                                                   {"vendor", 1452},
                                                   {"files", files}},
                                                  {{"key", "l"},
                                                   {"uuid", "LCK"},
                                                   {"name", "Kilitli"},
                                                   {"kind", "iPhone"},
                                                   {"vendor", 1452},
                                                   {"access", "passcode"}},
                                                  {{"key", "c"},
                                                   {"uuid", "CAM"},
                                                   {"name", "Kamera"},
                                                   {"kind", "camera"},
                                                   {"vendor", 1200}}})},
                         {"events", json::array()}};
  std::ofstream(home_.path() / "scenario.json") << scenario.dump();
  // Has to be set before the session starts, since a running process would not see the change. It
  // takes over from the fixture's empty setting until the test ends.
  testing::ScopedEnv simulator("CORVAK_TELEFON_SIMULASYON",
                               (home_.path() / "scenario.json").string());
  testing::DriverSession session(home_.path());
  // Sorted by id, not in the scenario's order of APL, LCK, CAM. The suffix carries the state:
  // `#ptp` for the camera, `#kilitli` for the phone with passcode access.
  const std::vector<std::string> wanted{"iphone:APL", "iphone:CAM#ptp", "iphone:LCK#kilitli"};
  json rows;
  // The helper reports the devices a while after it starts.
  for (int id = 1; id < 300; ++id) {
    rows = list(session, id);
    std::vector<std::string> phones;
    for (const auto& r : rows)
      if (r["tur"] == "telefon") phones.push_back(r["yol"]);
    // The whole list must match, so a listing with some devices missing or with another suffix
    // keeps the loop going. If it never matches, `rows` keeps the last listing for the assertions
    // below.
    if (phones == wanted) break;
    std::this_thread::sleep_for(500ms);
  }
  // The start-up disk and three phones.
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  EXPECT_EQ(rows[0]["acilis"], true);  // volumes first, then phones by id
  const json apple = entry(rows, "iphone:APL");
  ASSERT_TRUE(apple.is_object()) << rows.dump();
  EXPECT_EQ(apple["video"], 3);
  EXPECT_EQ(apple["klasor"], 2);
  EXPECT_EQ(apple["video_bayt"], 300);
  EXPECT_EQ(apple["dosya_sistemi"], "apple");
  EXPECT_EQ(entry(rows, "iphone:CAM#ptp")["dosya_sistemi"], "android");
  EXPECT_EQ(entry(rows, "iphone:LCK#kilitli")["bagli"], true);
  EXPECT_EQ(session.close(), 0);
}

}  // namespace
}  // namespace corvak
