// Still frames without the window: which targets are refused and why, which
// frame a moment names among packet times, the probe's packet list, the
// proposed names, and the frame rate of a preview copy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "kare/tone_mapping.h"
#include "komut/kare_yakalama.h"
#include "komut/uretim/filmstrip.h"
#include "runtime/guarded.h"
#include "support/fake_ffmpeg.h"
#include "support/temp_dir.h"

namespace corvak::komut {
namespace {

namespace fs = std::filesystem;
using corvak::testing::TempDir;
using corvak::testing::write_file;

// Each test gets a temporary folder with a clip in it and its own in-memory catalogue. Tests place
// files and links around the clip, then ask check() for a verdict. The catalogue is reached only
// through its lock, so poisoning that lock changes the verdict without touching the disk.
class FrameTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::path(tmp.path()) / "frames";
    fs::create_directories(folder);
    clip = folder / "A001.mov";
    write_file(clip, "video");
  }
  std::expected<AcceptedTarget, KareHedefSorunu> check(const std::string& target) {
    // The callback answers "is this path catalogued", and every failure counts as yes: a lock that
    // cannot be taken gives true, and a failed query falls back to 1. NOCASE makes the match
    // ignore ASCII case.
    return validate_frame_target(clip_identity(clip), target, [this](const fs::path& p) {
      auto held = catalogue.lock();
      return !held ||
             (*held)->query_int64(
                        "SELECT EXISTS(SELECT 1 FROM files WHERE path = ?1 COLLATE NOCASE)",
                        p.string())
                     .value_or(1) != 0;
    });
  }
  TempDir tmp;
  fs::path folder, clip;
  // The lambda runs while the fixture is constructed, so the table exists before SetUp. It has
  // just the path column, the one check() asks about.
  Guarded<db::Connection> catalogue{[] {
    auto db = db::Connection::open_in_memory();
    (void)db->exec("CREATE TABLE files (path TEXT)");
    return std::move(*db);
  }()};
};

TEST_F(FrameTargets, EachTargetIsAcceptedOrRefusedForItsReason) {
  using enum KareHedefSorunu;
  // Accepted targets come back with links resolved, so the expectation is built from the canonical
  // folder. The temporary directory may itself be reached through a link.
  const fs::path real = fs::canonical(folder);
  // The length 12 is the eight PNG signature bytes plus the four of "rest". A file that starts
  // this way, or an empty one, is answered with Var, while text under a .png name gives
  // DosyaDegil.
  write_file(folder / "old.png", std::string("\x89PNG\r\n\x1a\nrest", 12));
  write_file(folder / "empty.png", "");
  write_file(folder / "text.png", "not a picture");
  fs::create_directories(folder / "dir.png");
  fs::create_symlink(clip, folder / "link.png");
  // This link points at nothing, so a check that follows it would find the name free. The target
  // must still be refused, because the link itself occupies the name.
  fs::create_symlink(folder / "nowhere", folder / "dangling.png");
  // A second way into the same folder. A target given as via/shot.png must be accepted and come
  // back as a path in the real folder.
  fs::create_symlink(folder, fs::path(tmp.path()) / "via");
  {
    auto held = catalogue.lock();
    // No file of this name is on disk, so the refusal of "other.png" can come only from the
    // catalogue. It needs both the resolved folder and a match that ignores case.
    ASSERT_TRUE(
        (*held)->execute("INSERT INTO files (path) VALUES (?1)", (real / "Other.PNG").string()));
  }
  // An empty problem means the target is accepted. The name ".png" counts as PngDegil because
  // std::filesystem treats a name that is only a leading dot and letters as having no extension.
  // link.png is Kaynak, since it resolves to the clip itself.
  struct Case {
    std::string target;
    std::optional<KareHedefSorunu> problem;
  } cases[] = {
      {(folder / "shot.PNG").string(), std::nullopt},
      {(fs::path(tmp.path()) / "via" / "shot.png").string(), std::nullopt},
      {(folder / "shot.jpg").string(), PngDegil},
      {(folder / ".png").string(), PngDegil},
      {(folder / "shot.pngx").string(), PngDegil},
      {(folder / "shot").string(), PngDegil},
      {"shot.png", Gecersiz},
      {"", Gecersiz},
      {"/", Gecersiz},
      {(folder / "missing" / "shot.png").string(), Gecersiz},
      {(folder / "old.png").string(), Var},
      {(folder / "empty.png").string(), Var},
      {(folder / "text.png").string(), DosyaDegil},
      {(folder / "dir.png").string(), DosyaDegil},
      {(folder / "dangling.png").string(), DosyaDegil},
      {(folder / "link.png").string(), Kaynak},
      {(folder / "other.png").string(), Kutuphane},
  };
  for (const auto& c : cases) {
    const auto got = check(c.target);
    if (!c.problem) {
      // The streamed text is evaluated only when the assertion fails, so error() is not read from
      // an accepted result.
      ASSERT_TRUE(got.has_value()) << c.target << " " << frame_target_problem_name(got.error());
      EXPECT_EQ(got->folder, real) << c.target;
      EXPECT_EQ(got->path, real / fs::path(c.target).filename()) << c.target;
    } else {
      ASSERT_FALSE(got.has_value()) << c.target;
      // Comparing names instead of enum values makes a mismatch print the two reasons as words.
      EXPECT_EQ(frame_target_problem_name(got.error()), frame_target_problem_name(*c.problem))
          << c.target;
    }
  }
}

TEST_F(FrameTargets, ThreeReasonsShareTheProtectedKeyAndAPoisonedCatalogueProtectsEverything) {
  EXPECT_EQ(frame_target_problem_key(KareHedefSorunu::Gecersiz),
            "error.backend.kare_kaydedilemedi");
  EXPECT_EQ(frame_target_problem_key(KareHedefSorunu::Yazilamadi),
            "error.backend.kare_kaydedilemedi");
  EXPECT_EQ(frame_target_problem_key(KareHedefSorunu::Var), "error.backend.kare_hedef_var");
  // These reasons share one key, so the key alone does not tell them apart. Other tests therefore
  // compare the reason's name.
  for (auto p : {KareHedefSorunu::PngDegil, KareHedefSorunu::Kaynak, KareHedefSorunu::Kutuphane,
                 KareHedefSorunu::DosyaDegil})
    EXPECT_EQ(frame_target_problem_key(p), "error.backend.kare_hedef_korunuyor");
  // Asked once with a healthy lock, this shows that the path is not catalogued. The opposite
  // answer after poison() is then due to the lock alone.
  EXPECT_FALSE(is_catalogued_path(catalogue, folder / "free.png"));
  catalogue.poison();
  EXPECT_TRUE(is_catalogued_path(catalogue, folder / "free.png"));
  // free.png would pass the other checks. It is refused because the callback cannot take the lock
  // and so reports the path as catalogued.
  const auto got = check((folder / "free.png").string());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(frame_target_problem_name(got.error()), "Kutuphane");
}

// place_frame is called here without a validate_frame_target call before it, so the refusal of the
// second attempt comes from its own look at the target. The callbacks always return false, which
// keeps the catalogue out of the result.
TEST_F(FrameTargets, PlacingChecksTheTargetAgainAndNeverReplacesIt) {
  const fs::path temp = folder / ".grab";
  const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + "first";
  write_file(temp, picture);
  ASSERT_TRUE(place_frame(temp, (folder / "new.png").string(), clip_identity(clip),
                          [](const fs::path&) { return false; }));
  EXPECT_EQ(corvak::testing::read_file(folder / "new.png"), picture);
  // The temporary file now holds different bytes, so an overwritten target would show up when
  // new.png is read back below.
  write_file(temp, "second");
  const auto again = place_frame(temp, (folder / "new.png").string(), clip_identity(clip),
                                 [](const fs::path&) { return false; });
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(frame_target_problem_name(again.error()), "Var");
  EXPECT_EQ(corvak::testing::read_file(folder / "new.png"), picture);
  EXPECT_TRUE(fs::exists(temp)) << "the caller removes its own temporary file";
}

// grab_still_frame runs against a fake ffmpeg that records its arguments and leaves a chosen file
// behind. The run itself reports success in each case, so the third case fails only because its
// output file is empty.
TEST(FrameGrab, OneSoftwareRunAtFullSizeTakingHdrThroughTheToneMapAndCountingOnlyAPicture) {
  // Asked once per process with the real ffmpeg, before any fake is in place.
  const bool zscale = kare::zscale_tonemap_available();
  (void)kare::videotoolbox_available();
  TempDir tmp;
  const fs::path out = fs::path(tmp.path()) / "grab.png";
  struct Case {
    const char* what;
    std::optional<std::string> transfer;
    // A given stream is mapped by its absolute index, 2 becoming "0:2". Without one the map is
    // "0:V:0", where the capital V skips attached pictures such as cover art.
    std::optional<std::uint32_t> stream;
    // The seek is written with six decimals, so 1.2345678 becomes 1.234568, and a negative value
    // becomes 0.000000.
    double seek;
    const char* seek_text;
    std::string picture;  // what the run leaves behind
    bool success;
  } cases[] = {
      {"SDR, default stream", std::nullopt, std::nullopt, 1.2345678, "1.234568", "png", true},
      {"PQ, third stream", "smpte2084", 2u, -1, "0.000000", "png", true},
      {"an empty output is no picture", "bt709", std::nullopt, 0, "0.000000", "", false},
  };
  for (const auto& c : cases) {
    // Each case starts without the previous picture, so whatever the grab finds came from its own
    // run.
    std::filesystem::remove(out);
    corvak::testing::FakeFfmpeg ffmpeg([&](const corvak::testing::FfmpegArgs& args) {
      // The output path is the last argument. The temporary stream closes at the end of the
      // statement, so the file is complete before the run is reported. An empty picture still
      // creates a file of zero bytes.
      std::ofstream(args.back(), std::ios::binary) << c.picture;
      return std::expected<RunOutput, RunFailure>(RunOutput{"", "", true});
    });
    EXPECT_EQ(grab_still_frame("/clips/a.mov", out, c.transfer, c.stream, c.seek), c.success)
        << c.what;
    const auto calls = ffmpeg.calls();
    ASSERT_EQ(calls.size(), 1u) << c.what;
    EXPECT_EQ(ffmpeg.limits().front(), 90u);
    // The expected filter is built by the same function as the real one, so the comparison holds
    // whether or not this machine's ffmpeg has zscale.
    const std::string chain =
        kare::tonemap_filter_for("scale=iw:ih:in_range=auto:out_range=pc", c.transfer);
    // -ss stands before -i, so ffmpeg seeks in the input instead of decoding up to the moment.
    // -update 1 lets image2 write one file whose name has no number pattern.
    const corvak::testing::FfmpegArgs expected = {"-v",
                                                  "error",
                                                  "-y",
                                                  "-ss",
                                                  c.seek_text,
                                                  "-i",
                                                  "/clips/a.mov",
                                                  "-map",
                                                  c.stream ? "0:2" : "0:V:0",
                                                  "-an",
                                                  "-sn",
                                                  "-vf",
                                                  chain + ",format=rgb24",
                                                  "-frames:v",
                                                  "1",
                                                  "-f",
                                                  "image2",
                                                  "-update",
                                                  "1",
                                                  "-c:v",
                                                  "png",
                                                  out.string()};
    // The whole list is compared, so an added hardware option or a changed order fails as well.
    EXPECT_EQ(calls[0], expected) << c.what;
    // Without zscale the chain may take another form, so its beginning is checked only when the
    // filter is available.
    if (c.transfer == "smpte2084" && zscale)
      EXPECT_TRUE(chain.starts_with("zscale=t=linear")) << chain;
  }
}

TEST(FrameSeek, TheMomentNamesTheFrameOnTheClipsOwnTimeline) {
  // 25 fps: frames every 40 ms.
  std::vector<double> at0, at14;
  for (int n = 0; n < 100; ++n) {
    at0.push_back(n * 0.04);
    at14.push_back(1.4 + n * 0.04);
  }
  struct Case {
    const char* what;
    const std::vector<double>& times;
    // t and seek count from the clip's start, while frame is the packet's own timestamp. With
    // start 1.4 and t 1.02 the moment is 2.42, its frame began at 2.40, and the seek is 2.40 - 1.4
    // - 0.01 = 0.99. The 0.01 is a quarter of the 40 ms frame; a result below zero becomes 0.
    double start, t, frame, seek;
  } cases[] = {
      {"inside frame 25", at0, 0, 1.020, 1.00, 0.99},
      {"0.5 ms before frame 26 shows it", at0, 0, 1.0395, 1.04, 1.03},
      {"5 ms before frame 26 is still 25", at0, 0, 1.035, 1.00, 0.99},
      {"the first frame itself", at0, 0, 0, 0, 0},
      {"before every packet", at0, 0, -1, 0, 0},
      {"start 1.4 s, frame at 1.44", at14, 1.4, 0.04, 1.44, 0.03},
      {"start 1.4 s, inside frame 25", at14, 1.4, 1.02, 2.40, 0.99},
  };
  for (const auto& c : cases) {
    const FrameChoice got = choose_frame_seek(c.times, c.start, c.t);
    // The times are sums and products of decimals that binary floating point cannot hold exactly,
    // hence a tolerance.
    EXPECT_NEAR(got.frame_time, c.frame, 1e-9) << c.what;
    EXPECT_NEAR(got.seek, c.seek, 1e-9) << c.what;
  }
  EXPECT_NEAR(choose_frame_seek({2.0}, 0, 5).seek, 2.0, 1e-9)
      << "one packet: no frame length to back off";
}

TEST(FrameSeek, WithoutPacketsTheRateDecidesAQuarterFrameEarly) {
  struct Case {
    std::int64_t ms;
    double fps, seek;
  } cases[] = {
      {1100, 30, 32.75 / 30}, {1100, 25, 26.75 / 25}, {0, 25, 0},
      {-500, 30, 0},          {30, 25, 0.75 / 25},  // 0.75 frames plus a quarter reaches frame 1
  };
  for (const auto& c : cases)
    EXPECT_NEAR(rate_seek_time(c.ms, c.fps), c.seek, 1e-12) << c.ms << "@" << c.fps;
  // A missing, zero or infinite rate falls back to 30, so a division by it stays finite. A usable
  // rate passes through unchanged.
  EXPECT_EQ(usable_frame_rate(std::nullopt), 30.0);
  EXPECT_EQ(usable_frame_rate(0.0), 30.0);
  EXPECT_EQ(usable_frame_rate(std::numeric_limits<double>::infinity()), 30.0);
  EXPECT_EQ(usable_frame_rate(23.976), 23.976);
}

TEST(PacketProbe, TheListIsSortedCleanedAndCarriesTheStartTime) {
  // Times may be strings or numbers. 1.0000004 merges with 1.0, the packet flagged D (discard) is
  // dropped, and so are "N/A" and the entry without a time. The start is returned beside the times
  // and not subtracted from them.
  const auto got = packet_times_from_json(R"({"packets":[
      {"pts_time":"1.080000","flags":"__"},{"pts_time":1.0,"flags":"K_"},{"pts_time":"1.0000004"},
      {"pts_time":"1.04","flags":"_D"},{"pts_time":"N/A"},{"flags":"K_"},{"pts_time":"1.12"}],
      "format":{"start_time":"1.400000"}})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->times, (std::vector<double>{1.0, 1.08, 1.12}));
  EXPECT_DOUBLE_EQ(got->start, 1.4);
  // A start time that cannot be read counts as 0 and does not spoil the packet list.
  EXPECT_DOUBLE_EQ(
      packet_times_from_json(R"({"packets":[{"pts_time":"2"}],"format":{"start_time":"x"}})")
          ->start,
      0);
  // A list left empty after cleaning is no list at all, the same answer as for text that is not
  // JSON or has the wrong shape.
  for (const char* none : {R"({"packets":[]})", R"({"packets":[{"pts_time":"0.1","flags":"D"}]})",
                           "not json", R"([1,2])"})
    EXPECT_FALSE(packet_times_from_json(none)) << none;
}

TEST(FrameNames, TheProposalIsTheStemAndTheTimeCode) {
  // Frames are counted at the real rate, then split at the rounded one. 33,400 ms at 29.97 fps is
  // 1000.998 frames, taken as 1001, and 1001 = 33 x 30 + 11. The frame field grows to three digits
  // at 120 fps, and a negative time counts as zero.
  struct Case {
    double fps;
    std::int64_t ms;
    const char* code;
  } codes[] = {
      {25, 3'723'960, "1-02-03-24"},
      {29.97, 1'001, "0-00-01-00"},   // frame 30 at a whole rate of 30 is second 1
      {29.97, 33'400, "0-00-33-11"},  // frame 1001
      {30, -40, "0-00-00-00"},
      {120, 1'900, "0-00-01-108"},
      {0.5, 10'000, "0-00-05-00"},  // whole rate 1 at least
  };
  for (const auto& c : codes)
    EXPECT_EQ(frame_timecode(c.fps, c.ms), c.code) << c.fps << " " << c.ms;
  // Only the last extension goes, a colon becomes a hyphen, and Unicode spaces are trimmed at the
  // ends. A name with nothing left becomes "kare". The last stem is 201 bytes in UTF-8 and loses
  // its two-byte letter whole, not half of it.
  struct Name {
    std::string file_name, stem;
  } names[] = {
      {"A001_C002.MOV", "A001_C002"},
      {".hidden", "hidden"},
      {"a:b.mov", "a-b"},
      {"   .mov", "kare"},
      {"..", "kare"},
      {"", "kare"},
      {"clip.tar.mov", "clip.tar"},
      {" \u00a0x y\u3000.mov", "x y"},
      {"no_dot", "no_dot"},
      {std::string(199, 'a') + "\u00e7.mov", std::string(199, 'a')},
  };
  for (const auto& n : names) EXPECT_EQ(suggest_frame_name(n.file_name), n.stem) << n.file_name;
}

// ffprobe writes 0/0 for an unknown rate, so that value passes the choice on to r_frame_rate. A
// negative rate is not usable either.
TEST(CopyFrameRate, AvgFirstThenTheStreamRateAndNothingElse) {
  struct Case {
    const char* json;
    std::optional<double> rate;
  } cases[] = {
      {R"({"streams":[{"avg_frame_rate":"25/1","r_frame_rate":"50/1"}]})", 25.0},
      {R"({"streams":[{"avg_frame_rate":"0/0","r_frame_rate":"30000/1001"}]})", 30000.0 / 1001},
      {R"({"streams":[{"avg_frame_rate":"0/0","r_frame_rate":"0/0"}]})", std::nullopt},
      {R"({"streams":[{"avg_frame_rate":"-25/1"}]})", std::nullopt},
      {R"({"streams":[]})", std::nullopt},
      {"{}", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = komut::uretim::frame_rate_from_json(c.json);
    // Stops before the value is read when only one side has a rate.
    ASSERT_EQ(got.has_value(), c.rate.has_value()) << c.json;
    if (got) EXPECT_DOUBLE_EQ(*got, *c.rate) << c.json;
  }
}

TEST(CopyFrameRate, APathLeavingTheCopiesFolderIsNeverProbed) {
  TempDir tmp;
  const fs::path proxies = fs::path(tmp.path()) / "proxies";
  fs::create_directories(proxies);
  const fs::path outside = fs::path(tmp.path()) / "clip.mp4";
  // Makes a real one-second video at 25 fps, so this test needs ffmpeg on the path. The quotes
  // keep a folder name with spaces as one argument.
  ASSERT_EQ(
      std::system(
          ("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25:duration=1 '" +
           outside.string() + "'")
              .c_str()),
      0);
  // The two files have the same bytes, so a different answer for them can come only from where
  // they lie.
  fs::copy_file(outside, proxies / "copy.mp4");
  EXPECT_NEAR(komut::uretim::copy_frame_rate(proxies, proxies / "copy.mp4").value_or(0), 25.0,
              1e-9);
  // The text of this path begins with the copies folder, but ".." leads out of it. Comparing
  // prefixes without resolving the path would let it through.
  EXPECT_FALSE(komut::uretim::copy_frame_rate(proxies, proxies / ".." / "clip.mp4"))
      << "a real video, yet outside";
  EXPECT_FALSE(komut::uretim::copy_frame_rate(proxies, outside));
  EXPECT_FALSE(komut::uretim::copy_frame_rate(proxies, proxies / "missing.mp4"));
  EXPECT_FALSE(komut::uretim::copy_frame_rate(proxies, proxies));
}

}  // namespace
}  // namespace corvak::komut
