// Still frames through corvak-driver on real clips whose frame n is a flat
// grey of luma 4n, so the saved picture tells which frame it is: the frame
// shown is the frame saved (also in a transport stream that starts at 1.44 s),
// refused targets lose nothing, the proposal and its folder, and the frame
// times the page steps through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "runtime/error_text.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/file_column.h"
#include "support/temp_dir.h"

namespace corvak::komut {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Checks saved stills by decoding them: ffmpeg makes clips whose grey level encodes the frame
// number, a driver imports them and saves frames, and the first pixel of each picture is turned
// back into a number. Clips are addressed by catalogue id, so every test imports first and then
// looks the ids up in the database. Commands for ffmpeg pass through a shell, which is why file
// paths stand in single quotes. Log checks come after the driver has been closed.
bool ffmpeg_run(const std::string& args) {
  return std::system(("ffmpeg -nostdin -v error -y " + args).c_str()) == 0;
}

// At 25 fps a frame lasts 40 ms. Luma 4n fits eight bits up to frame 63 (252); the highest frame
// checked here is 28 (112). The filter chain is left open at its end so that a caller can append
// to it.
constexpr const char* kGreySteps =
    "color=black:s=64x48:r=25:d=2.6,format=yuv420p,geq=lum='4*N':cb=128:cr=128";

// Full-range lossless video: the grey of frame n is exactly 4n.
bool make_full_range_clip(const fs::path& file) {
  // setparams only labels the frames as full range and does not rescale them, so luma 4n reaches
  // the lossless encoder unchanged.
  return ffmpeg_run(std::string("-f lavfi -i \"") + kGreySteps +
                    ",setparams=range=pc\" -c:v ffv1 -color_range pc '" + file.string() + "'");
}
// MPEG-2 in a transport stream (starting at 1.44 s), TV range.
bool make_transport_stream(const fs::path& file) {
  // Every frame is a key frame at the finest quantiser, which keeps the coding loss well below the
  // step of 4 between frames.
  return ffmpeg_run(std::string("-f lavfi -i \"") + kGreySteps +
                    "\" -c:v mpeg2video -g 1 -qscale:v 1 -f mpegts '" + file.string() + "'");
}

// The first pixel's grey level of a picture, -1 when it cannot be read.
int grey_of(const fs::path& picture) {
  // The picture is one flat grey, so the first byte of its raw grey data speaks for all of it.
  const std::string command = "ffmpeg -nostdin -v error -i '" + picture.string() +
                              "' -vf format=gray -frames:v 1 -f rawvideo -";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  const int c = std::fgetc(pipe);
  ::pclose(pipe);
  // EOF means that ffmpeg wrote no picture at all, for example because the file is missing.
  return c == EOF ? -1 : c;
}

int frame_number(const fs::path& picture, bool full_range) {
  const int g = grey_of(picture);
  if (g < 0) return -1;
  // In TV range, luma 16 to 235 was stretched to grey 0 to 255, and this reverses it. Frame 25 has
  // luma 100 and is saved as grey 98; 98 * 219 / 255 + 16 = 100.2, which gives 25 again. Luma
  // below 16 is clipped, so frames 0 to 3 of such a clip cannot be told apart.
  const double luma = full_range ? g : g * 219.0 / 255.0 + 16.0;
  // Rounding to the nearest step absorbs an error of less than 2 luma levels.
  return static_cast<int>(std::lround(luma / 4.0));
}

// Compared before and after refused saves, so a leftover temporary file shows up as well as a new
// picture.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class StillFramesThroughTheDriver : public ::testing::Test {
 protected:
  testing::DriverHome home;
  fs::path footage() const { return home.path() / "footage"; }
  fs::path db_file() const { return home.data() / "corvak.db"; }
  // ffmpeg does not create folders, so this one must exist before a test makes its clips.
  void SetUp() override { fs::create_directories(footage()); }
  // Works only after import(). Gives -1 when the database cannot be opened or holds no id for the
  // clip, which the tests catch by requiring an id above 0.
  std::int64_t id_of(const fs::path& clip) {
    auto db = db::Connection::open(db_file(), db::OpenMode::ReadOnly);
    if (!db) return -1;
    const std::string id = testing::file_column_text(*db, clip, "id");
    return id == "NULL" ? -1 : std::stoll(id);
  }
  // Takes request id 1, so the tests number their own requests from a higher one.
  void import(testing::DriverSession& driver) {
    const json imported = driver.import_folder(1, footage());
    ASSERT_TRUE(imported.contains("ok")) << imported.dump() << driver.log();
  }
};

TEST_F(StillFramesThroughTheDriver, TheFrameShownIsTheFrameSavedAndTheFolderIsRemembered) {
  const fs::path mkv = footage() / "grey.mkv", ts = footage() / "grey.mts";
  const fs::path named = footage() / "A001_C002.MOV";
  ASSERT_TRUE(make_full_range_clip(mkv));
  ASSERT_TRUE(make_transport_stream(ts));
  ASSERT_TRUE(ffmpeg_run("-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -c:v mpeg4 '" +
                         named.string() + "'"));
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  import(driver);
  const std::int64_t mkv_id = id_of(mkv), ts_id = id_of(ts), named_id = id_of(named);
  ASSERT_GT(mkv_id, 0);
  ASSERT_GT(ts_id, 0);
  ASSERT_GT(named_id, 0);

  const fs::path out = home.path() / "stills";
  fs::create_directories(out);
  // Answers carry the resolved path, which can differ from the one sent if the temporary folder
  // lies behind a link. It has to be resolved now, as the folder is renamed later.
  const fs::path real_out = fs::canonical(out);
  // The frame is the one on screen at that time, not the nearest: 1035 / 40 = 25.9 is still frame
  // 25, and 1040 starts frame 26. A negative time gives frame 0.
  struct Case {
    std::int64_t id;
    bool full_range;
    std::int64_t ms;
    int frame;
  } cases[] = {
      {mkv_id, true, 1020, 25}, {mkv_id, true, 1035, 25}, {mkv_id, true, 1040, 26},
      {mkv_id, true, 0, 0},     {mkv_id, true, -200, 0},  {ts_id, false, 1020, 25},
      {ts_id, false, 1040, 26}, {ts_id, false, 200, 5},
  };
  int request = 10;
  for (const auto& c : cases) {
    // A new name for each case, because a picture that already exists would be refused as a
    // target.
    const std::string name = "f" + std::to_string(request) + ".png";
    const json saved =
        driver.call(request++, "kare_kaydet",
                    {{"id", c.id}, {"ms", c.ms}, {"hedefYol", (out / name).string()}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump() << driver.log();
    EXPECT_EQ(saved["ok"], (real_out / name).string());
    EXPECT_EQ(frame_number(out / name, c.full_range), c.frame)
        << "clip " << c.id << " at " << c.ms << " ms";
  }

  // 3723960 ms is 1 h 2 min 3 s and 960 ms, and 960 / 40 = 24, hence 1-02-03-24. The clip lasts
  // only one second, so the name does not depend on a frame existing there. The folder is that of
  // the last save.
  const json proposal =
      driver.call(request++, "kare_onerisi", {{"id", named_id}, {"ms", 3'723'960}});
  EXPECT_EQ(proposal["ok"].dump(),
            json({{"ad", "A001_C002_1-02-03-24.png"}, {"klasor", real_out.string()}}).dump());

  // Times on the clip's own timeline: the stream's 1.44 s start is taken off.
  const json times = driver.call(request++, "kare_zamanlari", {{"id", ts_id}, {"ms", 1000}});
  ASSERT_TRUE(times.contains("ok") && times["ok"].is_array() && !times["ok"].empty())
      << times.dump();
  EXPECT_NEAR(times["ok"].front().get<double>(), 0.0, 1e-6) << times.dump();
  bool has_one_second = false;
  for (const auto& t : times["ok"]) has_one_second |= std::abs(t.get<double>() - 1.0) < 1e-6;
  EXPECT_TRUE(has_one_second) << times.dump();
  EXPECT_EQ(driver.call(request++, "kare_zamanlari", {{"id", 999}, {"ms", 0}})["err"],
            error_key_message("error.backend.kare_kaynak_yok"));

  // The remembered folder no longer exists, so the proposal keeps its name and offers null for the
  // folder. In the name, the 20 ms after the first second are still frame 00.
  fs::rename(out, home.path() / "stills-moved");
  const json gone = driver.call(request++, "kare_onerisi", {{"id", mkv_id}, {"ms", 1020}});
  EXPECT_EQ(gone["ok"].dump(), json({{"ad", "grey_0-00-01-00.png"}, {"klasor", nullptr}}).dump());
  EXPECT_EQ(driver.close(), 0);
  EXPECT_NE(driver.log().find("asıl dosyanın karesi 2.440000 sn"), std::string::npos)
      << "frame 25 of the stream lies at 1.44 + 1.00 s";
}

TEST_F(StillFramesThroughTheDriver, RefusedTargetsAndAFailedGrabLeaveTheFolderAsItWas) {
  const fs::path clip = footage() / "grey.mkv";
  ASSERT_TRUE(make_full_range_clip(clip));
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  import(driver);
  const std::int64_t id = id_of(clip);
  ASSERT_GT(id, 0);
  const fs::path out = home.path() / "stills";
  fs::create_directories(out / "folder.png");
  // The eight signature bytes make this a picture by content. Such a file, like the empty one, is
  // answered as existing, while notes.png has the right name but other content and is answered as
  // protected.
  corvak::testing::write_file(out / "old.png", std::string("\x89PNG\r\n\x1a\n", 8) + "kept");
  corvak::testing::write_file(out / "empty.png", "");
  corvak::testing::write_file(out / "notes.png", "my notes");
  fs::create_symlink(clip, out / "link.png");
  const auto before = names_in(out);
  const std::string protect = error_key_message("error.backend.kare_hedef_korunuyor");
  const std::string exists = error_key_message("error.backend.kare_hedef_var");
  const std::string failed = error_key_message("error.backend.kare_kaydedilemedi");
  // The name ".png" is refused because it is all stem and has no extension. A relative path gets
  // the general save error instead of the protected one.
  const struct {
    std::string target, error;
  } cases[] = {
      {(out / "shot.jpg").string(), protect},   {(out / ".png").string(), protect},
      {(out / "shot.pngx").string(), protect},  {"shot.png", failed},
      {(out / "old.png").string(), exists},     {(out / "empty.png").string(), exists},
      {(out / "folder.png").string(), protect}, {(out / "notes.png").string(), protect},
      {(out / "link.png").string(), protect},   {clip.string(), protect},
  };
  int request = 10;
  for (const auto& c : cases) {
    const int r = request++;
    EXPECT_EQ(driver.call(r, "kare_kaydet", {{"id", id}, {"ms", 1000}, {"hedefYol", c.target}}),
              (json{{"id", r}, {"err", c.error}}))
        << c.target;
  }
  EXPECT_EQ(names_in(out), before);
  // The list of names would not reveal an overwritten file, so the contents are compared too.
  EXPECT_EQ(corvak::testing::read_file(out / "old.png"),
            std::string("\x89PNG\r\n\x1a\n", 8) + "kept");
  EXPECT_EQ(corvak::testing::read_file(out / "notes.png"), "my notes");

  // The catalogued clip's file now holds no video: every grab fails.
  corvak::testing::write_file(clip, "no longer a video");
  // The clip is still in the catalogue, so the failure comes from the grab and not from a missing
  // source, as it does for id 999 below.
  EXPECT_EQ(driver.call(30, "kare_kaydet",
                        {{"id", id}, {"ms", 1000}, {"hedefYol", (out / "new.png").string()}}),
            (json{{"id", 30}, {"err", failed}}));
  EXPECT_EQ(names_in(out), before) << "no picture and no temporary file";
  EXPECT_EQ(driver.call(31, "kare_kaydet",
                        {{"id", 999}, {"ms", 0}, {"hedefYol", (out / "x.png").string()}}),
            (json{{"id", 31}, {"err", error_key_message("error.backend.kare_kaynak_yok")}}));
  EXPECT_EQ(driver.close(), 0);
  EXPECT_NE(driver.log().find("kare hedefi reddedildi: PngDegil"), std::string::npos);
  EXPECT_NE(driver.log().find("kare hedefi reddedildi: Var"), std::string::npos);
}

TEST_F(StillFramesThroughTheDriver, WithoutPacketTimesAClipWithoutARateIsSteppedAtThirtyFrames) {
  const fs::path clip = footage() / "grey.mkv";
  ASSERT_TRUE(make_full_range_clip(clip));
  // ffprobe that cannot read packets; every other probe is the real one.
  const fs::path helpers = testing::helpers_without_sheets(home.path());
  // Only calls with -read_intervals fail; exec hands all others to the real program with their
  // arguments unchanged, so the import still works.
  corvak::testing::write_file(
      helpers / "ffprobe",
      "#!/bin/bash\nfor a in \"$@\"; do [ \"$a\" = -read_intervals ] && exit 1; done\n"
      "exec /usr/bin/ffprobe \"$@\"\n");
  // A written file has no execute permission by itself, and without it the script could not be
  // started.
  fs::permissions(helpers / "ffprobe", fs::perms::owner_all);
  // Has to be set before the driver starts, since a process receives its environment at launch.
  testing::ScopedEnv env("CORVAK_DRIVER_HELPERS", helpers.string());
  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  import(driver);
  const std::int64_t id = id_of(clip);
  ASSERT_GT(id, 0);
  const fs::path out = home.path() / "stills";
  fs::create_directories(out);
  // At 25 fps 1100 ms is frame 27; counted at 30 fps the seek lands on frame 28.
  const json at_25 = driver.call(
      2, "kare_kaydet", {{"id", id}, {"ms", 1100}, {"hedefYol", (out / "a.png").string()}});
  ASSERT_TRUE(at_25.contains("ok")) << at_25.dump() << driver.log();
  EXPECT_EQ(frame_number(out / "a.png", true), 27);
  {
    // The inner block closes this connection before the driver is asked again.
    auto db = db::Connection::open(db_file(), db::OpenMode::ReadWrite);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("UPDATE files SET fps = NULL WHERE id = ?1", id));
  }
  const json at_30 = driver.call(
      3, "kare_kaydet", {{"id", id}, {"ms", 1100}, {"hedefYol", (out / "b.png").string()}});
  ASSERT_TRUE(at_30.contains("ok")) << at_30.dump() << driver.log();
  // At 30 fps 1100 ms is frame 33, which starts at exactly 1.100 s. Frame 27 of the clip began at
  // 1.080 s, so the first one from there on is 28, at 1.120 s.
  EXPECT_EQ(frame_number(out / "b.png", true), 28);
  // Unreadable packet times give an empty list, not an error.
  EXPECT_EQ(driver.call(4, "kare_zamanlari", {{"id", id}, {"ms", 1100}}),
            (json{{"id", 4}, {"ok", json::array()}}));
  EXPECT_EQ(driver.close(), 0);
}

}  // namespace
}  // namespace corvak::komut
