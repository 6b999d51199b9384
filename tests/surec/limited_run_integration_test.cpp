#include "surec/limited_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/fuse_view.h"
#include "../support/stall_limit.h"
#include "../support/temp_home.h"
#include "platform/volume_answers.h"
#include "runtime/usage_counts.h"
#include "surec/programs.h"

namespace corvak {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

Command sh(std::string script) { return Command{"/bin/sh", {"-c", std::move(script)}}; }

class LimitedRun : public testing::HomeTest {
 protected:
  // Children that a run leaves behind would be adopted by this test process,
  // so "gone" below means killed and reaped, not handed to someone else.
  void SetUp() override {
    HomeTest::SetUp();
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  static bool process_exists(pid_t pid) { return process_state(pid) != '?'; }
};

TEST_F(LimitedRun, OutputLimitIsSixteenMebibytesPerStream) {
  const std::string limit = std::to_string(kRunOutputLimit);
  const std::string over = std::to_string(kRunOutputLimit + 1);

  auto exact =
      run_limited_command("tam sınır", Command{"/usr/bin/head", {"-c", limit, "/dev/zero"}}, 60);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->out.size(), kRunOutputLimit);
  EXPECT_TRUE(exact->success);

  // head ends by itself once the extra byte is read; the overrun still wins.
  const std::pair<const char*, std::string> streams[] = {
      {"stdout", "/usr/bin/head -c " + over + " /dev/zero"},
      {"stderr", "/usr/bin/head -c " + over + " /dev/zero >&2"}};
  for (const auto& [stream, script] : streams) {
    auto big = run_limited_command("fazla çıktı", sh(script), 60);
    ASSERT_FALSE(big.has_value()) << stream;
    EXPECT_EQ(big.error(), RunFailure::OutputTooLarge) << stream;
  }
  // A child that keeps writing past the limit is stopped.
  auto endless = run_limited_command("sonsuz çıktı", Command{"/usr/bin/cat", {"/dev/zero"}}, 60);
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error(), RunFailure::OutputTooLarge);
  EXPECT_EQ(count_of(log_text(), "sonsuz çıktı süre ya da çıktı sınırını aştı, durduruldu"), 1u);
}

TEST_F(LimitedRun, ZeroSecondsStopsTheChildAndItsGrandchild) {
  const auto before = usage_count("surec.sinir_asti");
  const fs::path pid_file = root() / "torun.pid";
  auto run = run_limited_command(
      "uyku", sh("/usr/bin/sleep 30 & echo $! > " + pid_file.string() + "; exec /usr/bin/sleep 30"),
      0);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error(), RunFailure::TimedOut);
  EXPECT_EQ(usage_count("surec.sinir_asti"), before + 1);
  EXPECT_EQ(count_of(log_text(), "[uyarı] uyku süre ya da çıktı sınırını aştı, durduruldu"), 1u)
      << log_text();
  // The shell may not have got as far as starting the grandchild; if it did,
  // the grandchild is gone too.
  if (fs::exists(pid_file)) {
    const pid_t grandchild = read_pid(pid_file);
    if (grandchild > 0) {
      EXPECT_FALSE(process_exists(grandchild));
    }
  }
}

TEST_F(LimitedRun, GrandchildrenGoWithAChildThatEnded) {
  const fs::path pid_file = root() / "torun.pid";
  // The grandchild keeps the output pipe open; the run neither waits for it
  // nor leaves it running or unreaped.
  auto run = run_limited_command(
      "torun", sh("/usr/bin/sleep 30 & echo $! > " + pid_file.string() + "; echo bitti"), 30);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->out, "bitti\n");
  EXPECT_TRUE(run->success);
  const pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(process_exists(grandchild));
}

TEST_F(LimitedRun, TimeLimitStopsAGrandchildToo) {
  const fs::path pid_file = root() / "torun.pid";
  auto run = run_limited_command(
      "yavaş", sh("/usr/bin/sleep 30 & echo $! > " + pid_file.string() + "; wait"), 1);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error(), RunFailure::TimedOut);
  const pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(process_exists(grandchild));
}

// A thread left behind in a read of a volume that stopped answering ends
// its runs at once, with their grandchildren; a run started after that
// ends as soon as it starts, and once the guard is gone runs are free again.
TEST_F(LimitedRun, ARunEndsWhenItsThreadIsLeft) {
  const fs::path pid_file = root() / "torun.pid";
  std::atomic<bool> left{false};
  {
    const EndRunsWhen ending([&left] { return left.load(); });
    std::thread leave([&left] {
      std::this_thread::sleep_for(300ms);
      left = true;
    });
    const auto began = std::chrono::steady_clock::now();
    auto run = run_limited_command(
        "kart okuması", sh("/usr/bin/sleep 30 & echo $! > " + pid_file.string() + "; wait"), 60);
    const auto took = std::chrono::steady_clock::now() - began;
    leave.join();
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error(), RunFailure::TimedOut);
    EXPECT_LT(took, 5s);
    const pid_t grandchild = read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(process_exists(grandchild));
    EXPECT_EQ(count_of(log_text(), "kart okuması okuduğu birim yanıt vermediği için durduruldu"),
              1u)
        << log_text();
    auto later = run_limited_command("sonraki", sh("echo geldi"), 60);
    ASSERT_FALSE(later.has_value());
  }
  auto free_again = run_limited_command("serbest", sh("echo geldi"), 60);
  ASSERT_TRUE(free_again.has_value());
  EXPECT_EQ(free_again->out, "geldi\n");
}

// A child killed while it holds a file of a share that stopped answering
// cannot end: its last close waits in the kernel. The run does not wait
// with it; a watchdog reaps it once the share answers.
TEST_F(LimitedRun, AChildTheKernelKeepsAfterItsKillHoldsUpNoOne) {
  fs::create_directories(root() / "share");
  testing::write_file(root() / "share" / "clip", "frames");
  testing::FuseView share(root() / "share", root() / "NAS");
  if (!share.mounted()) GTEST_SKIP() << share.why_not();
  const fs::path opened = root() / "opened";
  std::atomic<bool> left{false};
  auto run = std::async(std::launch::async, [&] {
    const EndRunsWhen ending([&left] { return left.load(); });
    return run_limited_command("paylaşım okuması",
                               sh("exec 3< '" + (share / "clip").string() + "'; echo > '" +
                                  opened.string() + "'; exec /usr/bin/sleep 30"),
                               60);
  });
  for (int i = 0; i < 100 && !fs::exists(opened); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(opened));
  ASSERT_TRUE(share.stop());
  left = true;
  const bool ended = run.wait_for(6s) == std::future_status::ready;
  share.resume();  // whatever the run did, it can end now
  ASSERT_TRUE(ended) << "the run waited for a child the kernel keeps";
  EXPECT_FALSE(run.get().has_value());
}

// A program reading a clip on a share: while the share answers it runs as
// long as it needs, past the stall limit; once the share stops answering it
// is ended after about the stall limit, whether run with a limit or waited
// for with a deadline, long before either.
TEST_F(LimitedRun, AProgramOnAShareThatStopsAnsweringEndsSoonAfterTheStallLimit) {
  fs::create_directories(root() / "share");
  testing::write_file(root() / "share" / "clip", "frames");
  testing::FuseView share(root() / "share", root() / "NAS");
  if (!share.mounted()) GTEST_SKIP() << share.why_not();
  const testing::ShortStallLimit stall(1s);
  const fs::path clip = share / "clip";
  const fs::path opened = root() / "opened";
  const auto reading = [&](std::string then) {
    return sh("exec 3< '" + clip.string() + "'; echo > '" + opened.string() + "'; " + then);
  };
  struct Case {
    const char* name;
    std::function<bool(const Command&)> run;
  };
  const std::vector<Case> cases = {
      {"limited run",
       [](const Command& c) { return run_limited_command("klip okuması", c, 120).has_value(); }},
      {"deadline wait", [](const Command& c) {
         auto child = ChildProcess::spawn(c, SpawnOptions{});
         return child && wait_child_with_deadline(*child, 120s);
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const EndRunsIfVolumeStops watch(clip);
      EXPECT_TRUE(c.run(reading("/usr/bin/sleep 3; cat <&3 >/dev/null"))) << log_text();
    }
    fs::remove(opened);
    auto run = std::async(std::launch::async, [&] {
      const EndRunsIfVolumeStops watch(clip);
      return c.run(reading("exec /usr/bin/sleep 120"));
    });
    for (int i = 0; i < 100 && !fs::exists(opened); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(opened));
    ASSERT_TRUE(share.stop());
    const bool ended = run.wait_for(30s) == std::future_status::ready;
    // The pass's next clips on the share are set aside by this, not read.
    const bool known = on_stuck_volume(clip);
    share.resume();  // whatever the run did, it can end now
    ASSERT_TRUE(ended) << "the run waited for its own limit";
    EXPECT_FALSE(run.get());
    EXPECT_TRUE(known) << "the share that stopped answering was not held as such";
    // The share answers again: its look left behind comes back.
    for (int i = 0; i < 100 && on_stuck_volume(clip); ++i) std::this_thread::sleep_for(100ms);
    fs::remove(opened);
  }
}

TEST_F(LimitedRun, CrashIsCountedUnderTheProgramsReportId) {
  const fs::path helper = write_file("bin/corvak-ocr", "#!/bin/sh\nkill -SEGV $$\n", true);
  const auto ran = usage_count("yanprog.calisti.corvak_ocr");
  const auto crashed = usage_count("yanprog.cokme.corvak_ocr");
  const auto code = usage_count("yanprog.kod.corvak_ocr.s11");
  // Wrapped in nice, the run is counted under the wrapped program.
  auto run = run_limited_command("çökme", low_priority_command(helper.string(), false), 30);
  ASSERT_TRUE(run.has_value());
  EXPECT_FALSE(run->success);
  EXPECT_EQ(usage_count("yanprog.calisti.corvak_ocr"), ran + 1);
  EXPECT_EQ(usage_count("yanprog.cokme.corvak_ocr"), crashed + 1);
  EXPECT_EQ(usage_count("yanprog.kod.corvak_ocr.s11"), code + 1);

  const auto clean_runs = usage_count("yanprog.calisti.diger");
  auto failed = run_limited_command("çıkış 3", sh("echo hata >&2; exit 3"), 30);
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(failed->err, "hata\n");
  EXPECT_EQ(usage_count("yanprog.calisti.diger"), clean_runs + 1);
  EXPECT_EQ(usage_count("yanprog.cokme.diger"), 0u);
}

TEST_F(LimitedRun, ProgramsThatCannotStartAreNotStarted) {
  for (const char* program : {"/yok/corvak-atlas", "sh"}) {  // a bare name is never searched for
    auto run = run_limited_command("başlamayan", Command{program, {}}, 5);
    ASSERT_FALSE(run.has_value()) << program;
    EXPECT_EQ(run.error(), RunFailure::NotStarted) << program;
  }
  EXPECT_EQ(count_of(log_text(), "başlamayan"), 0u);
}

TEST_F(LimitedRun, ToolCaptureReplacesInvalidUtf8) {
  auto run = run_tool_capture("metin", sh("printf 'a\\377b'; printf '\\303' >&2"), 30);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->out,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(run->err, "\xEF\xBF\xBD");
  EXPECT_TRUE(run->success);
}

TEST_F(LimitedRun, DeadlineWaitKillsALateChild) {
  SpawnOptions quiet;
  auto late = ChildProcess::spawn(Command{"/usr/bin/sleep", {"30"}}, quiet);
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(wait_child_with_deadline(*late, 1s + 300ms));
  EXPECT_TRUE(late->reaped());
  EXPECT_EQ(late->status()->signal(), SIGKILL);
  EXPECT_EQ(count_of(log_text(), "konuşma çözümlemesi 1 saniyeyi aştı, süreç sonlandırıldı"), 1u);

  for (auto [program, expected] :
       {std::pair{"/usr/bin/true", true}, std::pair{"/usr/bin/false", false}}) {
    auto child = ChildProcess::spawn(Command{program, {}}, quiet);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(wait_child_with_deadline(*child, 30s), expected) << program;
  }
}

TEST_F(LimitedRun, ToolingAnswersFfprobeThenFfmpeg) {
  const auto answer = tooling();
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer.begin().key(), "ffprobe");
  EXPECT_EQ(answer.dump(),
            R"({"ffprobe":true,"ffmpeg":true})");  // both are installed by the project
}

}  // namespace
}  // namespace corvak

namespace corvak {
namespace {

// The child's scheduling policy (field 41 of /proc/<pid>/stat) and nice value
// (field 19), read once the program itself runs under its pid.
struct Priority {
  long policy = -1, nice = 0;
  int io_class = -1;
};
Priority priority_of(pid_t pid, const std::string& comm) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream c("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(c, name);
    if (name == comm) break;
    std::this_thread::sleep_for(10ms);
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // fields after the command name, which ends at the last ')'
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> fields{"", "", ""};  // pid, comm: field 3 is the first read
  for (std::string f; rest >> f;) fields.push_back(f);
  Priority p;
  if (fields.size() > 41) {
    p.policy = std::stol(fields[41]);
    p.nice = std::stol(fields[19]);
  }
  // ioprio_get(IOPRIO_WHO_PROCESS, pid): the class is above bit 13
  const long io = ::syscall(SYS_ioprio_get, 1, pid);
  if (io >= 0) p.io_class = static_cast<int>(io >> 13);
  return p;
}

TEST(LowPriorityChild, UnderPressureItTakesOnlyIdleTimeOtherwiseNiceTen) {
  if (!idle_priority_available()) GTEST_SKIP() << "this system refuses the idle classes";
  for (bool pressure : {false, true}) {
    Command command = low_priority_command("/usr/bin/sleep", pressure);
    command.arg("30");
    auto child = ChildProcess::spawn(command, SpawnOptions{});
    ASSERT_TRUE(child.has_value());
    const Priority p = priority_of(child->pid(), "sleep");
    child->kill();
    (void)child->wait();
    if (pressure) {
      EXPECT_EQ(p.policy, 5) << "SCHED_IDLE";
      EXPECT_EQ(p.io_class, 3) << "IOPRIO_CLASS_IDLE";
    } else {
      EXPECT_EQ(p.policy, 0) << "SCHED_OTHER";
      EXPECT_EQ(p.nice, 10);
      EXPECT_NE(p.io_class, 3);
    }
  }
}

}  // namespace
}  // namespace corvak
