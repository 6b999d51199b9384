// corvak-sesortami on sound made here: speech, a melody, wind, babble, silence.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "tool_test_support.h"

namespace corvak::tools::ruruvazed {
namespace {

using corvak::testing::run_program;
using corvak::testing::shell_media;
using nlohmann::json;

const std::string kTool = corvak::testing::tool_path("corvak-sesortami");
// Output format for sox: 16 kHz, mono, 16 bit. The spaces at both ends let it be pasted between
// other words of a command.
const char* kTo16k = " -r 16000 -c 1 -b 16 ";

// espeak-ng picks its own sample rate, so its file goes through sox and is then removed. OUT in
// these commands stands for the target file and also serves as the prefix for temporary ones.
std::string speech_wav() {
  return shell_media(
             "s-speech.wav",
             std::string("espeak-ng -v en -s 150 -w OUT.raw.wav 'The quick brown fox jumps "
                         "over the lazy dog. Today we are filming near the river, and the "
                         "light is changing fast, so we should hurry.' && sox OUT.raw.wav") +
                 kTo16k + "OUT && rm OUT.raw.wav")
      .string();
}

// Sixteen sine notes of 0.4 s, 6.4 s in all. The ":" makes sox run the next synth after the
// previous one, so the notes follow each other instead of sounding together.
std::string melody_wav() {
  std::string notes;
  for (int hz : {440, 494, 523, 587, 659, 587, 523, 494, 440, 392, 440, 523, 659, 784, 659, 523}) {
    notes += (notes.empty() ? "" : " : ") + std::string("synth 0.4 sine ") + std::to_string(hz);
  }
  return shell_media("s-melody.wav", std::string("sox -n") + kTo16k + "OUT " + notes + " gain -6")
      .string();
}

// Brown noise below about 300 Hz, with a slow tremolo of 0.3 Hz that swells and fades like gusts.
std::string wind_wav() {
  return shell_media("s-wind.wav", std::string("sox -n") + kTo16k +
                                       "OUT synth 8 brownnoise lowpass 300 tremolo 0.3 60 gain -3")
      .string();
}

// Mixes five voices that say the same text. Speed runs from 142 to 190 and pitch from 38 to 70,
// and voice i loses its first 0.i seconds, so the words do not line up and no single speaker
// stands out.
std::string babble_wav() {
  std::string cmd;
  std::string mix = "sox -m";
  for (int i = 1; i <= 5; ++i) {
    std::string v = "OUT.v" + std::to_string(i) + ".wav";
    cmd += "espeak-ng -v en+m" + std::to_string(i) + " -s " + std::to_string(130 + 12 * i) +
           " -p " + std::to_string(30 + 8 * i) + " -w " + v +
           " 'people are talking about the weather and the game and the food and the music tonight "
           "at the big "
           "hall near the station while everyone waits' && sox " +
           v + kTo16k + v + ".16.wav trim 0." + std::to_string(i) + " && ";
    mix += " " + v + ".16.wav";
  }
  return shell_media("s-babble.wav", cmd + mix + " -b 16 OUT trim 0 7 norm -3 && rm OUT.v*")
      .string();
}

std::string silence_wav() {
  // The null input of sox never ends by itself, so trim sets the length to 5 s.
  return shell_media("s-silence.wav", std::string("sox -n") + kTo16k + "OUT trim 0 5").string();
}

// Windows that carry each label at 0.5 or more.
std::map<std::string, int> strong_labels(const json& windows) {
  std::map<std::string, int> count;
  for (const auto& w : windows) {
    // A window is [start, end, {label: confidence}], so element 2 holds the labels.
    for (auto& [label, c] : w[2].items()) {
      if (c.get<double>() >= 0.5) ++count[label];
    }
  }
  return count;
}

TEST(SesortamiTool, EachTestSoundGetsItsLabelInMostWindows) {
  struct Row {
    std::string path;
    const char* label;  // nullptr: no label at all
  } rows[] = {{speech_wav(), "speech"},
              {melody_wav(), "music"},
              {wind_wav(), "wind_noise_microphone"},
              {babble_wav(), "crowd"},
              {silence_wav(), nullptr}};
  for (const auto& row : rows) {
    auto r = run_program({kTool, row.path});
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty());
    json out = json::parse(r.out);
    ASSERT_EQ(out["ok"], true);
    const json& windows = out["pencereler"];
    // Enough windows for the shares below to mean something.
    ASSERT_GE(windows.size(), 5u) << row.path;
    auto strong = strong_labels(windows);
    if (!row.label) {
      // Silence may still carry weak labels; only those at 0.5 or more are ruled out.
      EXPECT_TRUE(strong.empty()) << row.path;
      continue;
    }
    // The expected label must be strong in more than half of the windows, for example 4 of 7. A
    // label that never appeared is read as 0 by the map and fails here.
    EXPECT_GT(strong[row.label] * 2, static_cast<int>(windows.size())) << row.path << ": " << r.out;
    for (const auto& [label, n] : strong) {
      // Any other label may be strong in at most a fifth of the windows: with 9 windows, 1 passes
      // and 2 fail.
      if (label != row.label)
        EXPECT_LE(n * 5, static_cast<int>(windows.size())) << row.path << " " << label;
    }
  }
}

// Failures are reported as a JSON line on standard output with exit status 0, so callers have to
// look at "ok" and not at the status. A missing file is named without its folder.
TEST(SesortamiTool, FailureLinesAndEdgeCases) {
  auto dir = corvak::testing::scratch_dir("sesortami");
  auto r = run_program({kTool});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"ok\":false,\"hata\":\"kullanım: corvak-sesortami <ses_yolu> | --etiketler\"}\n");
  r = run_program({kTool, (dir / "yok.wav").string()});
  EXPECT_EQ(r.out, "{\"ok\":false,\"hata\":\"dosya yok: yok.wav\"}\n");
  r = run_program({kTool, "--etiketler", "x"});
  EXPECT_EQ(json::parse(r.out)["etiketler"].size(), 4u);
  auto short_wav =
      shell_media("s-short.wav", std::string("sox -n") + kTo16k + "OUT synth 1.2 sine 300");
  // 1.2 s is shorter than one window, which counts as success with an empty list.
  r = run_program({kTool, short_wav.string()});
  EXPECT_EQ(r.out, "{\"ok\":true,\"pencereler\":[]}\n");
}

// 44 bytes are a plain WAV header with no sound after it, and 4001 bytes end in the middle of a
// 16-bit sample. Either a refusal or a list of windows is accepted, but the output must be valid
// JSON, since the parser throws on anything else.
TEST(SesortamiTool, DamagedFilesNeverCrash) {
  auto dir = corvak::testing::scratch_dir("sesortami-bad");
  std::string wav = corvak::testing::read_bytes(speech_wav());
  std::pair<const char*, std::string> files[] = {
      {"empty.wav", ""},
      {"random.wav", corvak::testing::random_bytes(100000, 1)},
      {"header.wav", wav.substr(0, 44)},
      {"cut.wav", wav.substr(0, wav.size() / 2)},
      {"odd.wav", wav.substr(0, 4001)}};
  for (const auto& [name, bytes] : files) {
    corvak::testing::write_bytes(dir / name, bytes);
    auto r = run_program({kTool, (dir / name).string()});
    EXPECT_EQ(r.status, 0) << name;
    json out = json::parse(r.out);
    EXPECT_TRUE(out["ok"] == false || out["pencereler"].is_array()) << name;
  }
  // A truncated WAV still gives the windows of the part that is there.
  auto r = run_program({kTool, (dir / "cut.wav").string()});
  EXPECT_GE(json::parse(r.out)["pencereler"].size(), 3u);
}

}  // namespace
}  // namespace corvak::tools::ruruvazed
