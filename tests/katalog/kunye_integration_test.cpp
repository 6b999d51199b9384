// A clip's technical detail over real ffmpeg-made files: the streams as
// ffprobe reports them, and the timecode filled in once, only after a look
// that succeeded.
#include "katalog/kunye.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/catalogue_state.h"
#include "support/insta360_trailer.h"
#include "support/lavfi.h"
#include "support/temp_dir.h"

namespace corvak::katalog {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// Runs the clip detail against real media files and a migrated catalogue, to show what is probed,
// what is stored and what is read back later. Setup makes one file with a timecode and one
// without, and registers them as clips 1 and 2 with the timecode column left NULL. Each test then
// alternates between asking for the detail and looking at or changing the row behind it. That
// column has three states: NULL for not yet looked at, an empty string for looked and found none,
// and a value.
class ClipDetailOnFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    corvak::testing::open_migrated_catalogue(catalogue_);
    // A fatal assertion in the helper leaves only the helper, so setup has to stop here itself
    // before it uses the catalogue.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(corvak::testing::make_pcm24_mov(dir_ / "tc.mov", "-timecode 01:00:00:00"));
    ASSERT_TRUE(corvak::testing::make_pcm24_mov(dir_ / "plain.mov", ""));
    for (const auto& [id, name] : {std::pair{1, "tc.mov"}, std::pair{2, "plain.mov"}})
      exec("INSERT INTO files (id, path, file_name, size, created_at) VALUES (" +
           std::to_string(id) + ", '" + (dir_ / name).string() + "', '" + name + "', 1, 1)");
  }
  // The lock lasts only for this one statement, so the catalogue is free again when the detail is
  // asked for.
  void exec(const std::string& sql) {
    auto held = catalogue_->lock();
    ASSERT_TRUE((*held)->exec(sql)) << sql;
  }
  // An empty result means NULL, and a failed query gives the same; a stored empty string comes
  // back as "". The tests rely on telling these two apart.
  std::optional<std::string> timecode_column(int id) {
    auto held = catalogue_->lock();
    return (*held)
        ->query_optional_text("SELECT timecode FROM files WHERE id = ?1", id)
        .value_or(std::nullopt);
  }
  ojson detail(int id, const std::string& ffprobe = "/usr/bin/ffprobe") {
    auto got = clip_detail({.catalogue = &*catalogue_, .ffprobe = ffprobe}, id, "tr");
    EXPECT_TRUE(got) << got.error();
    return got ? ojson(*got) : ojson();
  }

  corvak::testing::TempDir dir_;
  std::optional<Guarded<db::Connection>> catalogue_;
};

TEST_F(ClipDetailOnFiles, StreamsAndTheTimecodeReadOnce) {
  const ojson tc = detail(1);
  EXPECT_EQ(tc["timecode"], "01:00:00:00");
  EXPECT_EQ(timecode_column(1), "01:00:00:00");
  ASSERT_TRUE(tc["goruntu"].is_object()) << tc.dump();
  EXPECT_EQ(tc["goruntu"]["kodek"], "mpeg4");
  EXPECT_EQ(tc["ses"].dump(), R"([{"kodek":"pcm_s24le","kanal":1,"hz":48000,"bit":24}])");

  const ojson plain = detail(2);
  EXPECT_EQ(plain["timecode"], nullptr);
  EXPECT_EQ(timecode_column(2), "") << "looked, none";
  // Once looked at, the column answers: a changed column shows it is read, not probed.
  exec("UPDATE files SET timecode = '' WHERE id = 1");
  EXPECT_EQ(detail(1)["timecode"], nullptr);
  EXPECT_EQ(timecode_column(1), "");
}

TEST_F(ClipDetailOnFiles, AFailedLookLeavesTheTimecodeUnread) {
  // One program does not exist and the other runs but exits with an error. Neither may store
  // anything, because an empty string would stop later calls from looking again.
  for (const std::string& program : {(dir_ / "no-ffprobe").string(), std::string("/bin/false")}) {
    const ojson got = detail(1, program);
    EXPECT_EQ(got["timecode"], nullptr) << program;
    EXPECT_EQ(got["goruntu"], nullptr) << program;
    EXPECT_EQ(got["ses"], ojson::array()) << program;
    EXPECT_EQ(timecode_column(1), std::nullopt) << program << ": a failure is not 'none'";
  }
  EXPECT_EQ(detail(1)["timecode"], "01:00:00:00") << "the next look that works fills it in";
}

TEST_F(ClipDetailOnFiles, AnInsta360ExposureIsFilledInFromItsTrailerOnce) {
  // The trailer holds one exposure of 1/120 s. The camera name below is in odd letter case, so
  // recognising it must not depend on case.
  corvak::testing::write_file(dir_ / "VID.insv", corvak::testing::insta360_file({{1, 1.0 / 120}}));
  exec("INSERT INTO files (id, path, file_name, size, created_at, camera_raw) VALUES (3, '" +
       (dir_ / "VID.insv").string() + "', 'VID.insv', 1, 1, 'InSTA360 X3')");
  EXPECT_DOUBLE_EQ(detail(3)["enstantane_sn"].get<double>(), 1.0 / 120);
  {
    auto held = catalogue_->lock();
    // The comparison is done in SQL, with a tolerance for floating-point error, and comes back as
    // 1 or 0. The surrounding block releases the lock before the next call for the detail.
    EXPECT_EQ((*held)->query_int64("SELECT abs(enstantane_sn - 1.0 / 120) < 1e-12 FROM files WHERE "
                                   "id = 3"),
              1);
  }
  // Read from the catalogue now: the trailer is gone and the value stays.
  corvak::testing::write_file(dir_ / "VID.insv", "no trailer");
  EXPECT_DOUBLE_EQ(detail(3)["enstantane_sn"].get<double>(), 1.0 / 120);
  EXPECT_EQ(timecode_column(3), std::nullopt) << "ffprobe could not read it: not 'none'";
  // Another camera's clip is never searched for a trailer.
  exec("UPDATE files SET camera_raw = 'Sony', enstantane_sn = NULL WHERE id = 3");
  // A readable trailer is present again and the stored value is cleared, so only the camera name
  // can keep the exposure empty.
  corvak::testing::write_file(dir_ / "VID.insv", corvak::testing::insta360_file({{1, 0.5}}));
  EXPECT_EQ(detail(3)["enstantane_sn"], nullptr);
}

// A camera that only its metadata track names: an ffprobe that prints what
// ffprobe prints for such a clip.
TEST_F(ClipDetailOnFiles, AGoProTrackMakesTheCaptureTimeTheCamerasOwnClock) {
  const fs::path ffprobe = dir_ / "ffprobe";
  // The script prints streams only when its arguments contain -show_streams. Any other call
  // succeeds with no output, so the timecode look counts as one that found none and stores an
  // empty string.
  corvak::testing::write_file(
      ffprobe,
      "#!/bin/sh\ncase \"$*\" in *-show_streams*) printf '%s' '{\"streams\": [{\"codec_type\": "
      "\"video\", \"codec_name\": \"h264\", \"width\": 64, \"height\": 48}, {\"codec_type\": "
      "\"data\", \"codec_tag_string\": \"gpmd\"}]}';; esac\n");
  // Without execute permission the script could not be started, and the test would see a failed
  // look instead.
  fs::permissions(ffprobe, fs::perms::owner_all);
  exec("UPDATE files SET captured_at = 1700000000 WHERE id = 2");
  const ojson got = detail(2, ffprobe.string());
  EXPECT_EQ(got["goruntu"]["kodek"], "h264");
  EXPECT_EQ(got["cekim_ani"], 1700000000);
  EXPECT_EQ(got["cekim_ani_duvar"], true);
  EXPECT_EQ(timecode_column(2), "") << "a look that worked and found none";
  // A GPS time is not the camera's own clock, so once it is there the flag drops, although the
  // GoPro track is still found.
  exec("UPDATE files SET gps_saati = 1700000005 WHERE id = 2");
  EXPECT_EQ(detail(2, ffprobe.string())["cekim_ani_duvar"], false);
}

}  // namespace
}  // namespace corvak::katalog
