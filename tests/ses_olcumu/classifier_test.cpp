// The sound-scene classifier client against small stand-in programs: what it
// reads from an answer, what it logs, its time limit and a hung classifier.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ses_olcumu/classifier.h"
#include "support/temp_home.h"

namespace corvak::ses_olcumu {
namespace {

namespace fs = std::filesystem;

// Runs run_sound_classifier_with against shell scripts that play the classifier, and checks the
// parsed windows, the raw answer and the log. The fixture writes a script that prints a fixed
// answer, and a sound file of a chosen size. Only the size of that file matters, since the scripts
// never open it and the logged length follows from the byte count. The last test uses a script
// that hangs, to see its whole process tree go.
class SoundClassifier : public testing::HomeTest {
 protected:
  // A classifier that prints the given answer, whatever file it is given.
  std::string answering(const std::string& answer) {
    // Kept in a file of its own and printed with cat, so the quotes in the JSON never pass through
    // the shell.
    const auto canned = write_file("canned.json", answer);
    return write_file("fake-sesortami", "#!/bin/sh\ncat '" + canned.string() + "'\n", true)
        .string();
  }
  // At 16000 samples a second of two bytes each, 64000 bytes count as 2 seconds, the length the
  // log lines below expect.
  fs::path wav(std::uintmax_t size = 64000) {
    const auto path = write_file("clip.wav", "");
    fs::resize_file(path, size);
    return path;
  }
};

struct Row {
  const char* name;
  std::string answer;
  // No value means the answer is refused; an empty vector is a valid answer without windows.
  std::optional<std::vector<SceneWindow>> windows;
  std::string summary;
};

// One bad window refuses all of them: a start written 0.0 discards the good window before it as
// well. A score that is not a number is merely skipped, and of two labels for the same kind the
// larger score counts.
TEST_F(SoundClassifier, ReadsTheWindowsOrRefusesTheWholeAnswer) {
  const std::vector<Row> rows = {
      {"no windows", R"({"ok":true,"pencereler":[]})", std::vector<SceneWindow>{},
       "0 pencere (0 müzik/kalabalık, 0 konuşma, 0 rüzgâr)"},
      {"speech and wind", R"({"ok":true,"pencereler":[[0,1500,{"speech":0.9,"wind":0.6}]]})",
       std::vector<SceneWindow>{{0, 1500, 0, 0, 0.9f, 0.6f}},
       "1 pencere (0 müzik/kalabalık, 1 konuşma, 1 rüzgâr)"},
      {"two elements", R"({"ok":true,"pencereler":[[0,1500]]})",
       std::vector<SceneWindow>{{0, 1500, 0, 0, 0, 0}},
       "1 pencere (0 müzik/kalabalık, 0 konuşma, 0 rüzgâr)"},
      {"start written 0.0", R"({"ok":true,"pencereler":[[0,1500,{}],[0.0,1500,{}]]})", std::nullopt,
       "okunamadı"},
      {"largest wind label",
       R"({"ok":true,"pencereler":[[0,1500,{"wind_noise_microphone":0.3,"wind":0.7}]]})",
       std::vector<SceneWindow>{{0, 1500, 0, 0, 0, 0.7f}},
       "1 pencere (0 müzik/kalabalık, 0 konuşma, 1 rüzgâr)"},
      {"sorted by start",
       R"({"ok":true,"pencereler":[[750,2250,{"piano":0.2,"cheering":0.8}],[0,1500]]})",
       std::vector<SceneWindow>{{0, 1500, 0, 0, 0, 0}, {750, 2250, 0.2f, 0.8f, 0, 0}},
       "2 pencere (1 müzik/kalabalık, 0 konuşma, 0 rüzgâr)"},
      {"scores that are not numbers are skipped",
       R"({"ok":true,"pencereler":[[0,1,{"music":"1","singing":1}]]})",
       std::vector<SceneWindow>{{0, 1, 1.0f, 0, 0, 0}},
       "1 pencere (1 müzik/kalabalık, 0 konuşma, 0 rüzgâr)"},
      {"a failure line", R"({"ok":false,"hata":"ses açılamadı"})", std::nullopt, "okunamadı"},
      {"not JSON", "pencere", std::nullopt, "okunamadı"},
      {"an end beyond 64 bits", R"({"ok":true,"pencereler":[[0,9223372036854775808]]})",
       std::nullopt, "okunamadı"},
  };
  const auto sound = wav();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Only text logged after this point is searched; otherwise an earlier row's summary could
    // satisfy a later one.
    const auto before = log_text().size();
    auto answer = run_sound_classifier_with(answering(row.answer), sound);
    ASSERT_EQ(answer.has_value(), row.windows.has_value());
    if (answer) {
      EXPECT_EQ(answer->windows, *row.windows);
      // Only the beginning is compared, so raw may hold more after the answer.
      EXPECT_EQ(answer->raw.substr(0, row.answer.size()), row.answer);
    }
    const std::string logged = log_text().substr(before);
    EXPECT_NE(logged.find("ses ortamı: 2 sn ses, "), std::string::npos) << logged;
    EXPECT_NE(logged.find(row.summary), std::string::npos) << logged;
  }
}

TEST_F(SoundClassifier, TheTimeLimitGrowsWithTheSound) {
  // 1280000 bytes are 40 seconds and 19200000 are 600. The limits fit 60 seconds plus a quarter of
  // the length: 60 + 10 = 70, 60 + 150 = 210, and 60 for an empty file.
  EXPECT_EQ(classifier_time_limit(1280000), 70u);
  EXPECT_EQ(classifier_sound_seconds(1280000), 40u);
  EXPECT_EQ(classifier_time_limit(19200000), 210u);
  EXPECT_EQ(classifier_time_limit(0), 60u);
  auto answer =
      run_sound_classifier_with(answering(R"({"ok":true,"pencereler":[]})"), wav(1280000));
  ASSERT_TRUE(answer);
  EXPECT_NE(log_text().find("ses ortamı: 40 sn ses, "), std::string::npos) << log_text();
}

TEST_F(SoundClassifier, AMissingProgramGivesNothing) {
  EXPECT_FALSE(run_sound_classifier_with((root() / "absent").string(), wav()));
}

// The script starts a sleep of 600 seconds, notes its process id and waits for it, so the limit of
// 2 seconds passed here must end both processes.
TEST_F(SoundClassifier, AHungClassifierIsKilledWithWhatItStarted) {
  const auto pids = root() / "sleeper.pid";
  const auto program = write_file(
      "hung-sesortami", "#!/bin/sh\nsleep 600 &\necho $! > '" + pids.string() + "'\nwait\n", true);
  auto answer = run_sound_classifier_with(program.string(), wav(), 2);
  EXPECT_FALSE(answer);
  EXPECT_NE(log_text().find("ses ortamı 2 sn'de bitmedi — süzgeç bu klipte yok"), std::string::npos)
      << log_text();
  const pid_t sleeper = read_pid(pids);
  if (sleeper <= 0) return;  // killed before it could start its child
  // The child's own child went with it: gone, or a zombie waiting for init.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // The kill may take a moment to show, hence the polling. Two minutes is well short of the
  // 600-second sleep, so a sleeper that was spared would still be running and fail the check
  // below.
  while (process_state(sleeper) != '?' && process_state(sleeper) != 'Z' &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(process_state(sleeper) == '?' || process_state(sleeper) == 'Z');
}

}  // namespace
}  // namespace corvak::ses_olcumu
