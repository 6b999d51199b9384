// Filmstrip builds against a recording ffmpeg: seek times and arguments,
// the fall-backs of a tile that cannot be decoded, the clean-up of tiles,
// and the per-clip job (existing file, unreachable clip, stop and quit,
// two builds of one clip at once, a build left running by its caller).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "derived_media_key/derived_media_key.h"
#include "kare/tone_mapping.h"
#include "makine/bookkeeping.h"
#include "makine/stage_counters.h"
#include "scan/serit.h"
#include "support/fake_ffmpeg.h"
#include "support/temp_home.h"

namespace corvak::scan {
namespace {

namespace fs = std::filesystem;
using corvak::testing::FakeFfmpeg;
using corvak::testing::FfmpegArgs;

// Scales until both sides cover 720x540, then crops the excess, so that every tile has the same
// size, as hstack needs equal heights. A 1920x1080 picture becomes 960x540 and loses 240 columns.
const std::string kBaseChain =
    "scale=720:540:force_original_aspect_ratio=increase:in_range=auto:out_range=pc,crop=720:540,"
    "setsar=1";

// A file that cannot be opened gives an empty string, which no comparison with a "frame@" text
// accepts by mistake.
std::string content_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the output (the last argument) with the seek time as its content.
std::expected<RunOutput, RunFailure> writes_output(const FfmpegArgs& args) {
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the run reports success. A join has no -ss and therefore writes a bare "frame@".
  std::ofstream(args.back(), std::ios::binary)
      << "frame@" << corvak::testing::arg_after(args, "-ss");
  return RunOutput{"", "", true};
}

// Tile runs filter with -vf, so this argument alone tells the join from them.
bool is_join_run(const FfmpegArgs& args) {
  return corvak::testing::has_arg(args, "-filter_complex");
}

// Nothing but the strip itself (no tile, no half-joined file) in the folder.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// Goes by the output name and not by the seek time, so for index 0 it matches both the normal run
// and the second try at the clip's first frame.
bool is_tile_run(const FfmpegArgs& args, int index) {
  return args.back().ends_with(".kare" + std::to_string(index) + ".jpg");
}

// Gives each test an existing clip and an empty strip folder. The clip's bytes are no video, which
// does not matter because a fake answers for ffmpeg; what counts is that the path exists.
class Filmstrip : public corvak::testing::HomeTest {
 protected:
  void SetUp() override {
    // Asked once per process with the real ffmpeg, before any fake is in place.
    (void)kare::videotoolbox_available();
    clip_ = root() / "clip.mp4";
    corvak::testing::touch(clip_, "video");
    folder_ = root() / "filmstrips";
    fs::create_directories(folder_);
    // The name follows from the folder and the clip's path alone, so the tests can look for the
    // strip and its tiles without asking the build.
    strip_ = filmstrip_file(folder_, clip_.string());
  }
  bool no_tiles_left() const {
    for (int i = 0; i < kFilmstripTiles; ++i)
      if (fs::exists(filmstrip_tile(strip_, i))) return false;
    return true;
  }
  fs::path clip_, folder_, strip_;
};

// An unknown length is not treated as zero: it spreads the tiles from 0.498 to 9.460 s. Lengths of
// 0 and 200 ms share one set of times, 0.023 to 0.437 s, so very short clips still get ten
// different seek points.
TEST(FilmstripTimes, TheTenTilesSpreadOverTheUsableLength) {
  struct Case {
    std::optional<std::int64_t> ms;
    std::string first, last;
  } cases[] = {
      {std::nullopt, "0.498", "9.460"},
      {200, "0.023", "0.437"},
      {100'000, "4.998", "94.960"},
      {0, "0.023", "0.437"},
  };
  for (const auto& c : cases) {
    const auto times = filmstrip_tile_times(c.ms);
    ASSERT_EQ(times.size(), 10u);
    EXPECT_EQ(filmstrip_time_text(times.front()), c.first) << c.ms.value_or(-1);
    EXPECT_EQ(filmstrip_time_text(times.back()), c.last) << c.ms.value_or(-1);
    // Rising times are what makes the strip read from left to right, since tile i is taken at time
    // i.
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  }
}

// The tile index goes in before the extension, so a tile lies beside its strip and shares its key.
// Two clips with different keys can then be built in one folder without touching each other's
// tiles. The strip folder is a sibling of the thumbnail folder, not a child of it.
TEST(FilmstripNames, TheStripAndItsTilesAreNamedByTheClipsKey) {
  const std::string key = derived_media_key::derived_media_key("/m/a.mov");
  const fs::path strip = filmstrip_file("/d/filmstrips", "/m/a.mov");
  EXPECT_EQ(strip, fs::path("/d/filmstrips/" + key + "_strip4.jpg"));
  EXPECT_EQ(filmstrip_tile(strip, 0), fs::path("/d/filmstrips/" + key + "_strip4.kare0.jpg"));
  EXPECT_EQ(filmstrip_tile(strip, 9), fs::path("/d/filmstrips/" + key + "_strip4.kare9.jpg"));
  EXPECT_EQ(filmstrip_folder("/d/thumbs"), fs::path("/d/filmstrips"));
}

TEST_F(Filmstrip, ShortClipsSeekAccuratelyAndTheTilesAreJoinedInOrder) {
  FakeFfmpeg ffmpeg(writes_output);
  ASSERT_TRUE(build_filmstrip(clip_, strip_, std::nullopt, std::nullopt));
  const auto calls = ffmpeg.calls();
  // Ten tile runs and one join. The tiles run one after the other, so calls[0] to calls[9] are
  // tiles 0 to 9 and calls[10] is the join.
  ASSERT_EQ(calls.size(), 11u);
  const FfmpegArgs first = {"-v",
                            "quiet",
                            "-y",
                            "-ss",
                            "0.498",
                            "-i",
                            clip_.string(),
                            "-an",
                            "-sn",
                            "-frames:v",
                            "1",
                            "-vf",
                            kBaseChain,
                            "-q:v",
                            "4",
                            filmstrip_tile(strip_, 0).string()};
  EXPECT_EQ(calls[0], first);
  EXPECT_EQ(corvak::testing::arg_after(calls[9], "-ss"), "9.460");
  FfmpegArgs join = {"-v", "quiet", "-y"};
  // The order of the inputs decides the order in the picture, as hstack places [0:v] leftmost.
  for (int i = 0; i < 10; ++i) join.insert(join.end(), {"-i", filmstrip_tile(strip_, i).string()});
  join.insert(
      join.end(),
      {"-filter_complex", "[0:v][1:v][2:v][3:v][4:v][5:v][6:v][7:v][8:v][9:v]hstack=inputs=10[out]",
       "-map", "[out]", "-frames:v", "1", "-q:v", "4"});
  // The join's output name is not fixed by the test, so the size allows for one more argument and
  // the comparison below leaves the last one out.
  ASSERT_EQ(calls[10].size(), join.size() + 1);
  EXPECT_EQ(FfmpegArgs(calls[10].begin(), calls[10].end() - 1), join);
  const fs::path joined_into = calls[10].back();
  EXPECT_EQ(joined_into.parent_path(), folder_) << "joined beside the strip";
  EXPECT_NE(joined_into, strip_) << "never straight into the strip's name";
  EXPECT_EQ(content_of(strip_), "frame@") << "the joined file was renamed into place";
  EXPECT_EQ(folder_names(folder_), std::vector<std::string>{strip_.filename().string()});
  EXPECT_TRUE(no_tiles_left());
}

// The limit itself counts as long: 19'999 ms still seeks accurately, 20'000 ms does not. Key-frame
// seeking spares ffmpeg the decoding up to the exact time, at the price of a frame that may lie a
// little off.
TEST_F(Filmstrip, ClipsOfTwentySecondsOrMoreSeekByKeyFrames) {
  struct Case {
    std::int64_t ms;
    bool fast;
  } cases[] = {{19'999, false}, {20'000, true}, {100'000, true}, {200, false}};
  for (const auto& c : cases) {
    FakeFfmpeg ffmpeg(writes_output);
    // The strip of the previous case is still in place, yet eleven runs are expected again:
    // build_filmstrip does not look for an existing file, that check belongs to
    // make_clip_filmstrip.
    ASSERT_TRUE(build_filmstrip(clip_, strip_, c.ms, std::nullopt));
    const auto calls = ffmpeg.calls();
    ASSERT_EQ(calls.size(), 11u);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(corvak::testing::has_arg(calls[i], "+fastseek"), c.fast) << c.ms;
      EXPECT_EQ(corvak::testing::has_arg(calls[i], "-noaccurate_seek"), c.fast) << c.ms;
    }
    if (c.ms == 100'000) {
      // These are options of the input, so ffmpeg must get them before -i; the first eight
      // arguments are compared to pin that position.
      const FfmpegArgs head = {"-v",  "quiet", "-y", "-fflags", "+fastseek", "-noaccurate_seek",
                               "-ss", "4.998"};
      EXPECT_EQ(FfmpegArgs(calls[0].begin(), calls[0].begin() + 8), head);
      EXPECT_EQ(corvak::testing::arg_after(calls[9], "-ss"), "94.960");
    }
  }
}

TEST_F(Filmstrip, AnUndecodableTileRepeatsItsLeftNeighbour) {
  std::string tile3_at_join;
  FakeFfmpeg ffmpeg([&](const FfmpegArgs& args) -> std::expected<RunOutput, RunFailure> {
    // Tile 3: ffmpeg says yes but leaves no file, which is no success.
    if (is_tile_run(args, 3)) return RunOutput{"", "", true};
    // The tile has to be read while the join runs, because the build deletes all tiles before it
    // returns.
    if (is_join_run(args)) tile3_at_join = content_of(filmstrip_tile(strip_, 3));
    return writes_output(args);
  });
  ASSERT_TRUE(build_filmstrip(clip_, strip_, 10'000, std::nullopt));
  EXPECT_EQ(ffmpeg.calls().size(), 11u) << "the copy costs no ffmpeg run";
  // Index 2 is the seek time of the left neighbour, which proves that tile 3 is a copy of tile 2
  // and not a new frame.
  EXPECT_EQ(tile3_at_join, "frame@" + filmstrip_time_text(filmstrip_tile_times(10'000)[2]));
  EXPECT_TRUE(no_tiles_left());
}

// Tile 0 has no left neighbour to copy, so the build tries once more at second 0 before it gives
// up.
TEST_F(Filmstrip, AnUndecodableFirstTileTakesTheClipsFirstFrame) {
  FakeFfmpeg ffmpeg([&](const FfmpegArgs& args) -> std::expected<RunOutput, RunFailure> {
    // Fails only the regular seek, here at 4.998 s; the second try with "-ss 0" gets through.
    if (is_tile_run(args, 0) && corvak::testing::arg_after(args, "-ss") != "0")
      return RunOutput{"", "", false};
    return writes_output(args);
  });
  ASSERT_TRUE(build_filmstrip(clip_, strip_, 100'000, std::nullopt));
  const auto calls = ffmpeg.calls();
  // Ten regular tile runs, one extra for the first frame and the join make twelve.
  ASSERT_EQ(calls.size(), 12u);
  const FfmpegArgs first_frame = {"-v",
                                  "quiet",
                                  "-y",
                                  "-ss",
                                  "0",
                                  "-i",
                                  clip_.string(),
                                  "-an",
                                  "-sn",
                                  "-frames:v",
                                  "1",
                                  "-vf",
                                  kBaseChain,
                                  "-q:v",
                                  "4",
                                  filmstrip_tile(strip_, 0).string()};
  EXPECT_EQ(calls[1], first_frame) << "accurate seek, no fast-seek flags";
}

// The cases stop the build at different depths. With tile 0 and its second try gone there is
// nothing to copy from; when the join fails, all ten tiles are already on disk and must still be
// removed.
TEST_F(Filmstrip, EveryFailureLeavesNoTileAndNoStrip) {
  struct Case {
    const char* what;
    std::function<bool(const FfmpegArgs&)> fails;
  } cases[] = {
      {"tile 0 and its first frame", [](const FfmpegArgs& a) { return is_tile_run(a, 0); }},
      {"the join", [](const FfmpegArgs& a) { return is_join_run(a); }},
      {"every run", [](const FfmpegArgs&) { return true; }},
  };
  for (const auto& c : cases) {
    FakeFfmpeg ffmpeg([&](const FfmpegArgs& args) -> std::expected<RunOutput, RunFailure> {
      // Here the process never started, which the build must treat like a run that ended badly.
      if (c.fails(args)) return std::unexpected(RunFailure::NotStarted);
      return writes_output(args);
    });
    EXPECT_FALSE(build_filmstrip(clip_, strip_, 5'000, std::nullopt)) << c.what;
    EXPECT_TRUE(no_tiles_left()) << c.what;
    EXPECT_FALSE(fs::exists(strip_)) << c.what;
  }
}

TEST_F(Filmstrip, AJoinCutShortHalfWayLeavesNothingThatLooksFinished) {
  // The join writes part of its picture and then fails, as a killed run would.
  FakeFfmpeg ffmpeg([](const FfmpegArgs& args) -> std::expected<RunOutput, RunFailure> {
    if (!is_join_run(args)) return writes_output(args);
    std::ofstream(args.back(), std::ios::binary) << "\xFF\xD8half";
    // The file exists but the run reports failure, so the file's presence alone must not lead to
    // the rename.
    return RunOutput{"", "", false};
  });
  EXPECT_FALSE(build_filmstrip(clip_, strip_, 5'000, std::nullopt));
  // Looking for the strip's name would not be enough: the half-joined file has a name of its own,
  // so the whole folder must be empty.
  EXPECT_TRUE(folder_names(folder_).empty()) << "no strip, no tile and no half-joined file";
}

TEST_F(Filmstrip, MakingTheFileCountsOneFilmstripRunWhateverTheResult) {
  auto& stage = makine::performance_stage("filmstrip");
  // The counter belongs to the whole process and other tests may have raised it, so only the
  // difference is checked.
  const auto before = stage.count.load();
  {
    FakeFfmpeg ffmpeg(
        [](const FfmpegArgs&) { return std::expected<RunOutput, RunFailure>(RunOutput{}); });
    EXPECT_FALSE(make_filmstrip_file(clip_, strip_, 5'000, std::nullopt));
    // The two runs are tile 0 at its own time and again at second 0; after both fail no further
    // tile is tried.
    EXPECT_EQ(ffmpeg.calls().size(), 2u) << "without hardware decoding there is no second build";
  }
  {
    FakeFfmpeg ffmpeg(writes_output);
    EXPECT_TRUE(make_filmstrip_file(clip_, strip_, 5'000, std::nullopt));
  }
  // One for the failed call and one for the successful call, however many ffmpeg runs each of them
  // took.
  EXPECT_EQ(stage.count.load(), before + 2);
}

// Moves from the bare build to the job for one clip, which first looks for a finished file and
// then decides what a failure means: an empty path is stored and ends the matter, std::nullopt
// stores nothing and leaves the clip for a later round.
class ClipFilmstrip : public Filmstrip {
 protected:
  FilmstripCandidate candidate(std::int64_t id, const fs::path& path) {
    // Five seconds is under the key-frame limit, so these builds seek accurately.
    return {id, path.string(), 5'000, std::nullopt};
  }
  std::atomic<bool> stop_{false}, closing_{false};
};

TEST_F(ClipFilmstrip, AnExistingFileIsGivenWithoutAnyRun) {
  // A file under the strip's name is taken as finished without a look at its content. This is why
  // the join writes elsewhere and renames: a partial file under this name would be handed out from
  // then on.
  corvak::testing::touch(strip_);
  FakeFfmpeg ffmpeg(writes_output);
  const auto got = make_clip_filmstrip(candidate(7, clip_), folder_, stop_, closing_);
  EXPECT_EQ(got, (FilmstripResult{7, strip_.string()}));
  EXPECT_TRUE(ffmpeg.calls().empty());
}

TEST_F(ClipFilmstrip, AReachableClipThatFailsIsMarkedWithTheEmptyText) {
  FakeFfmpeg ffmpeg(
      [](const FfmpegArgs&) { return std::expected<RunOutput, RunFailure>(RunOutput{}); });
  EXPECT_EQ(make_clip_filmstrip(candidate(8, clip_), folder_, stop_, closing_),
            (FilmstripResult{8, ""}));
  // The clip itself could be reached, so it must not also be noted as unreachable.
  EXPECT_FALSE(makine::is_unreachable_noted(kFilmstripChannel, 8));
}

TEST_F(ClipFilmstrip, AnUnreachableClipIsNotedUnderSeritAndGivesNothing) {
  // The notes are shared by the whole process; they are cleared before and after so that no other
  // test's ids count here and id 9 does not stay behind.
  makine::forget_unreachable_clips();
  FakeFfmpeg ffmpeg(writes_output);
  EXPECT_EQ(make_clip_filmstrip(candidate(9, root() / "gone.mp4"), folder_, stop_, closing_),
            std::nullopt);
  EXPECT_TRUE(ffmpeg.calls().empty());
  EXPECT_TRUE(makine::is_unreachable_noted(kFilmstripChannel, 9));
  makine::forget_unreachable_clips();
}

TEST_F(ClipFilmstrip, AFailedBuildCutShortByAStopOrByQuittingStoresNothing) {
  for (std::atomic<bool>* flag : {&stop_, &closing_}) {
    FakeFfmpeg ffmpeg([&](const FfmpegArgs&) -> std::expected<RunOutput, RunFailure> {
      flag->store(true);  // the exit sequence killed ffmpeg
      return RunOutput{};
    });
    // The same failing run with both flags down would give the empty path, as for clip 8 above. A
    // raised flag turns it into std::nullopt, so that an interrupted clip is not marked as failed
    // for good.
    EXPECT_EQ(make_clip_filmstrip(candidate(10, clip_), folder_, stop_, closing_), std::nullopt);
    flag->store(false);
  }
}

TEST_F(ClipFilmstrip, ABuildLeftRunningRunsNoMoreOnceItComesBackAndLeavesNothing) {
  // Tile 3's run does not come back until the test lets it: the worker is
  // stopped meanwhile and stops waiting for the build.
  std::promise<void> let_go;
  // Shared, so that the fake keeps its own copy to wait on while the promise stays with the test.
  std::shared_future<void> gone = let_go.get_future().share();
  FakeFfmpeg ffmpeg([&, gone](const FfmpegArgs& args) {
    if (is_tile_run(args, 3)) {
      stop_.store(true);
      gone.wait_for(std::chrono::seconds(5));  // never for good, should the build be waited for
    }
    return writes_output(args);
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(make_clip_filmstrip(candidate(12, clip_), folder_, stop_, closing_), std::nullopt);
  // A call that waited for the build would sit through the five seconds of tile 3's run, so less
  // than three proves that it left early.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
  let_go.set_value();
  // The run in flight ends and writes its tile; the build then gives up.
  for (int i = 0; i < 200 && !folder_names(folder_).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Leaves time for a further run to show up, without which the count below could be taken too
  // early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(folder_names(folder_).empty()) << "no tile and no strip";
  // Tiles 0, 1, 2 and the held tile 3.
  EXPECT_EQ(ffmpeg.calls().size(), 4u) << "no run after the one in flight";
  // A later round builds the clip: the build left behind holds nothing.
  stop_.store(false);
  EXPECT_EQ(make_clip_filmstrip(candidate(12, clip_), folder_, stop_, closing_),
            (FilmstripResult{12, strip_.string()}));
  // The four runs from before and a full build of eleven. A lock still held by the abandoned build
  // would have kept this call from making the strip.
  EXPECT_EQ(ffmpeg.calls().size(), 15u);
}

TEST_F(ClipFilmstrip, TwoBuildsOfOneClipAtOnceRunFfmpegForOneOnly) {
  FakeFfmpeg ffmpeg([](const FfmpegArgs& args) {
    // Slows each run so that the two calls really overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return writes_output(args);
  });
  std::optional<FilmstripResult> a, b;
  std::thread first(
      [&] { a = make_clip_filmstrip(candidate(11, clip_), folder_, stop_, closing_); });
  std::thread second(
      [&] { b = make_clip_filmstrip(candidate(11, clip_), folder_, stop_, closing_); });
  // Each thread writes only its own result, and both are read after the joins, so they need no
  // lock.
  first.join();
  second.join();
  EXPECT_EQ(a, (FilmstripResult{11, strip_.string()}));
  EXPECT_EQ(b, a);
  // Eleven runs are one build; the other call gets the same path without starting ffmpeg.
  EXPECT_EQ(ffmpeg.calls().size(), 11u);
  EXPECT_TRUE(no_tiles_left());
}

}  // namespace
}  // namespace corvak::scan
