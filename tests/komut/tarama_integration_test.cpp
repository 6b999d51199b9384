// The scanning commands through corvak-driver, over a catalogue that a real
// folder scan of lavfi-made clips of three cameras has filled.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/catalogue_open.h"
#include "runtime/guarded.h"
#include "scan/duplicate_hashes.h"
#include "scan/folder_scan.h"
#include "support/driver_run.h"
#include "support/scanned_catalogue.h"
#include "support/shared_fixture.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Pads to the clip names' width: 7 becomes "07" and 10 stays "10".
std::string two_digits(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

// Makes a one-second test picture clip. The output path goes in single quotes and so must not
// contain one, while args stay unquoted because they carry several options.
void ffmpeg(const std::string& args, const fs::path& out) {
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
      "-c:v mpeg4 " +
      args + " '" + out.string() + "'";
  // A failed assertion leaves only this function, not its caller. The copy_file calls that follow
  // would then throw on the missing clip.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Ten clips per camera: a Sony with its sidecars, a GoPro by its folder,
// a Canon by its container tag, scanned into the catalogue of `made`/home.
void make_scanned_card(const fs::path& made) {
  const fs::path card = made / "card";
  fs::create_directories(card / "PRIVATE/M4ROOT/CLIP");
  fs::create_directories(card / "DCIM/100GOPRO");
  fs::create_directories(card / "DCIM/100CANON");
  // Only two clips are encoded; all thirty files on the card are copies of them, which keeps the
  // fixture quick to build.
  ffmpeg("", made / "plain.mp4");
  // Without use_metadata_tags the muxer drops keys it does not know, and the camera model would
  // never reach the file.
  ffmpeg("-movflags use_metadata_tags -metadata com.apple.quicktime.model='Canon EOS R5'",
         made / "canon.mov");
  for (int i = 0; i < 10; ++i) {
    const std::string n = two_digits(i);
    fs::copy_file(made / "plain.mp4", card / ("PRIVATE/M4ROOT/CLIP/C00" + n + ".MP4"));
    // The sidecar shares its clip's stem with M01 added: C0003.MP4 goes with C0003M01.XML. The
    // model is written only here, as the clip itself carries no camera tag.
    write_file(card / ("PRIVATE/M4ROOT/CLIP/C00" + n + "M01.XML"),
               R"(<Device modelName="ILCE-7M4"/>)");
    fs::copy_file(made / "plain.mp4", card / ("DCIM/100GOPRO/GX0100" + n + ".MP4"));
    fs::copy_file(made / "canon.mov", card / ("DCIM/100CANON/MVI_00" + n + ".MOV"));
  }
  // A second row of the same display name but other letter case, and two clips sharing content.
  testing::scan_into_home_catalogue(
      made / "home", card, 30,
      "INSERT INTO cameras (raw_key, display_name, source) VALUES ('gopro-2', 'gopro', 'auto');"
      "UPDATE files SET camera_raw = 'gopro-2' WHERE file_name = 'GX010000.MP4';"
      "UPDATE files SET content_id = 'abc' WHERE file_name IN ('C0000.MP4', 'C0001.MP4');");
}

// Runs the driver as its own process over a private home. A test may change its copied catalogue
// freely, and changes made in one run are there in the next run of the same test.
class TaramaCommands : public ::testing::Test {
 protected:
  fs::path data() const { return home_.path() / "data" / "com.nalvoworks.corvak"; }
  // Shared by every test and never written: the catalogue names its files there.
  fs::path card() const { return made_ / "card"; }

  // The scanned card is made once for all the tests; each starts from its
  // own copy of the scanned catalogue.
  void SetUp() override {
    made_ = testing::shared_fixture("tarama-three-cameras", make_scanned_card);
    ASSERT_FALSE(made_.empty());
    fs::copy(made_ / "home" / "data", home_.path() / "data", fs::copy_options::recursive);
  }

  // Sends all requests to one driver run and returns every line it printed. The exit status must
  // be 0 even when single requests are answered with an error.
  std::vector<json> run(const std::vector<json>& requests) {
    auto driven = corvak::testing::run_driver(home_.path(), requests);
    EXPECT_EQ(driven.status, 0);
    return driven.lines;
  }

  // Finds the first line with this id and passes over lines that have none. Without a match the
  // result is JSON null.
  static json answer(const std::vector<json>& lines, int id) {
    for (const auto& l : lines)
      if (l.contains("id") && l["id"] == id) return l;
    return nullptr;
  }

  TempDir home_;
  fs::path made_;
};

// Carries the full set of keys for list_videos; only the direction varies, so that a test can also
// send it in another letter case.
json video_args(const std::string& dir) {
  return {{"sort", "file_name"}, {"dir", dir},      {"query", ""},    {"filter", "all"},
          {"tag", ""},           {"collection", 0}, {"scope", "all"}, {"anchor", 0}};
}

TEST_F(TaramaCommands, CamerasSourcesVideosAndCounts) {
  auto lines = run({
      {{"id", 1}, {"cmd", "list_cameras"}},
      {{"id", 2}, {"cmd", "scope_counts"}},
      {{"id", 3}, {"cmd", "list_sources"}},
      {{"id", 4}, {"cmd", "volume_status"}},
      {{"id", 5}, {"cmd", "list_videos"}, {"args", video_args("Asc")}},
      {{"id", 6}, {"cmd", "list_videos"}, {"args", {{"dir", "asc"}}}},
      {{"id", 7}, {"cmd", "unknown_sources"}},
  });
  // The catalogue holds a fourth camera row, 'gopro' beside 'GoPro', with one clip moved to it.
  // The list joins names that differ only in letter case, so three entries come back and GoPro
  // still counts 9 + 1 = 10.
  const json cameras = answer(lines, 1)["ok"];
  ASSERT_EQ(cameras.size(), 3u) << cameras.dump();
  std::set<std::string> names;
  for (const auto& c : cameras) {
    names.insert(c["name"].get<std::string>());
    EXPECT_EQ(c["count"], 10) << c.dump();
  }
  // The names are display names, not what the files say: ILCE-7M4 is listed as Sony A7 IV and
  // Canon EOS R5 as Canon R5.
  EXPECT_EQ(names, (std::set<std::string>{"Sony A7 IV", "GoPro", "Canon R5"}));
  // Both clips of the pair sharing 'abc' count as duplicates. They already have an identity, which
  // leaves 30 - 2 = 28 pending.
  EXPECT_EQ(answer(lines, 2)["ok"], (json{{"dupes", 2}, {"pending", 28}}));
  const json sources = answer(lines, 3)["ok"];
  // One scanned folder makes one source, however many cameras its clips come from.
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0]["path"], card().string());
  EXPECT_EQ(sources[0]["total_count"], 30);
  EXPECT_EQ(answer(lines, 4)["ok"][0]["online"], true);
  // This request spelled the direction "Asc" with a capital and must still be sorted upwards:
  // names in C, then GX, then MVI.
  const json videos = answer(lines, 5)["ok"];
  ASSERT_EQ(videos.size(), 30u);
  EXPECT_EQ(videos.front()["file_name"], "C0000.MP4");
  EXPECT_EQ(videos.back()["file_name"], "MVI_0009.MOV");
  // Request 6 gave only dir, and the error names the missing key instead of falling back to a
  // default sort.
  EXPECT_NE(answer(lines, 6)["err"].get<std::string>().find(
                "command list_videos missing required key sort"),
            std::string::npos);
  EXPECT_EQ(answer(lines, 7)["ok"], json::array());
}

// A first start: nothing scanned yet, and every answer says so plainly.
TEST(TaramaCommandsOnANewCatalogue, CountAndListNothing) {
  testing::DriverHome home;
  const std::pair<json, json> cases[] = {
      {{{"cmd", "scope_counts"}}, {{"dupes", 0}, {"pending", 0}}},
      {{{"cmd", "list_cameras"}}, json::array()},
      {{{"cmd", "list_sources"}}, json::array()},
      {{{"cmd", "list_videos"}, {"args", video_args("asc")}}, json::array()},
  };
  std::vector<json> requests;
  for (const auto& [request, expected] : cases) {
    // The id is the size after the push, so the first request gets 1, and the answer for index i
    // is looked up as i + 1.
    requests.push_back(request);
    requests.back()["id"] = requests.size();
  }
  const auto run = home.run(requests);
  ASSERT_EQ(run.status, 0);
  for (std::size_t i = 0; i < requests.size(); ++i)
    EXPECT_EQ(run.answer(static_cast<int>(i + 1)), (json{{"id", i + 1}, {"ok", cases[i].second}}))
        << requests[i]["cmd"];
}

// Prepares the catalogue directly, then asks the driver for the count. The inner block closes the
// connection before the driver opens the same file.
TEST_F(TaramaCommands, PendingLeavesOutCoversAlreadyTriedInVain) {
  {
    testing::ScopedEnv data_home("XDG_DATA_HOME", (home_.path() / "data").string());
    testing::ScopedEnv state_home("XDG_STATE_HOME", (home_.path() / "state").string());
    auto opened = db::open_catalogue(data() / "corvak.db");
    ASSERT_TRUE(opened);
    ASSERT_TRUE(scan::content_id_candidates(*opened));
    // Both have an identity; one cover is new, the other failed to decode before.
    // Covers that exist: the start-up clears stored picture paths that lead nowhere.
    const std::filesystem::path covers = home_.path() / "t";
    // The try is recorded with the very path the clip has now, so for C0001.MP4 the failed cover
    // and the current cover are the same. C0000.MP4 gets a cover with no try against it.
    ASSERT_TRUE(opened->exec(
        "UPDATE files SET thumb_path = '" + covers.string() +
        "/' || file_name WHERE content_id = 'abc';"
        "INSERT INTO olcum_denemesi (file_id, gorsel) SELECT id, thumb_path FROM files "
        "WHERE file_name = 'C0001.MP4';"));
    std::filesystem::create_directories(covers);
    auto stored = opened->prepare("SELECT thumb_path FROM files WHERE thumb_path IS NOT NULL");
    // The loop below ends at the last row and also on a failed step, since value_or turns an error
    // into false.
    ASSERT_TRUE(stored);
    while (stored->step().value_or(false)) testing::write_file(stored->column_text(0), "x");
  }
  auto lines = run({{{"id", 1}, {"cmd", "scope_counts"}}});
  // The 28 clips without an identity still count, and C0000.MP4 joins them for its untried cover:
  // 28 + 1 = 29. C0001.MP4 stays out.
  EXPECT_EQ(answer(lines, 1)["ok"], (json{{"dupes", 2}, {"pending", 29}}));
}

// Uses three driver runs, because the camera id and then the source id must be read from one run's
// answers before the next can use them.
TEST_F(TaramaCommands, RenameForgetAssignAndForgetSource) {
  auto first = run({{{"id", 1}, {"cmd", "list_cameras"}}});
  std::int64_t gopro = 0;
  // Kept in a variable on purpose: looping straight over answer(...)["ok"] would walk through a
  // temporary that is already destroyed.
  const json listed = answer(first, 1)["ok"];
  for (const auto& c : listed)
    if (c["name"] == "GoPro") gopro = c["id"];
  // Zero means that no camera of that name was found; SQLite's own row ids start at 1.
  ASSERT_NE(gopro, 0);
  auto lines = run({
      {{"id", 1}, {"cmd", "rename_camera"}, {"args", {{"id", gopro}, {"name", "  Aksiyon  "}}}},
      {{"id", 2}, {"cmd", "rename_camera"}, {"args", {{"id", gopro}, {"name", "   "}}}},
      {{"id", 3}, {"cmd", "rename_camera"}, {"args", {{"id", 999}, {"name", "X"}}}},
      {{"id", 4}, {"cmd", "list_cameras"}},
      {{"id", 5}, {"cmd", "forget_camera"}, {"args", {{"id", gopro}}}},
      {{"id", 6},
       {"cmd", "assign_source_camera"},
       {"args", {{"signature", "mp4|GX"}, {"name", "  "}}}},
      {{"id", 7}, {"cmd", "list_sources"}},
  });
  // Names are trimmed before use, so "  Aksiyon  " is listed as Aksiyon, while a name of blanks
  // only is refused. An id that does not exist is an error too.
  EXPECT_EQ(answer(lines, 1)["ok"], nullptr);
  EXPECT_TRUE(answer(lines, 2).contains("err"));
  EXPECT_EQ(answer(lines, 3)["err"], "Query returned no rows");
  const json cameras = answer(lines, 4)["ok"];
  // The count matters as much as the name. GoPro was two rows joined by name, with 9 clips and 1,
  // so a rename that reached only one of them would not show 10 here.
  bool renamed = false;
  for (const auto& c : cameras)
    if (c["name"] == "Aksiyon") renamed = c["count"] == 10;
  EXPECT_TRUE(renamed) << cameras.dump();
  EXPECT_EQ(answer(lines, 5)["ok"], 0);  // its clips are live
  // A blank name is accepted for a signature, unlike in rename_camera, where it is an error.
  EXPECT_EQ(answer(lines, 6)["ok"], nullptr);
  const std::int64_t source = answer(lines, 7)["ok"][0]["id"];

  auto after = run({
      {{"id", 1}, {"cmd", "forget_source"}, {"args", {{"id", source}}}},
      {{"id", 2}, {"cmd", "forget_source"}, {"args", {{"id", 12345}}}},
      {{"id", 3}, {"cmd", "list_sources"}},
      {{"id", 4},
       {"cmd", "assign_source_camera"},
       {"args", {{"signature", "brand:x"}, {"name", " Drone "}}}},
      {{"id", 5}, {"cmd", "list_cameras"}},
  });
  EXPECT_EQ(answer(after, 1)["ok"], nullptr);
  // Forgetting a source that does not exist succeeds quietly, in contrast to renaming an unknown
  // camera.
  EXPECT_EQ(answer(after, 2)["ok"], nullptr);
  EXPECT_EQ(answer(after, 3)["ok"], json::array());
  EXPECT_EQ(answer(after, 4)["ok"], nullptr);
  // The name was sent as " Drone " and must appear trimmed. Assigning it to a signature is enough
  // to have the camera listed.
  bool drone = false;
  const json later = answer(after, 5)["ok"];
  for (const auto& c : later) drone = drone || c["name"] == "Drone";
  EXPECT_TRUE(drone);
}

}  // namespace
}  // namespace corvak
