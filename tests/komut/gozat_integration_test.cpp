// The import view's source commands and the two watches through
// corvak-driver, on real files: browsing, folder cameras and covers, the
// lost-file tracker's reports, and the incoming-media watch's candidates.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "runtime/error_text.h"
#include "support/driver_session.h"
#include "support/lavfi.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using namespace std::chrono_literals;

// Each test runs a driver session on its own temporary home, sends numbered calls and compares the
// JSON answers; the tracker and incoming-media tests also follow the events the driver emits.
// Answers are unwrapped by two helpers whose checks are non-fatal, so a wrong answer is recorded,
// a null or an empty string is handed on, and the test keeps running. Events are addressed by
// position within their name, so a test must know how many it has already accounted for before it
// waits for the next. Environment variables are set before the session starts, and the tests end a
// session by expecting exit code 0.
json ok(const json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.value("ok", json());
}

// Returns an empty string when there is no "err", after recording the failure with the whole
// answer, so a following comparison with a real message fails as well.
std::string err(const json& answer) {
  EXPECT_TRUE(answer.contains("err")) << answer.dump();
  return answer.value("err", "");
}

// How many events of the name arrived so far.
std::size_t event_count(const DriverSession& s, const std::string& name) {
  // Only a snapshot: the driver may emit more right after, so take it before the action whose
  // event is awaited.
  return s.events(name).size();
}

// Waits, generously, for the event of the name after the first `seen` ones.
std::optional<json> next_event(const DriverSession& s, const std::string& name, std::size_t seen,
                               std::chrono::milliseconds limit = 2min) {
  // `seen` is a zero-based index: 0 returns the first event of the name, 3 the fourth. Nothing is
  // consumed, so an event that arrived before the call is returned at once, and asking twice with
  // the same index gives the same event. The list is looked at before the clock, so it is read at
  // least once whatever the limit.
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto all = s.events(name);
    if (all.size() > seen) return all[seen];
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// The home and both variables are members, so they exist before a test body starts its driver and
// are undone only after the body, with its local sessions, has ended.
class SourceCommands : public ::testing::Test {
 protected:
  SourceCommands() : sql_("CORVAK_DRIVER_SQL", "1"), hooks_("CORVAK_TEST_HOOKS", "1") {}
  TempDir home_;
  ScopedEnv sql_, hooks_;
};

// Kart holds nothing but DCIM with clips a to d, while Uc holds a to c, so the two folders differ
// in both their card names and their number of cameras.
TEST_F(SourceCommands, BrowsingCamerasAndCoversThroughTheDriver) {
  const fs::path media = home_.path() / "media";
  auto clips = testing::make_lavfi_clips(home_.path() / "fix", 4);
  ASSERT_EQ(clips.size(), 4u);
  // Four videos whose cameras differ by their make tag.
  fs::create_directories(media / "Kart/DCIM");
  fs::create_directories(media / "Uc");
  int i = 0;
  for (const char* name : {"a", "b", "c", "d"}) {
    // Stream copy keeps the clip as it is and adds only the tag: "a" becomes "Kamera A". The mp4
    // muxer drops keys it does not know, so use_metadata_tags is needed for `make` to survive.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + clips[i++].string() +
                                "' -c copy -movflags use_metadata_tags -metadata make='Kamera " +
                                std::string(1, static_cast<char>(std::toupper(name[0]))) + "' '" +
                                (media / "Kart/DCIM" / (std::string(name) + ".mp4")).string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Leaving d out gives Uc three videos against four in Kart, which the camera check below
    // depends on.
    if (name[0] != 'd')
      fs::copy_file(media / "Kart/DCIM" / (std::string(name) + ".mp4"),
                    media / "Uc" / (std::string(name) + ".mp4"));
  }
  // A file that is no video, directly in the browsed folder: it must not add a third card, and it
  // serves again as a cover request that yields nothing.
  write_file(media / "notes.txt", "x");

  DriverSession s(home_.path());
  ASSERT_TRUE(s.started());
  const json cards = ok(s.call(1, "browse_path", {{"path", media.string()}}));
  ASSERT_EQ(cards.size(), 2u) << cards.dump();
  // Kart has no videos of its own, so its card carries both folder names, joined by U+203A, and
  // the path of the inner folder. Nothing has been imported yet, so all 4 videos count as new.
  EXPECT_EQ(cards[0]["ad"], "Kart \u203A DCIM");
  EXPECT_EQ(cards[0]["yol"], (media / "Kart/DCIM").string());
  EXPECT_EQ(cards[0]["video"], 4);
  EXPECT_EQ(cards[0]["yeni"], 4);
  EXPECT_EQ(cards[1]["ad"], "Uc");
  EXPECT_TRUE(
      err(s.call(2, "browse_path", {{"path", (media / "gone").string()}})).starts_with("yok: "));

  const json cameras =
      ok(s.call(3, "folder_cameras",
                {{"paths", json::array({(media / "Kart").string(), (media / "Uc").string(),
                                        media.string() + "/none"})}}));
  json by_folder = json::object();
  // The answer is a list of [folder, camera] pairs. Gathering them in an object makes the
  // comparison independent of their order, and shows that the folder "none" is left out instead of
  // being listed with a null.
  for (const auto& pair : cameras) by_folder[pair[0].get<std::string>()] = pair[1];
  // The expected cameras fit the file at index n/2 in name order: 4/2 = 2 is c for Kart, 3/2 = 1
  // is b for Uc.
  EXPECT_EQ(by_folder,
            (json{{(media / "Kart").string(), "Kamera C"}, {(media / "Uc").string(), "Kamera B"}}));
  EXPECT_EQ(ok(s.call(4, "folder_cameras", {{"paths", json::array()}})), json::array());

  // Having no cover is an ordinary null under "ok", both for a text file and for a path that does
  // not exist.
  EXPECT_EQ(ok(s.call(5, "iceaktar_kapak", {{"yol", (media / "notes.txt").string()}})), json());
  EXPECT_EQ(ok(s.call(6, "iceaktar_kapak", {{"yol", (media / "missing.mp4").string()}})), json());
  // A video gets its cover made once; the second call finds it.
  const json cover = ok(s.call(7, "iceaktar_kapak", {{"yol", (media / "Uc/a.mp4").string()}}));
  ASSERT_TRUE(cover.is_string()) << cover.dump();
  EXPECT_TRUE(fs::is_regular_file(cover.get<std::string>()));
  EXPECT_GT(fs::file_size(cover.get<std::string>()), 0u);
  EXPECT_EQ(ok(s.call(8, "iceaktar_kapak", {{"yol", (media / "Uc/a.mp4").string()}})), cover);
  EXPECT_EQ(s.close(), 0);
}

TEST_F(SourceCommands, MountedDisksByNameWithoutLeftoverFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting tmpfs volumes needs root";
  const fs::path media = home_.path() / "medya";
  std::vector<fs::path> points;
  // Mounted out of order, so a sorted answer cannot come from the order of mounting.
  for (const char* name : {"b", "A", "c"}) {
    points.push_back(media / name);
    fs::create_directories(points.back());
    // The 2m size is what makes the capacity checked below exactly 2 * 1024 * 1024 bytes.
    ASSERT_EQ(::mount("tmpfs", points.back().c_str(), "tmpfs", 0, "size=2m"), 0);
  }
  fs::create_directory(media / "A/DCIM");
  fs::create_directory(media / "LEFTOVER");  // a plain folder, not a mount
  // Must be set before the session is started in the block below, and lasts until the test ends.
  ScopedEnv root("CORVAK_TEST_MEDIA_ROOT", media.string());
  json disks;
  {
    DriverSession s(home_.path());
    ASSERT_TRUE(s.started());
    disks = ok(s.call(1, "takili_diskler"));
    EXPECT_EQ(s.close(), 0);
  }
  // Unmounting comes before the size assertion, whose early return would otherwise leave the
  // volumes mounted. MNT_DETACH detaches a volume even while something still uses it.
  for (const auto& p : points) ::umount2(p.c_str(), MNT_DETACH);
  ASSERT_EQ(disks.size(), 3u) << disks.dump();
  std::vector<std::string> names;
  for (const auto& d : disks) names.push_back(d["ad"]);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
  // Comparing the dumps pins the full set of keys and the way numbers are written. Free space
  // cannot be predicted, so `bos` is copied from the answer itself. Volume A counts as a card
  // because it has a DCIM folder; b, checked next, has none.
  EXPECT_EQ(disks[0].dump(), json({{"yol", (media / "A").string()},
                                   {"ad", "A"},
                                   {"kart", true},
                                   {"kapasite", 2 * 1024 * 1024},
                                   {"bos", disks[0]["bos"]}})
                                 .dump());
  EXPECT_FALSE(disks[1]["kart"].get<bool>());
}

TEST_F(SourceCommands, TheTrackerReportsCataloguedFilesThatGoAndComeBack) {
  const fs::path lib = home_.path() / "library";
  // The path "a/b" is a text prefix of "a/bc.mov" without being its folder, so a report about
  // c.mov that matched by bare prefix would wrongly bring in id 2.
  fs::create_directories(lib / "a/b");
  write_file(lib / "a/b/c.mov", "clip");
  write_file(lib / "a/bc.mov", "clip");
  DriverSession s(home_.path());
  ASSERT_TRUE(s.started());
  const std::string insert =
      "INSERT INTO files (id, path, file_name, size, mtime, created_at) VALUES (1, '" +
      (lib / "a/b/c.mov").string() + "', 'c.mov', 4, 1, 0), (2, '" + (lib / "a/bc.mov").string() +
      "', 'bc.mov', 4, 1, 0)";
  // The rows go straight into the database, with no import; size 4 is the length of "clip".
  s.send({{"id", 1}, {"sql", insert}});
  ASSERT_EQ(s.answer(1)["ok"], json()) << s.answer(1).dump();
  // Files catalogued after start are watched once a window loses focus.
  ok(s.call(2, "__pencere_odagi", {{"odak", false}}));

  const json c_missing =
      json::parse(R"([{"id":1,"kayip":true,"cevrimdisi":false,"erisilemiyor":false}])");
  // The watch is set on the tracker's thread: until it is, a deletion goes
  // unseen, so put the file back and try again.
  std::optional<json> first;
  // Up to 40 tries of 10 seconds each. The file is put back only after a try that brought no
  // event, so on success it is still missing, which the next step needs.
  for (int attempt = 0; attempt < 40 && !first; ++attempt) {
    fs::remove(lib / "a/b/c.mov");
    first = next_event(s, "dosya-hali", 0, 10s);
    if (!first) write_file(lib / "a/b/c.mov", "clip");
  }
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, c_missing);

  write_file(lib / "a/b/c.mov", "clip");
  // Index 1, since the first report has already been read; the later waits count on in the same
  // way.
  auto back = next_event(s, "dosya-hali", 1);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back,
            json::parse(R"([{"id":1,"kayip":false,"cevrimdisi":false,"erisilemiyor":false}])"));

  // Gone again, then another change at its folder: one report, not two.
  fs::remove(lib / "a/b/c.mov");
  auto again = next_event(s, "dosya-hali", 2);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, c_missing);
  // This touches the folder while c.mov is still gone. A repeated report would take index 3, where
  // the unreadable one is expected.
  fs::permissions(lib / "a/b", fs::perms::owner_all);
  // A link that points at itself cannot be read: unreadable, not missing.
  fs::remove(lib / "a/bc.mov");
  fs::create_symlink(lib / "a/bc.mov", lib / "a/bc.mov");
  auto unreadable = next_event(s, "dosya-hali", 3);
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_EQ(*unreadable,
            json::parse(R"([{"id":2,"kayip":false,"cevrimdisi":false,"erisilemiyor":true}])"));
  // The four are missing, back, missing again and unreadable.
  EXPECT_EQ(event_count(s, "dosya-hali"), 4u);
  EXPECT_EQ(s.close(), 0);
}

TEST_F(SourceCommands, TheIncomingWatchOffersNewVideosOnce) {
  auto clips = testing::make_lavfi_clips(home_.path() / "fix", 2);
  ASSERT_EQ(clips.size(), 2u);
  const fs::path folder = home_.path() / "Gelen";
  fs::create_directories(folder / "alt");
  // Present before the folder is watched, so it must never show up as a candidate.
  fs::copy_file(clips[0], folder / "old.mp4");
  DriverSession s(home_.path());
  ASSERT_TRUE(s.started());
  EXPECT_EQ(ok(s.call(1, "incoming_media_sources")), json::array());
  const json added = ok(s.call(2, "incoming_media_add", {{"path", folder.string()}}));
  EXPECT_EQ(added["yol"], folder.string());
  // A trailing slash names the same folder: the existing entry comes back, and the single source
  // listed after the restart confirms there is no duplicate.
  EXPECT_EQ(ok(s.call(3, "incoming_media_add", {{"path", folder.string() + "/"}})), added);
  const std::string unreadable = error_key_message("error.backend.folder_unreadable");
  // Neither a folder that contains the watched one nor a folder inside it can be added; both get
  // the same message.
  EXPECT_EQ(err(s.call(4, "incoming_media_add", {{"path", home_.path().string()}})), unreadable);
  EXPECT_EQ(err(s.call(5, "incoming_media_add", {{"path", (folder / "alt").string()}})),
            unreadable);

  // Written aside and renamed in, as a copy lands; names judged by extension.
  for (const char* name : {"new.MOV", "two.Mp4", "skip.part", ".mp4", "plain"}) {
    fs::copy_file(clips[1], home_.path() / "fix" / name);
    fs::rename(home_.path() / "fix" / name, folder / "alt" / name);
  }
  write_file(folder / "empty.mp4", "");
  std::optional<json> count;
  // The files arrive one after another, so counts such as 1 may be reported first. The loop walks
  // through the events until one says 2 and fails if none follows in time.
  for (std::size_t seen = 0; !count || *count != json(2); ++seen) {
    count = next_event(s, "gelen-medya-degisti", seen);
    ASSERT_TRUE(count.has_value());
  }
  const json candidates = ok(s.call(6, "incoming_media_candidates"));
  ASSERT_EQ(candidates.size(), 2u) << candidates.dump();
  std::set<std::string> names;
  for (const auto& c : candidates) {
    names.insert(fs::path(c["yol"].get<std::string>()).filename().string());
    // The source is the folder that was added, not the subfolder the file lies in.
    EXPECT_EQ(c["kaynak"], folder.string());
    EXPECT_EQ(c["boyut"], fs::file_size(clips[1]));
  }
  EXPECT_EQ(names, (std::set<std::string>{"new.MOV", "two.Mp4"}));

  EXPECT_EQ(ok(s.call(7, "incoming_media_probe", {{"path", (folder / "old.mp4").string()}})),
            json());
  const json probe =
      ok(s.call(8, "incoming_media_probe", {{"path", (folder / "alt/new.MOV").string()}}));
  ASSERT_TRUE(probe.is_object()) << probe.dump();
  EXPECT_EQ(probe["yol"], (folder / "alt/new.MOV").string());
  EXPECT_EQ(probe["en"], 64);
  EXPECT_EQ(probe["boy"], 48);

  // Counted before the removal, so the wait skips the earlier reports and expects the count to go
  // from 2 to 1.
  const std::size_t before = event_count(s, "gelen-medya-degisti");
  fs::remove(folder / "alt/two.Mp4");
  auto reduced = next_event(s, "gelen-medya-degisti", before);
  ASSERT_TRUE(reduced.has_value());
  EXPECT_EQ(*reduced, json(1));
  // Acknowledging empties the list although new.MOV is still on disk.
  EXPECT_EQ(ok(s.call(9, "incoming_media_acknowledge",
                      {{"paths", json::array({(folder / "alt/new.MOV").string()})}})),
            json());
  EXPECT_EQ(ok(s.call(10, "incoming_media_candidates")), json::array());
  EXPECT_EQ(s.close(), 0);

  // The ledger outlives the run: the folder is still watched.
  DriverSession again(home_.path());
  ASSERT_TRUE(again.started());
  EXPECT_EQ(ok(again.call(1, "incoming_media_sources")), json::array({added}));
  EXPECT_FALSE(fs::exists(home_.path() / "data/com.nalvoworks.corvak/gelen-medya.json.tmp"));
  EXPECT_EQ(ok(again.call(2, "incoming_media_remove", {{"path", folder.string()}})), json());
  EXPECT_EQ(ok(again.call(3, "incoming_media_sources")), json::array());
  EXPECT_EQ(again.close(), 0);
}

}  // namespace
}  // namespace corvak
