// The whisper runner against a stand-in whisper-cli that records its
// arguments and niceness and behaves as its mode file says.
#include "transcribe/cozum.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <tuple>

#include <chrono>
#include <future>
#include <thread>

#include "fake_whisper.h"
#include "makine/heavy_slots.h"
#include "support/temp_home.h"
#include "transcribe/speech_children.h"

namespace corvak::transcribe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the tests against a script that looks for its control files in its own folder. The script
// therefore sits in bin, and the tests steer it by writing files such as bin/mode and bin/stderr
// next to it. Whatever it records can be read back from the same place.
class WhisperRunnerTest : public testing::HomeTest {
 protected:
  void SetUp() override { fake_ = write_file("bin/whisper-cli", testing::kFakeWhisper, true); }

  void mode(const std::string& m) const { write_file("bin/mode", m); }

  // A WAV file of the given seconds (only its size matters here).
  WhisperJob job(const std::string& name, std::uint64_t seconds) const {
    // One second is 32000 bytes: 16000 samples of two bytes each. No header is written, since the
    // script never opens the WAV.
    const auto wav = write_file("work/" + name + ".wav", std::string(seconds * 32000, '\0'));
    return {wav, root() / "work" / name};
  }

  // The script adds one line per start, so the number of lines is the number of processes started.
  // Arguments are joined by single spaces, which means the borders between them are not visible
  // here.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(root() / "bin" / "runs"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // Only the path matters, because the script ignores -m and the model file does not have to
  // exist.
  std::string model() const {
    return (root() / ".local/share/com.nalvoworks.corvak/models/ggml-large-v3-turbo-q5_0.bin")
        .string();
  }

  fs::path fake_;
};

TEST_F(WhisperRunnerTest, RunsBothWavsInOneNicedProcessWithDtw) {
  mode("all");
  const auto a = job("a", 10), b = job("b", 20);
  const auto result = run_whisper(fake_, "auto", {a, b});
  EXPECT_EQ(result.status, WhisperStatus::Finished);
  EXPECT_TRUE(result.dtw_used);
  ASSERT_EQ(runs().size(), 1u);
  // Worked out with the same function and the core count of this machine, so the expected command
  // line holds on any host. The clamping itself has its own test below.
  const auto threads = whisper_thread_count(::sysconf(_SC_NPROCESSORS_ONLN));
  // Both jobs share one process, as a pair of -f and -of for each WAV in job order. The output
  // base carries no extension, because the program adds .json itself.
  EXPECT_EQ(runs()[0], "-m " + model() + " -l auto -ojf -bs 3 -bo 3 -mc 0 --suppress-nst -t " +
                           std::to_string(threads) + " --dtw large.v3.turbo -nfa -f " +
                           a.wav.string() + " -of " + a.output_base.string() + " -f " +
                           b.wav.string() + " -of " + b.output_base.string());
  // Adding 0 returns the current niceness without changing it. The child should be 10 higher but
  // not above 19, the highest value: a base of 0 gives 10 and a base of 15 gives 19.
  const int base = ::nice(0);
  EXPECT_EQ(std::stoi(testing::read_file(root() / "bin" / "nice")), std::min(base + 10, 19));
  EXPECT_TRUE(fs::exists(a.output_base.string() + ".json"));
  EXPECT_TRUE(fs::exists(b.output_base.string() + ".json"));
}

TEST_F(WhisperRunnerTest, ForcedLanguageSilencesPrintsAndReadsNoLanguage) {
  mode("all");
  // The diagnostics do contain a detected language. The empty list below therefore shows that they
  // are not read when the language is forced, and not merely that there was nothing to find.
  write_file("bin/stderr", "processing '" + (root() / "work/a.wav").string() +
                               "' (160000 samples)\nauto-detected language: de (p = 0.91)\n");
  const auto result = run_whisper(fake_, "tr", {job("a", 10)});
  EXPECT_EQ(result.status, WhisperStatus::Finished);
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_NE(runs()[0].find(" -l tr "), std::string::npos);
  EXPECT_NE(runs()[0].find("-nfa --no-prints -f "), std::string::npos);
  EXPECT_TRUE(result.detected_languages.empty());
}

TEST_F(WhisperRunnerTest, RetriesOnceWithoutDtwWhenTheProgramDoesNotKnowIt) {
  mode("nodtw");
  const auto a = job("a", 10);
  const auto result = run_whisper(fake_, "auto", {a});
  EXPECT_EQ(result.status, WhisperStatus::Finished);
  EXPECT_FALSE(result.dtw_used);
  // The second start leaves out both --dtw and -nfa, as the two belong together. dtw_used then
  // reports false, so a caller knows the result has no DTW times.
  ASSERT_EQ(runs().size(), 2u);
  EXPECT_EQ(runs()[1].find("--dtw"), std::string::npos);
  EXPECT_EQ(runs()[1].find("-nfa"), std::string::npos);
  EXPECT_EQ(
      count_of(
          log_text(),
          "Whisper DTW bayrağını/ön ayarını desteklemiyor — token offset ile yeniden deneniyor"),
      1u);
  EXPECT_TRUE(fs::exists(a.output_base.string() + ".json"));
}

TEST_F(WhisperRunnerTest, OtherFailuresAreCutWithoutRetry) {
  // The badopt mode complains about --suppress-nst, so an unknown option alone must not trigger
  // the retry; it has to be one of the DTW options. The fail mode gives no message at all.
  for (const std::string m : {"badopt", "fail"}) {
    SCOPED_TRACE(m);
    mode(m);
    // The script appends to this file, so without the removal the second pass would count the
    // start of the first one too.
    fs::remove(root() / "bin" / "runs");
    const auto result = run_whisper(fake_, "auto", {job("a", 10)});
    EXPECT_EQ(result.status, WhisperStatus::Cut);
    // Stays true because the only attempt was made with the DTW options.
    EXPECT_TRUE(result.dtw_used);
    EXPECT_EQ(runs().size(), 1u);
  }
  EXPECT_EQ(log_text().find("token offset"), std::string::npos);
}

TEST_F(WhisperRunnerTest, StaleJsonIsRemovedBeforeTheRun) {
  // In mode first the script writes just the JSON of the first WAV, in mode none it writes
  // nothing, and both exit with 0. Finished is therefore no promise that each JSON exists. Any old
  // file must be gone beforehand, or it would pass for the new result.
  for (const auto& [m, first, second] :
       {std::tuple{"first", true, false}, {"none", false, false}}) {
    SCOPED_TRACE(m);
    mode(m);
    const auto a = job("a", 10), b = job("b", 10);
    write_file("work/a.json", "old");
    write_file("work/b.json", "old");
    EXPECT_EQ(run_whisper(fake_, "auto", {a, b}).status, WhisperStatus::Finished);
    EXPECT_EQ(fs::exists(root() / "work/a.json"), first);
    EXPECT_EQ(fs::exists(root() / "work/b.json"), second);
  }
}

TEST_F(WhisperRunnerTest, DetectedLanguagesComeFromTheDiagnostics) {
  mode("all");
  const auto a = job("a", 10), b = job("b", 10);
  // The first entry has a prefix and a Windows line end and must still be understood. The second
  // gives a probability of 1.5, outside 0 to 1, and is dropped, so looking up the second WAV finds
  // nothing.
  write_file("bin/stderr",
             "whisper_full: processing '" + a.wav.string() +
                 "' (160000 samples, 10.0 sec)\r\nauto-detected language: tr (p = 0.97)\n"
                 "processing '" +
                 b.wav.string() + "' (160000 samples)\nauto-detected language: tr (p = 1.5)\n");
  const auto result = run_whisper(fake_, "auto", {a, b});
  ASSERT_EQ(result.detected_languages.size(), 1u);
  EXPECT_EQ(result.detected_languages[0], std::pair(a.wav.string(), 0.97));
  EXPECT_EQ(detected_language_probability(result, a.wav, false), 0.97);
  EXPECT_EQ(detected_language_probability(result, b.wav, false), std::nullopt);
}

TEST(WhisperRunner, DeadlineGrowsWithTheAudio) {
  testing::TempDir dir;
  auto wav = [&](const std::string& name, std::uint64_t seconds) {
    testing::write_file(dir.path() / name, std::string(seconds * 32000, '\0'));
    return WhisperJob{dir.path() / name, dir.path() / "out"};
  };
  // Each WAV gets four seconds per second of audio but at least 60, and the results are added up.
  // For 10 s and 20 s that is 60 + 80 = 140, while a single file of 30 s gets 120. A missing file
  // still counts with the minimum.
  EXPECT_EQ(whisper_deadline_seconds({wav("10", 10), wav("20", 20)}), 140u);
  EXPECT_EQ(whisper_deadline_seconds({wav("15", 15)}), 60u);
  EXPECT_EQ(whisper_deadline_seconds({wav("30", 30)}), 120u);
  EXPECT_EQ(whisper_deadline_seconds({wav("180", 180)}), 720u);
  EXPECT_EQ(whisper_deadline_seconds({WhisperJob{dir.path() / "missing.wav", dir.path() / "m"}}),
            60u);
}

TEST(WhisperRunner, ThreadsAreClampedToTwoToEight) {
  // An unknown core count gives 4. One core is raised to 2 and sixteen are lowered to 8.
  for (const auto& [online, threads] : {std::pair<std::optional<long>, std::uint64_t>{1, 2},
                                        {2, 2},
                                        {6, 6},
                                        {16, 8},
                                        {std::nullopt, 4}}) {
    EXPECT_EQ(whisper_thread_count(online), threads);
  }
}

TEST(WhisperRunner, DtwRejectionNeedsTheOptionAsAWord) {
  EXPECT_TRUE(log_rejects_dtw("error: unknown argument: --dtw\n"));
  EXPECT_TRUE(log_rejects_dtw("x\nerror: unknown argument: -nfa\r\n"));
  EXPECT_TRUE(log_rejects_dtw("error: unknown DTW preset 'large.v3.turbo'\n"));
  EXPECT_FALSE(log_rejects_dtw("error: unknown argument: --dtw-extra\n"));
  // Both halves of the pattern are present here, but on different lines. The error and the option
  // must share a line to count as a rejection.
  EXPECT_FALSE(log_rejects_dtw("error: unknown argument: -bs\n--dtw was fine\n"));
}

TEST(WhisperRunner, MemoryCountsSelfChildrenAndGrandchildren) {
  // Each row holds a process id, its parent, its resident memory in KiB and a name. Seen from
  // process 10, 11 is a child and 12 a grandchild. 13 is one level too deep and 14 has another
  // parent, so both are left out.
  const std::vector<ProcessRow> rows = {{10, 1, 2048, "corvak"},
                                        {11, 10, 1024, "ffmpeg"},
                                        {12, 11, 1024, "x"},
                                        {13, 12, 4096, "y"},
                                        {14, 1, 9999, "z"}};
  EXPECT_EQ(helper_memory_mb(rows, 10), 4u);  // 2048 + 1024 + 1024 KiB
  EXPECT_EQ(helper_memory_mb(rows, 99), 0u);
}

TEST_F(WhisperRunnerTest, MemoryIsLoggedForThisProcessAndTheHelpersItsHelpersRun) {
  // A shell (our child) runs a program holding 200 MiB (our grandchild).
  SpawnOptions piped;
  // The pipe lets the test wait for the program's message. The separate process group lets
  // kill_group reach the shell and the Python program below it together.
  piped.out = Stdio::Pipe;
  piped.own_process_group = true;
  // The final "; true" gives the shell something left to do, so it stays as the parent and does
  // not replace itself with Python. Otherwise Python would be a child and the grandchild case
  // would go untested.
  auto shell = ChildProcess::spawn(
      Command{"/bin/sh",
              {"-c",
               "/usr/bin/python3 -c \"import sys, time\nheld = b'x' * (200 << 20)\n"
               "print('ready', flush=True)\ntime.sleep(60)\"; true"}},
      piped);
  ASSERT_TRUE(shell.has_value()) << shell.error();
  char ready[6] = {};
  // Blocks until "ready" arrives, which is printed only after the 200 MiB have been filled.
  // Logging earlier could miss that memory.
  ASSERT_EQ(::read(shell->stdout_fd(), ready, 5), 5);
  const auto own = read_process_row(::getpid());
  ASSERT_TRUE(own.has_value());

  log_helper_memory("deneme");
  const std::string log = log_text();
  const auto at = log.find("[bilgi] bellek [deneme]: ");
  ASSERT_NE(at, std::string::npos) << log;
  const auto logged = std::stoull(log.substr(at + std::string("[bilgi] bellek [deneme]: ").size()));
  // A lower bound, because the shell and the Python interpreter add memory of their own.
  EXPECT_GE(logged, own->rss_kib / 1024 + 200) << log;
  shell->kill_group();
  (void)shell->wait();
}

TEST(WhisperRunner, TheEncoderProbeSaysThereIsNone) {
  testing::TempHome home;
  // A path with no program behind it must still end in a definite state.
  probe_coreml_encoder("/nonexistent/whisper-cli");
  EXPECT_EQ(coreml_state(), kCoremlNone);
}

// The heavy-slot start: deadline, stop at exit, stop on request, stop while waiting.
class HelperStartTest : public testing::HomeTest {};

TEST_F(HelperStartTest, DeadlineKillsTheRun) {
  // The success field has more than two outcomes. It is false when the program ran and was stopped
  // or failed, and empty when it was never started, as the last two tests show.
  const auto outcome = start_whisper_with_heavy_slot(Command{"/bin/sleep", {"30"}}, 300ms);
  EXPECT_EQ(outcome.success, false);
  EXPECT_FALSE(outcome.stopped_on_request);
  // The log shows whole seconds, so a limit of 300 ms appears as 0.
  EXPECT_NE(log_text().find("konuşma çözümlemesi 0 saniyeyi aştı, süreç sonlandırıldı"),
            std::string::npos);
  EXPECT_TRUE(speech_children().empty());
}

TEST_F(HelperStartTest, ExitStopsARunningHelperAndKillOnRequestIsNoFault) {
  for (const bool on_request : {false, true}) {
    SCOPED_TRACE(on_request);
    // The start call blocks until the child ends, so it needs its own thread. Its limit of 60 s is
    // longer than the sleep, which keeps the deadline out of this test.
    auto run = std::async(std::launch::async, [] {
      return start_whisper_with_heavy_slot(Command{"/bin/sleep", {"30"}}, 60s);
    });
    while (speech_children().empty()) std::this_thread::sleep_for(10ms);
    // Both calls end the child, but only the first marks the outcome as stopped on request. The
    // single log line counted after the loop belongs to the other call.
    if (on_request)
      kill_transcription_child(false);
    else
      stop_speech_analyses();
    const auto outcome = run.get();
    EXPECT_EQ(outcome.success, false);
    EXPECT_EQ(outcome.stopped_on_request, on_request);
    EXPECT_TRUE(speech_children().empty());
  }
  EXPECT_EQ(count_of(log_text(), "çalışan konuşma çözümlemesi sonlandırıldı"), 1u);
}

TEST_F(HelperStartTest, StopWhileWaitingForASlotStartsNothingAndFreesTheSlot) {
  auto& slots = makine::heavy_slots();
  // Shortens the pause between looks at the queue so that the stop is noticed quickly. The slots
  // object outlives this test, so the last line sets the step to 2000 ms again.
  slots.set_wait_step(20ms);
  std::vector<makine::HeavyTicket> held;
  // Takes all the slots so that the start below has to queue. The callback returns false, meaning
  // these requests do not ask to be given up.
  for (std::uint64_t i = 0; i < slots.capacity(); ++i)
    held.emplace_back(*makine::acquire_heavy_slot(makine::HeavyKind::Gorsel, [] { return false; }));
  const auto marker = root() / "started";
  auto run = std::async(std::launch::async, [&] {
    return start_whisper_with_heavy_slot(Command{"/bin/touch", {marker.string()}}, 10s);
  });
  while (slots.view().bekleyen.empty()) std::this_thread::sleep_for(10ms);
  // The stop must come before the held slots are released. In the other order the waiting start
  // could take a freed slot and create the marker file.
  stop_speech_analyses();
  held.clear();
  const auto outcome = run.get();
  EXPECT_FALSE(outcome.success.has_value());
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_NE(log_text().find("konuşma: yer beklenirken iş durduruldu, whisper başlatılmadı"),
            std::string::npos);
  EXPECT_TRUE(slots.view().calisan.empty());
  slots.set_wait_step(2000ms);
}

TEST_F(HelperStartTest, AProgramThatCannotStartLeavesNoTrace) {
  const auto outcome =
      start_whisper_with_heavy_slot(Command{(root() / "missing").string(), {}}, 10s);
  // A failed start counts as not started, so the result is empty and not false. The slot taken for
  // it must be given back and no child may stay registered.
  EXPECT_FALSE(outcome.success.has_value());
  EXPECT_TRUE(speech_children().empty());
  EXPECT_TRUE(makine::heavy_slots().view().calisan.empty());
}

}  // namespace
}  // namespace corvak::transcribe
