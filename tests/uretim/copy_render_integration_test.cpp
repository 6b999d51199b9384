// Preview copies rendered by the installed ffmpeg from real clips, renders
// watched through stand-in programs that stall or ignore a stop, the size
// cap on real allocated files, and the LUT path of an awkward data folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "kare/tone_mapping.h"
#include "platform/child_process.h"
#include "scan/ffprobe_helpers.h"
#include "support/temp_home.h"
#include "uretim/copy_cap.h"
#include "uretim/copy_fixtures.h"
#include "uretim/copy_render.h"
#include "uretim/render_bookkeeping.h"

namespace corvak::uretim {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace testing_copies;

// Gives a null value if ffprobe can't be run and a discarded one if its output isn't JSON. Neither
// throws, and contains() is false for both, so callers check that first.
json ffprobe_json(const fs::path& file) {
  auto run = run_and_capture(
      {"/usr/bin/ffprobe", {"-v", "error", "-show_streams", "-of", "json", file.string()}});
  if (!run) return {};
  return json::parse(run->out, nullptr, false);
}

// ffprobe writes rates as fractions: 30000/1001 gives 29.97. For an unknown rate it writes 0/0,
// which becomes 0 here instead of a division by zero. A text without a slash is read as a plain
// number.
double rate_of(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::stod(text);
  const double d = std::stod(text.substr(slash + 1));
  return d == 0 ? 0 : std::stod(text.substr(0, slash)) / d;
}

class CopyRender : public corvak::testing::HomeTest {
 protected:
  void TearDown() override {
    set_copy_ffmpeg_for_tests(std::nullopt);
    set_copy_watch_limits({});
  }
  fs::path proxies() {
    const fs::path p = root() / "data" / "proxies";
    // Creating an existing folder is no error, so a test may call this as often as it likes.
    fs::create_directories(p);
    return p;
  }
};

TEST_F(CopyRender, RealClipsBecomeUprightH264CopiesWithAacSoundAndTheIndexFirst) {
  struct Case {
    std::string name, make;
    std::optional<std::string> transfer;
    bool portrait;
  };
  const fs::path src = root() / "src";
  fs::create_directories(src);
  // Each clip brings its own difficulty: 50 frames a second in a transport stream, 10-bit HDR
  // without sound, an upright picture at 60 frames, and two separate sound tracks.
  const std::vector<Case> cases = {
      {"a.ts",
       "-f lavfi -i testsrc2=size=1280x720:rate=50:duration=2 -f lavfi -i sine=duration=2 "
       "-c:v mpeg2video -c:a mp2 -f mpegts",
       std::nullopt, false},
      {"hdr.mp4",
       "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=2 -c:v libx265 -x265-params "
       "log-level=error "
       "-pix_fmt yuv420p10le -color_trc smpte2084 -color_primaries bt2020 -colorspace bt2020nc",
       "smpte2084", false},
      {"tall.mp4",
       "-f lavfi -i testsrc2=size=1080x1920:rate=60:duration=2 -f lavfi -i sine=duration=2 "
       "-c:v libx264 -pix_fmt yuv420p -c:a aac",
       std::nullopt, true},
      {"two.mov",
       "-f lavfi -i testsrc2=size=640x360:rate=25:duration=2 -f lavfi -i sine=f=300:duration=2 "
       "-f lavfi -i sine=f=500:duration=2 -map 0 -map 1 -map 2 -c:v libx264 -c:a pcm_s16le",
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    const fs::path clip = src / c.name;
    ASSERT_TRUE(ffmpeg_run(c.make + " '" + clip.string() + "'")) << c.name;
    const fs::path target = copy_path_for(proxies(), clip);
    ASSERT_TRUE(render_proxy_copy(clip, target, c.transfer, {})) << c.name << "\n" << log_text();
    // A finished render must leave no .yarim file beside the target.
    EXPECT_FALSE(fs::exists(fs::path(target.string() + ".yarim"))) << c.name;

    const json info = ffprobe_json(target);
    ASSERT_TRUE(info.contains("streams")) << c.name;
    int videos = 0, sounds = 0;
    for (const auto& s : info["streams"]) {
      if (s["codec_type"] == "video") {
        ++videos;
        EXPECT_EQ(s["codec_name"], "h264") << c.name;
        EXPECT_EQ(s["profile"], "Main") << c.name;
        // Sources with 50 and 60 frames must come down to 30 or less; the small surplus allows for
        // rounding in the average.
        EXPECT_LE(rate_of(s["avg_frame_rate"]), 30.01) << c.name;
        // The tone-mapping chain ends in full range, which H.264 tags as yuvj420p.
        EXPECT_TRUE(s["pix_fmt"] == "yuv420p" || s["pix_fmt"] == "yuvj420p")
            << c.name << s["pix_fmt"];
        const int w = s["width"], h = s["height"];
        // The limit applies to the shorter side, so the upright 1080x1920 clip fits without
        // shrinking. Comparing width with height then shows that the picture wasn't turned.
        EXPECT_LE(std::min(w, h), 1080) << c.name;
        EXPECT_EQ(w < h, c.portrait) << c.name;
      } else if (s["codec_type"] == "audio") {
        ++sounds;
        EXPECT_EQ(s["codec_name"], "aac") << c.name;
        // ffprobe gives the bit rate as a text. If it is missing, the default 0 fails the lower
        // bound, so an unknown rate doesn't pass unnoticed.
        const double bits = std::stod(s.value("bit_rate", std::string("0")));
        EXPECT_GT(bits, 64000) << c.name;
        EXPECT_LT(bits, 160000) << c.name;
      }
    }
    EXPECT_EQ(videos, 1) << c.name;
    EXPECT_EQ(sounds, c.name == "hdr.mp4" ? 0 : 1) << c.name << ": two streams are mixed into one";
    const std::string bytes = corvak::testing::read_file(target);
    // In an MP4, moov holds the index and mdat the pictures and sound. With moov first a player
    // can start before it has read the file to its end.
    const auto moov = bytes.find("moov"), mdat = bytes.find("mdat");
    ASSERT_NE(moov, std::string::npos);
    EXPECT_LT(moov, mdat) << c.name << ": the index comes first";
  }
}

// The one probe a render makes answers what the two separate probes answer
// on the same real files.
TEST_F(CopyRender, TheRenderProbeAgreesWithTheSeparateProbes) {
  const fs::path src = root() / "src";
  fs::create_directories(src);
  ASSERT_TRUE(make_mpeg2_ts(src / "a.ts"));
  ASSERT_TRUE(ffmpeg_run(
      "-f lavfi -i testsrc2=size=640x360:rate=25:duration=1 -f lavfi -i sine=f=300:duration=1 "
      "-f lavfi -i sine=f=500:duration=1 -map 0 -map 1 -map 2 -c:v libx264 -c:a pcm_s16le '" +
      (src / "two.mov").string() + "'"));
  ASSERT_TRUE(
      ffmpeg_run("-f lavfi -i testsrc2=size=1080x1920:rate=25:duration=1 -c:v libx265 -x265-params "
                 "log-level=error -pix_fmt yuv420p10le '" +
                 (src / "tall.mp4").string() + "'"));
  ASSERT_TRUE(ffmpeg_run("-f lavfi -i testsrc2=size=64x64:d=0.04 -frames:v 1 '" +
                         (src / "cover.png").string() + "'"));
  // The cover picture is the first video stream and the film only the second, so a probe that
  // simply takes the first video stream would describe the cover.
  ASSERT_TRUE(ffmpeg_run(
      "-i '" + (src / "cover.png").string() +
      "' -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -f lavfi -i sine=duration=1 "
      "-map 0 -map 1 -map 2 -c:v:0 png -disposition:v:0 attached_pic -c:v:1 libx264 -c:a aac '" +
      (src / "cover.mp4").string() + "'"));
  // A file that is no clip at all: both probes must still return a value for it, and the same one.
  corvak::testing::write_file(src / "broken.mp4", "not a clip");
  for (const char* name : {"a.ts", "two.mov", "tall.mp4", "cover.mp4", "broken.mp4"}) {
    // Each file is probed without a choice and with 1 as the choice. That includes files where 1
    // can't be found, since tall.mp4 has a single stream and broken.mp4 has none, and the probes
    // have to agree there as well.
    for (const std::optional<std::uint32_t> chosen :
         {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(1)}) {
      const fs::path clip = src / name;
      const auto facts = probe_copy_source_facts(clip, chosen);
      const auto video = probe_copy_source(clip, chosen);
      ASSERT_TRUE(facts && video) << name;
      EXPECT_EQ(facts->video, *video) << name;
      EXPECT_EQ(facts->audio_streams, scan::probe_audio_stream_indexes(clip)) << name;
    }
  }
}

TEST_F(CopyRender, ALogLutInAFolderNamedWithColonCommaQuoteAndBlankIsApplied) {
  // Colon, comma and quote have a meaning of their own in ffmpeg's filter text, so this path works
  // only if it is escaped.
  const fs::path data = root() / "it's a:b,c";
  // Set before the LUT is written: the writer is given no path, and its file has to land where the
  // filter above looks for it.
  corvak::testing::ScopedEnv xdg("XDG_DATA_HOME", data.string());
  const auto filter =
      kare::lut_filter_for(data / "com.nalvoworks.corvak" / "lut" / "s-log3-v1.cube");
  ASSERT_TRUE(filter);
  ASSERT_TRUE(kare::write_log_to_rec709_lut(kare::LogProfile::SLog3)) << "the LUT file is written";
  // The filter text reaches ffmpeg's graph parser exactly as in a copy.
  auto run =
      run_and_capture({"/usr/bin/ffmpeg",
                       {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x64:duration=0.2",
                        "-vf", "scale=64:64," + *filter, "-f", "null", "-"}});
  ASSERT_TRUE(run);
  // A clean exit shows that ffmpeg read the filter text as meant and found the LUT file behind it,
  // since the decoded frames themselves go nowhere.
  EXPECT_TRUE(run->status.success()) << *filter;

  const fs::path clip = root() / "log.ts";
  ASSERT_TRUE(make_mpeg2_ts(clip, "320x180"));
  const fs::path target = copy_path_for(proxies(), clip);
  EXPECT_TRUE(render_proxy_copy(clip, target, "s-log3", {})) << log_text();
}

TEST_F(CopyRender, ARenderThatStopsGrowingIsKilledAndTheNextRenderRuns) {
  const fs::path clip = root() / "a.ts";
  ASSERT_TRUE(make_mpeg2_ts(clip, "320x180"));
  // Creates an empty output and then writes no more. With exec the sleep takes over the process of
  // the script, so the kill reaches it directly and no child is left running.
  const fs::path silent = write_script(
      root() / "bin", "silent", std::string(kLastArgument) + ": > \"$out\"\nexec sleep 60\n");
  set_copy_ffmpeg_for_tests(Command{silent.string(), {}});
  // The first limit is how long the output may stand still, the second how long a stopped program
  // gets before it is killed.
  set_copy_watch_limits({std::chrono::seconds(1), std::chrono::seconds(10)});
  const fs::path target = copy_path_for(proxies(), clip);
  EXPECT_FALSE(render_proxy_copy(clip, target, std::nullopt, {}));
  EXPECT_NE(log_text().find("ffmpeg kopya 180 sn ilerlemedi, kesildi: "), std::string::npos)
      << log_text();
  EXPECT_FALSE(fs::exists(fs::path(target.string() + ".yarim")));
  // A killed render must also leave the register, or it would go on counting as running.
  EXPECT_EQ(registered_render_count(), 0u);

  // the real ffmpeg under the usual limits: beside a full test run it can
  // take more than a second to write its first bytes
  set_copy_ffmpeg_for_tests(std::nullopt);
  set_copy_watch_limits({});
  // The same clip and target as before, so a render that was cut off leaves nothing that blocks
  // the next one.
  EXPECT_TRUE(render_proxy_copy(clip, target, std::nullopt, {})) << log_text();
}

TEST_F(CopyRender, ARenderIgnoringTheStopIsKilledAfterTheGraceAndNothingFollows) {
  const fs::path clip = root() / "a.ts";
  ASSERT_TRUE(make_mpeg2_ts(clip, "320x180"));
  const fs::path runs = root() / "runs.txt";
  // The script ignores TERM, so only a kill ends it, and it adds to its output every tenth of a
  // second, so it doesn't count as stalled. Each start adds a line to runs.txt, which tells the
  // test that the trap is set and later how often the program was started.
  const fs::path stubborn =
      write_script(root() / "bin", "stubborn",
                   std::string("trap '' TERM\n") + kLastArgument + "echo run >> '" + runs.string() +
                       "'\nwhile :; do echo x >> \"$out\"; sleep 0.1; done\n");
  set_copy_ffmpeg_for_tests(Command{stubborn.string(), {}});
  // The stall limit is far longer than the test, so what ends the program is the one-second grace
  // after the stop.
  set_copy_watch_limits({std::chrono::seconds(180), std::chrono::seconds(1)});
  const fs::path target = copy_path_for(proxies(), clip);
  // The render blocks until its program has ended, so it runs on a thread of its own while this
  // one sends the stop.
  auto render = std::async(std::launch::async, [&] {
    return render_proxy_copy_outcome(clip, target, std::nullopt, {});
  });
  // The stop goes out once the program has set its trap and said it runs;
  // a stop before that would end it at once, which is not the case tested.
  while (registered_render_count() == 0 || corvak::testing::read_file(runs).empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(kill_proxy_renders(target));
  EXPECT_EQ(render.get(), CopyResult::Cancelled);
  // A second attempt would have added a second line.
  EXPECT_EQ(corvak::testing::read_file(runs), "run\n") << "no other attempt after a cancel";
  EXPECT_FALSE(fs::exists(fs::path(target.string() + ".yarim")));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(CopyRender, AStopForEveryRenderEndsOneAsCancelledNotFailed) {
  const fs::path clip = root() / "a.ts";
  ASSERT_TRUE(make_mpeg2_ts(clip, "320x180"));
  // Unlike the stubborn script this one leaves TERM alone, so the stop ends it at once and the
  // usual limits can stay.
  const fs::path sleeper = write_script(
      root() / "bin", "sleeper", std::string(kLastArgument) + ": > \"$out\"\nexec sleep 60\n");
  set_copy_ffmpeg_for_tests(Command{sleeper.string(), {}});
  const fs::path target = copy_path_for(proxies(), clip);
  auto render = std::async(std::launch::async, [&] {
    return render_proxy_copy_outcome(clip, target, std::nullopt, {});
  });
  while (registered_render_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Without a target the stop goes to every registered render. Waiting for the registration is
  // enough here, as the script has no trap that must be set first.
  EXPECT_TRUE(kill_proxy_renders(std::nullopt));
  // The program dies from a signal, which by itself looks like a failed render; the result has to
  // say that it was asked for.
  EXPECT_EQ(render.get(), CopyResult::Cancelled);
  EXPECT_NE(log_text().find("kopya iptal edildi: "), std::string::npos);
}

void allocate(const fs::path& file, std::uint64_t mib, std::int64_t atime_ago,
              std::int64_t mtime_ago) {
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Reserves real blocks, so the file takes up its full size on disk, which a file merely
  // stretched to that length would not. The cap test allocates 2300 MiB in all and needs that much
  // free space.
  ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(mib) * 1048576), 0);
  ::close(fd);
  const std::int64_t now = ::time(nullptr);
  // The first entry is the time of last access, the second that of last change, both given as an
  // age in seconds. They are set last because creating the file sets them to now.
  const timespec times[2] = {{now - atime_ago, 0}, {now - mtime_ago, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST_F(CopyRender, TheCapRemovesTheLeastRecentlyUsedCopiesButNotRecentOnesOrTheNewOne) {
  const fs::path folder = proxies();
  // The oldest by modification, but used 5 minutes ago: it stays.
  allocate(folder / "a-v3.mp4", 900, 300, 7200);
  allocate(folder / "b-v3.mp4", 50, 3600, 3600);
  allocate(folder / "c-v3.bas.mp4", 50, 1800, 1800);
  allocate(folder / "d-v3.mp4", 700, 7000, 7000);  // just made: kept
  // Neither counted nor removed.
  allocate(folder / "e-v3.mp4.avc.mp4", 300, 9000, 9000);
  allocate(folder / "notes.txt", 300, 9000, 9000);
  // Counted are 900 + 50 + 50 + 700 = 1700 MB. Removing b and c leaves the 1600 in the log, which
  // is still over the cap, as the next call shows by removing d. The run stops there rather than
  // touch a copy in recent use or the one it was told to keep, although d is the longest unused.
  const auto removed = enforce_proxy_cap(folder, folder / "d-v3.mp4");
  // The list follows the order of removal, least recently used first: b was read an hour ago, c
  // half an hour ago.
  EXPECT_EQ(removed, (std::vector<fs::path>{folder / "b-v3.mp4", folder / "c-v3.bas.mp4"}));
  for (const char* stays : {"a-v3.mp4", "d-v3.mp4", "e-v3.mp4.avc.mp4", "notes.txt"})
    EXPECT_TRUE(fs::exists(folder / stays)) << stays;
  EXPECT_NE(log_text().find("önizleme kopyası tavanı: 2 eski kopya silindi, kalan 1600 MB"),
            std::string::npos)
      << log_text();
  // Without a copy to keep the one kept before goes next; then the folder is under the cap.
  EXPECT_EQ(enforce_proxy_cap(folder, std::nullopt), (std::vector<fs::path>{folder / "d-v3.mp4"}));
  // With d gone only the 900 MB copy still counts, and there is nothing more to remove.
  EXPECT_TRUE(enforce_proxy_cap(folder, std::nullopt).empty());
}

}  // namespace
}  // namespace corvak::uretim
