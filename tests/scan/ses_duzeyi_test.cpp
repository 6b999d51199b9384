// Audio levels from ffmpeg's volumedetect output: the parsers over captured
// text, and the worker against a recording ffmpeg (extra windows of a quiet
// long clip, clips without sound, failed runs, progress).
#include <gtest/gtest.h>

#include "makine/machine_clock.h"
#include "makine/progress.h"
#include "scan/ses_duzeyi.h"
#include "support/catalogue_state.h"
#include "support/fake_ffmpeg.h"

namespace corvak::scan {
namespace {

using corvak::testing::FakeFfmpeg;
using corvak::testing::FfmpegArgs;

// Imitates what ffmpeg logs once it has opened an input. The duration is pasted in as given, so
// "N/A" can be tried, and audio=false leaves out the line that tells a clip with sound from one
// without.
std::string captured(const std::string& duration, const std::string& levels, bool audio = true) {
  return "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/m/clip.mov':\n"
         "  Duration: " +
         duration +
         ", start: 0.000000, bitrate: 1130 kb/s\n"
         "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p, 320x180\n" +
         (audio ? "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo\n"
                : "") +
         levels;
}

// An empty max leaves the max_volume line out altogether. std::to_string writes six decimals, so
// -45.2 becomes "-45.200000" and still parses back to the same double.
std::string levels(double mean, std::optional<double> max) {
  std::string text =
      "[Parsed_volumedetect_0 @ 0x55d1] n_samples: 5760000\n"
      "[Parsed_volumedetect_0 @ 0x55d1] mean_volume: " +
      std::to_string(mean) + " dB\n";
  if (max) text += "[Parsed_volumedetect_0 @ 0x55d1] max_volume: " + std::to_string(*max) + " dB\n";
  return text;
}

// The first line holding the key decides even when its number is unreadable: "abc" or a bare key
// yields nothing, and the -3.0 on the next line is not used instead. A tab before the number and a
// carriage return after the unit do no harm.
TEST(Volumedetect, TheNumberAfterTheKeyOnTheFirstLineHoldingIt) {
  struct Case {
    std::string text, key;
    std::optional<double> want;
  } cases[] = {
      {levels(-45.2, std::nullopt), "mean_volume:", -45.2},
      {levels(-45.2, std::nullopt), "max_volume:", std::nullopt},
      {levels(-20.5, -1.25), "max_volume:", -1.25},
      {"mean_volume: abc dB\nmean_volume: -3.0 dB\n", "mean_volume:", std::nullopt},
      {"mean_volume:\nmean_volume: -3.0 dB\n", "mean_volume:", std::nullopt},
      {"x mean_volume:\t-7 dB\r\n", "mean_volume:", -7.0},
      {"", "mean_volume:", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_volumedetect(c.text, c.key), c.want) << c.text;
}

// Hours, minutes and seconds are added up with the fraction kept: 01:00:01.50 is 3600 + 0 + 1.5 =
// 3601.5. An unknown duration gives no value instead of zero.
TEST(Volumedetect, TheDurationLineGivesSeconds) {
  struct Case {
    std::string text;
    std::optional<double> want;
  } cases[] = {
      {captured("00:02:00.00", ""), 120.0},
      {captured("01:00:01.50", ""), 3601.5},
      {captured("N/A", ""), std::nullopt},
      {"no such line\n", std::nullopt},
      {"    Duration: 00:01:30.00, start: 0\n", 90.0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_duration_line(c.text), c.want) << c.text;
}

class AudioLevels : public corvak::testing::CatalogueStateTest {
 protected:
  // The worker over `n` clips, every run answered by `respond`.
  std::vector<AudioLevelReport> pass(std::size_t n, FakeFfmpeg::Respond respond) {
    // Set up before the pass and alive until its calls are copied out, so the runs made by the
    // pass reach the fake and not a real ffmpeg.
    FakeFfmpeg ffmpeg(std::move(respond));
    AudioLevelRun run;
    // Ids count from 1 while the path stays the same, so a responder can tell runs apart by their
    // other arguments only.
    for (std::size_t i = 0; i < n; ++i) run.items.push_back({std::int64_t(i + 1), "/m/clip.mov"});
    run.app = app_.get();
    run.state = state_.get();
    auto [tx, rx] = app::Channel<AudioLevelReport>::make();
    {
      // The sender dies with this block. The loop below ends only when no sender is left, so
      // keeping it alive would leave recv waiting after the last report.
      auto sender = std::move(tx);
      run_audio_level_pass(run, &sender);
    }
    // Replaced on each pass, so starts() and the argument checks speak of the latest pass alone.
    calls_ = ffmpeg.calls();
    std::vector<AudioLevelReport> reports;
    while (auto r = rx.recv()) reports.push_back(*r);
    return reports;
  }
  // A run with -ss is an extra window and any other is the first measure; all windows get the same
  // text. The strings are captured by value because the responder outlives this call.
  static FakeFfmpeg::Respond answers(std::string first, std::string windows) {
    return [first, windows](const FfmpegArgs& args) -> std::expected<RunOutput, RunFailure> {
      return RunOutput{"", corvak::testing::has_arg(args, "-ss") ? windows : first, true};
    };
  }
  // Start positions in the order of the runs, kept as the exact text handed to ffmpeg, so the
  // three decimals are checked too.
  std::vector<std::string> starts() const {
    std::vector<std::string> s;
    for (const auto& c : calls_)
      if (corvak::testing::has_arg(c, "-ss")) s.push_back(corvak::testing::arg_after(c, "-ss"));
    return s;
  }
  std::vector<FfmpegArgs> calls_;
};

// Extra windows need both a mean of -32.0 dB or lower and a duration above 90 s. For 120 s they
// start at 30, 60 and 90 s, and a louder window replaces mean and peak together: -40/-30 followed
// by a window of -12 without a peak ends as -12/-12, not -12/-30. Quieter or unreadable windows
// leave the first result alone.
TEST_F(AudioLevels, AQuietFirstMinuteOfALongClipIsHeardAtThreeMorePlaces) {
  struct Case {
    const char* what;
    std::string first, windows;
    std::vector<std::string> starts;
    AudioLevelReport want;
  } cases[] = {
      {"-31.9 dB is not quiet",
       captured("00:02:00.00", levels(-31.9, -10)),
       levels(-5, -1),
       {},
       {1, -31.9, -10}},
      {"-32.0 dB is",
       captured("00:02:00.00", levels(-32.0, -10)),
       levels(-12, -2),
       {"30.000", "60.000", "90.000"},
       {1, -12, -2}},
      {"a louder window without a peak",
       captured("00:02:00.00", levels(-40, -30)),
       levels(-12, std::nullopt),
       {"30.000", "60.000", "90.000"},
       {1, -12, -12}},
      {"quieter windows keep the first",
       captured("00:02:00.00", levels(-40, -30)),
       levels(-60, -50),
       {"30.000", "60.000", "90.000"},
       {1, -40, -30}},
      {"exactly 90 s is not long",
       captured("00:01:30.00", levels(-50, -30)),
       levels(-5, -1),
       {},
       {1, -50, -30}},
      {"failed windows are skipped",
       captured("00:02:00.00", levels(-50, -30)),
       "garbage",
       {"30.000", "60.000", "90.000"},
       {1, -50, -30}},
      {"a mean without a peak reports it twice",
       captured("00:00:10.00", levels(-45.2, std::nullopt)),
       "",
       {},
       {1, -45.2, -45.2}},
      {"no audio stream", captured("00:00:10.00", "", false), "", {}, {1, -99, -99}},
  };
  for (const auto& c : cases) {
    const auto got = pass(1, answers(c.first, c.windows));
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].file_id, c.want.file_id) << c.what;
    EXPECT_NEAR(got[0].mean_db, c.want.mean_db, 1e-9) << c.what;
    EXPECT_NEAR(got[0].peak_db, c.want.peak_db, 1e-9) << c.what;
    // Has to be checked inside the loop, before the next pass overwrites the recorded calls.
    EXPECT_EQ(starts(), c.starts) << c.what;
  }
}

TEST_F(AudioLevels, TheFirstMeasureAsksForOneMinuteOfSoundOnly) {
  (void)pass(1, answers(captured("00:00:10.00", levels(-20, -3)), ""));
  ASSERT_EQ(calls_.size(), 1u);
  // The whole list is compared, order included. The info log level matters because volumedetect
  // prints its results there, and -vn spares decoding the picture for a sound measurement.
  const FfmpegArgs want = {"-v",  "info", "-threads", "1",     "-i",  "/m/clip.mov",
                           "-t",  "60",   "-map",     "0:a:0", "-af", "volumedetect",
                           "-vn", "-f",   "null",     "-"};
  EXPECT_EQ(calls_[0], want);
}

TEST_F(AudioLevels, AFailingRunIsStillReadButOneThatNeverRanGivesNothing) {
  // ffmpeg exits non-zero when there is no sound to map: it still opened the
  // input, so the clip is stored as silent and not measured again.
  const std::string no_map =
      captured("00:00:10.00", "Stream map '0:a:0' matches no streams.\n", false);
  // The last field of the answer marks the run as failed, yet its text still decides: the input
  // was opened and lists no audio, so both levels become -99.
  auto failed = pass(1, [&](const FfmpegArgs&) -> std::expected<RunOutput, RunFailure> {
    return RunOutput{"", no_map, false};
  });
  EXPECT_EQ(failed, (std::vector<AudioLevelReport>{{1, -99, -99}}));
  // These clips give no report at all. The last row differs from a silent clip only in that an
  // audio stream is listed: sound exists but no mean was printed, so the level is unknown and must
  // not be stored as silence.
  struct Case {
    const char* what;
    std::expected<RunOutput, RunFailure> answer;
  } none[] = {
      {"not started", std::unexpected(RunFailure::NotStarted)},
      {"stopped at its limit", std::unexpected(RunFailure::TimedOut)},
      {"never opened the input", RunOutput{"", "/m/clip.mov: No such file or directory\n", false}},
      {"no mean", RunOutput{"", captured("00:00:10.00", ""), true}},
  };
  for (const auto& c : none) {
    auto got = pass(1, [&](const FfmpegArgs&) { return c.answer; });
    EXPECT_TRUE(got.empty()) << c.what;
  }
}

// Every read moves the clock on, so no progress report is held back.
class TickingClock final : public MonotonicClock {
 public:
  // The first read gives 1010 s, the next 1020 s, and so on, so two reads are at least ten seconds
  // apart.
  time_point now() const override { return time_point(std::chrono::seconds(ticks_ += 10)); }

 private:
  // Mutable because now() is const, and atomic so that reads from several threads still get
  // distinct times.
  mutable std::atomic<std::int64_t> ticks_{1000};
};

TEST_F(AudioLevels, ThirtyThreeClipsReportProgressAt16And32And33) {
  makine::reset_progress_routing();
  makine::set_mono_clock(std::make_shared<TickingClock>());
  const auto got = pass(33, answers(captured("00:00:10.00", levels(-20, -3)), ""));
  // The clock is installed globally, so it is put back before the checks and does not leak into
  // later tests.
  makine::reset_clocks();
  EXPECT_EQ(got.size(), 33u);
  std::vector<std::uint64_t> done;
  for (const auto& [name, payload] : events())
    if (name == "progress") done.push_back(payload.value("done", 0));
  // A report comes after every 16 clips and once more at the end: 33 = 16 + 16 + 1. Without the
  // closing one the count would stay at 32.
  EXPECT_EQ(done, (std::vector<std::uint64_t>{16, 32, 33}));
}

TEST_F(AudioLevels, ARestoreStopsTheWorkersBeforeTheNextClip) {
  // Set before the pass begins, so the flag has to be looked at ahead of the very first clip; the
  // empty call list shows that no ffmpeg was started.
  state_->stop_passes = true;
  EXPECT_TRUE(pass(3, answers(captured("00:00:10.00", levels(-20, -3)), "")).empty());
  EXPECT_TRUE(calls_.empty());
  // Cleared first, so the second half tests the quitting flag by itself.
  state_->stop_passes = false;
  state_->stopping = true;
  EXPECT_EQ(pass(1, answers(captured("00:00:10.00", levels(-20, -3)), "")).size(), 1u)
      << "quitting alone does not stop a level pass";
}

}  // namespace
}  // namespace corvak::scan
