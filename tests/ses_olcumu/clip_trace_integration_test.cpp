// The trace of one clip through real ffmpeg: the command it builds, what the
// trace holds, the listening copy (kept from a caller that gave up) and the
// classifier's temporary WAV.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ses_olcumu/clip_trace.h"
#include "ses_olcumu/sound_fixtures.h"
#include "support/temp_home.h"
#include "surec/programs.h"

namespace corvak::ses_olcumu {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Checks how one clip becomes a sound trace: first the ffmpeg arguments alone, then whole runs on
// small clips made by ffmpeg. One ffmpeg call can feed up to three outputs: raw samples on a pipe
// for the levels, a listening copy, and a WAV for the classifier. The runs take a SoundTraceTools
// value, so a test can drop the classifier or put a script in place of either program. After the
// runs the tests also look for what must be gone, such as half-written copies, private folders and
// stalled processes.
const Args kPipe = {"-vn", "-sn", "-dn", "-ac", "1", "-ar", "16000", "-f", "s16le", "pipe:1"};
// The format is named outright because ffmpeg cannot tell it from a name ending in .yarim.
Args copy_args(const std::string& temp) {
  return {"-vn", "-sn",  "-dn", "-ac", "1",   "-ar", "22050", "-c:a",
          "aac", "-b:a", "40k", "-f",  "mp4", "-y",  temp};
}
// Same rate and single channel as the pipe output, but in a WAV container.
Args wav_args(const std::string& wav) {
  return {"-vn",  "-sn",       "-dn", "-ac", "1",  "-ar", "16000",
          "-c:a", "pcm_s16le", "-f",  "wav", "-y", wav};
}
Args joined(std::initializer_list<Args> parts) {
  Args all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The last argument of audio_input_args is the number of outputs that follow. ffmpeg applies
// options to the next output named, so each output needs its own map in front of it.
TEST(SoundTraceCommand, OneTwoOrThreeOutputsAfterTheInput) {
  const Args head = {"-v", "error", "-nostdin", "-i", "/c/clip.mov"};
  // One stream: every output maps it.
  EXPECT_EQ(sound_trace_arguments("/c/clip.mov", scan::audio_input_args(1, 2, {}, 1), std::nullopt,
                                  std::nullopt),
            joined({head, {"-map", "0:2"}, kPipe}));
  EXPECT_EQ(sound_trace_arguments("/c/clip.mov", scan::audio_input_args(1, 2, {}, 2),
                                  fs::path("/p/42.m4a.yarim"), std::nullopt),
            joined({head, {"-map", "0:2"}, kPipe, {"-map", "0:2"}, copy_args("/p/42.m4a.yarim")}));
  // Two streams are mixed and split, one branch per output.
  const auto two = scan::audio_input_args(2, std::nullopt, {}, 3);
  EXPECT_EQ(
      sound_trace_arguments("/c/clip.mov", two, fs::path("/p/42.m4a.yarim"), fs::path("/t/w.wav")),
      joined({head,
              two.global,
              {"-map", "[s0]"},
              kPipe,
              {"-map", "[s1]"},
              copy_args("/p/42.m4a.yarim"),
              {"-map", "[s2]"},
              wav_args("/t/w.wav")}));
  // Branches are numbered by the outputs present: without a listening copy the WAV takes [s1], not
  // the [s2] it had above.
  const auto mixed = scan::audio_input_args(2, std::nullopt, {}, 2);
  EXPECT_EQ(
      sound_trace_arguments("/c/clip.mov", mixed, std::nullopt, fs::path("/t/w.wav")),
      joined(
          {head, mixed.global, {"-map", "[s0]"}, kPipe, {"-map", "[s1]"}, wav_args("/t/w.wav")}));
  // The suffix is added to the full name, so the extension .m4a stays in it.
  EXPECT_EQ(listening_temp_name("/p/42.m4a"), fs::path("/p/42.m4a.yarim"));
}

class ClipSoundTrace : public testing::HomeTest {
 protected:
  // A fatal failure here keeps the test body from running, so a machine without ffmpeg reports a
  // failure rather than a skip.
  void SetUp() override { ASSERT_TRUE(ffmpeg_available()) << "ffmpeg is needed"; }
  // The usual tools minus the classifier, so that ffmpeg is the one outside program that matters.
  SoundTraceTools without_classifier() {
    auto tools = default_sound_trace_tools();
    tools.classifier.reset();
    return tools;
  }
  // The folder must exist, since the iterator throws on a missing one; subfolders are not
  // searched.
  std::vector<fs::path> leftovers(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().string().ends_with(".yarim")) found.push_back(e.path());
    return found;
  }
};

TEST_F(ClipSoundTrace, AClipWithoutSoundHasNoTraceAndLeavesNoCopy) {
  const auto clip = root() / "mute.mov";
  ASSERT_TRUE(fixtures::make_silent_movie(clip));
  const auto copies = root() / "ses";
  // Created beforehand, so a copy that is absent afterwards cannot be blamed on a missing folder.
  fs::create_directories(copies);
  EXPECT_FALSE(
      classify_sound_environment_with(without_classifier(), copies / "1.m4a", clip.string()));
  EXPECT_FALSE(fs::exists(copies / "1.m4a"));
  EXPECT_TRUE(leftovers(copies).empty());
  EXPECT_FALSE(classify_sound_environment_with(without_classifier(), std::nullopt,
                                               (root() / "absent.mov").string()));
}

TEST_F(ClipSoundTrace, LevelsAndACopyWithoutTheClassifier) {
  const auto clip = root() / "tone.mov";
  ASSERT_TRUE(fixtures::make_clip(clip, "sine=f=440:r=16000:d=2", 2));
  const auto copies = root() / "ses";
  fs::create_directories(copies);
  auto trace =
      classify_sound_environment_with(without_classifier(), copies / "5.m4a", clip.string());
  ASSERT_TRUE(trace);
  EXPECT_EQ(trace->sure_ms, 2000u);
  EXPECT_EQ(trace->sahne, "{}");
  for (const auto& e : trace->olaylar) EXPECT_NE(e.tur, "ruzgar");
  // Two seconds are 100 blocks of 20 ms, and the envelope holds one byte for each pair of blocks.
  EXPECT_EQ(trace->zarf.size(), 50u);
  EXPECT_EQ(trace->dalga_ms, 10u);
  // The trace names the final path, not the temporary one used while writing.
  EXPECT_EQ(trace->dinleme, copies / "5.m4a");
  EXPECT_GT(fs::file_size(copies / "5.m4a"), 0u);
  EXPECT_TRUE(leftovers(copies).empty());

  auto no_copy = classify_sound_environment_with(without_classifier(), std::nullopt, clip.string());
  ASSERT_TRUE(no_copy);
  EXPECT_FALSE(no_copy->dinleme);
}

// The caller of a measure gives up on it before or after its copy is placed:
// either way exactly one of them knows the copy must go.
TEST_F(ClipSoundTrace, ACopyIsPlacedOnlyUntilItsCallerGivesUp) {
  const auto clip = root() / "tone.mov";
  ASSERT_TRUE(fixtures::make_clip(clip, "sine=f=440:r=16000:d=1", 1));
  const auto copies = root() / "ses";
  fs::create_directories(copies);
  for (const bool given_up_first : {true, false}) {
    SCOPED_TRACE(given_up_first);
    const auto copy = copies / (given_up_first ? "1.m4a" : "2.m4a");
    // A new handover for each pass, since giving up is remembered in it.
    ListeningCopyHandover handover;
    // False means that no copy has been placed yet, so the caller has nothing to remove; from then
    // on the measure must not place one.
    if (given_up_first) EXPECT_FALSE(handover.give_up());
    auto trace =
        classify_sound_environment_with(without_classifier(), copy, clip.string(), &handover);
    // Giving up concerns the copy alone; the trace is still returned.
    ASSERT_TRUE(trace);
    EXPECT_EQ(trace->dinleme.has_value(), !given_up_first);
    EXPECT_EQ(fs::exists(copy), !given_up_first);
    if (!given_up_first) EXPECT_TRUE(handover.give_up()) << "the caller removes the copy";
    EXPECT_TRUE(leftovers(copies).empty());
  }
}

TEST_F(ClipSoundTrace, OnlyWholeBlocksCount) {
  // 10.01 s at 16 kHz: 500 whole blocks and 10 ms left over.
  const auto clip = root() / "long.wav";
  ASSERT_TRUE(
      fixtures::make_with_ffmpeg("-f lavfi -i sine=f=300:r=16000:d=10.01 -c:a pcm_s16le", clip));
  auto trace = classify_sound_environment_with(without_classifier(), std::nullopt, clip.string());
  ASSERT_TRUE(trace);
  // 10.01 seconds are 160160 samples: 500 blocks of 320 with 160 left over, and 500 times 20 ms
  // gives 10000.
  EXPECT_EQ(trace->sure_ms, 10000u);
}

TEST_F(ClipSoundTrace, EachCallWritesItsOwnPrivateWavAndRemovesIt) {
  const auto clip = root() / "tone.mov";
  ASSERT_TRUE(fixtures::make_clip(clip, "sine=f=440:r=16000:d=1", 1));
  const auto seen = root() / "seen.txt";
  // Records the WAV it was given and the mode of the folder holding it.
  const auto program = write_file(
      "fake-sesortami",
      "#!/bin/sh\necho \"$1 $(stat -c %a \"$(dirname \"$1\")\")\" >> '" + seen.string() +
          "'\ntest -s \"$1\" && "
          "printf '{\"ok\":true,\"pencereler\":[[0,1000,{\"wind\":0.9,\"music\":0.8}]]}'\n",
      true);
  auto tools = without_classifier();
  // The script prints its answer only if the WAV it was given is not empty, so the scene checked
  // below also proves that ffmpeg had written sound by then.
  tools.classifier = program.string();
  for (int i = 0; i < 2; ++i) {
    auto trace = classify_sound_environment_with(tools, std::nullopt, clip.string());
    ASSERT_TRUE(trace);
    // The value is not the score: the single window scored 0.8 for music, yet the scene gives 1.0.
    EXPECT_EQ(trace->sahne, R"({"muzik":1.0})");
    ASSERT_FALSE(trace->olaylar.empty());
    EXPECT_EQ(trace->olaylar.back(), (SoundEvent{"ruzgar", 0, 1000}));
  }
  std::istringstream lines(testing::read_file(seen));
  std::set<std::string> wavs;
  // Splits each line at white space into path and mode, so the temporary path must not contain a
  // space.
  for (std::string wav, mode; lines >> wav >> mode;) {
    // Mode 700 lets only the owner into the folder that holds the WAV.
    EXPECT_EQ(mode, "700") << wav;
    wavs.insert(wav);
  }
  // Two runs in one process share the process id in the name, so two distinct paths show that the
  // rest of the path differs for each call.
  ASSERT_EQ(wavs.size(), 2u);
  for (const auto& w : wavs) {
    const fs::path wav(w);
    EXPECT_TRUE(
        wav.filename().string().starts_with("corvak-ses-" + std::to_string(::getpid()) + "-"))
        << w;
    EXPECT_TRUE(wav.parent_path().filename().string().starts_with("corvak-ses-")) << w;
    EXPECT_FALSE(fs::exists(wav)) << w;
    EXPECT_FALSE(fs::exists(wav.parent_path())) << "the private folder is gone once unused: " << w;
  }
}

TEST_F(ClipSoundTrace, AStalledDecoderIsKilledAndGivesNoTrace) {
  const auto pid_file = root() / "ffmpeg.pid";
  // exec keeps the shell's process id, so the number written first is that of the sleeping process
  // to be killed. The 64000 bytes sent before it are 2 seconds of sound, which shows that levels
  // already read do not rescue a stalled run.
  const auto fake = write_file(
      "fake-ffmpeg",
      "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nhead -c 64000 /dev/zero\nexec sleep 600\n",
      true);
  const auto clip = root() / "tone.mov";
  ASSERT_TRUE(fixtures::make_clip(clip, "sine=f=440:r=16000:d=1", 1));
  // Half a second without data ends the run, far below the 600 seconds the script would sleep.
  SoundTraceTools tools{.ffmpeg = Command{fake.string(), {}},
                        .classifier = std::nullopt,
                        .silence_limit = std::chrono::milliseconds(500)};
  const auto copies = root() / "ses";
  fs::create_directories(copies);
  EXPECT_FALSE(classify_sound_environment_with(tools, copies / "3.m4a", clip.string()));
  const pid_t fake_pid = read_pid(pid_file);
  ASSERT_GT(fake_pid, 0);
  // The decoder is a direct child, so it must be collected as well as killed; a zombie would still
  // show a state here.
  EXPECT_EQ(process_state(fake_pid), '?');  // killed and reaped
  EXPECT_FALSE(fs::exists(copies / "3.m4a"));
}

}  // namespace
}  // namespace corvak::ses_olcumu
