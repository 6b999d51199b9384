// What a child program holds open at its start: its standard streams and the
// descriptors handed to it, nothing of ours or of the starter's, whoever
// started it; and a starter that ended or stopped answering is given up at
// the next start, which a new starter from the spare makes within moments
// (or this process, when the spare is gone too).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/child_starter.h"
#include "support/driver_session.h"
#include "support/lavfi.h"
#include "support/open_card_file.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {
using namespace std::chrono_literals;

// The descriptors of a shell, listed by a child of it (so the listing's own
// folder is not among them), one number a line in numeric order.
std::string descriptors_of_a_child(const SpawnOptions& options) {
  auto child = ChildProcess::spawn(Command{"/bin/sh", {"-c", "ls -v /proc/$$/fd; true"}}, options);
  if (!child) return "start failed: " + child.error();
  auto text = read_to_end(child->stdout_fd());
  (void)child->wait();
  return text ? *text : "read failed";
}

pid_t our_starter() {
  const auto found = testing::running_children(::getpid(), "surec-baslatici");
  return found.size() == 1 ? found.front() : -1;
}

class ChildDescriptors : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) ASSERT_TRUE(start_child_starter());
    if (!GetParam() && child_starter_running())
      GTEST_SKIP() << "an earlier case in this process began the starter";
  }
};
INSTANTIATE_TEST_SUITE_P(From, ChildDescriptors, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Starter" : "ThisProcess"; });

TEST_P(ChildDescriptors, AreItsStreamsAndWhatItWasHandedOnly) {
  // Left open across exec by someone careless: a library's file, a pipe.
  const int leaked_file = ::open("/proc/self/status", O_RDONLY);
  int leaked_pipe[2];
  ASSERT_EQ(::pipe(leaked_pipe), 0);
  const int handed = ::memfd_create("handed", MFD_CLOEXEC);
  ASSERT_GE(leaked_file, 0);
  ASSERT_GE(handed, 0);

  const struct {
    const char* name;
    std::vector<std::pair<int, int>> pass;
    const char* expected;
  } cases[] = {
      // posix_spawn serves a start without limits or handed descriptors.
      {"plain", {}, "0\n1\n2\n"},
      {"handed at 3", {{handed, 3}}, "0\n1\n2\n3\n"},
      {"handed at 7", {{handed, 7}}, "0\n1\n2\n7\n"},
      {"handed under its own number", {{handed, handed}}, nullptr},
  };
  for (const auto& c : cases) {
    SpawnOptions options{Stdio::Null, Stdio::Pipe, Stdio::Null};
    options.pass_fds = c.pass;
    const std::string expected =
        c.expected ? c.expected : "0\n1\n2\n" + std::to_string(handed) + "\n";
    EXPECT_EQ(descriptors_of_a_child(options), expected) << c.name;
  }
  ::close(leaked_file);
  ::close(leaked_pipe[0]);
  ::close(leaked_pipe[1]);
  ::close(handed);
}

// What is gone before the next start: the starter alone (the spare starts a
// new one for it), or the spare as well (the start is then made here).
struct Gone {
  const char* name;
  bool spare;
};
void PrintTo(const Gone& gone, std::ostream* out) { *out << gone.name; }
class ChildStarterEnd : public ::testing::TestWithParam<Gone> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start_child_starter());
    starter_ = our_starter();
    ASSERT_GT(starter_, 0);
    if (GetParam().spare) {
      const auto spare = testing::running_children(::getpid(), "yedek-baslatici");
      ASSERT_EQ(spare.size(), 1u);
      ASSERT_EQ(::kill(spare.front(), SIGKILL), 0);
      ASSERT_TRUE(testing::running_children_after(::getpid(), "yedek-baslatici", 5s).empty());
    }
  }
  // After the start: a new starter serves exactly when the spare was there
  // to begin one, and the old one is gone either way.
  void expect_replaced_or_made_here() const {
    EXPECT_EQ(child_starter_running(), !GetParam().spare);
    auto after = testing::running_children(::getpid(), "surec-baslatici");
    for (const auto until = std::chrono::steady_clock::now() + 5s;
         std::ranges::count(after, starter_) > 0 && std::chrono::steady_clock::now() < until;
         after = testing::running_children(::getpid(), "surec-baslatici"))
      std::this_thread::sleep_for(100ms);
    EXPECT_EQ(std::ranges::count(after, starter_), 0) << "the old starter is gone";
    EXPECT_EQ(after.size(), GetParam().spare ? 0u : 1u);
  }
  pid_t starter_ = -1;
};
INSTANTIATE_TEST_SUITE_P(Gone, ChildStarterEnd,
                         ::testing::Values(Gone{"Starter", false}, Gone{"StarterAndSpare", true}),
                         [](const auto& info) { return info.param.name; });

TEST_P(ChildStarterEnd, AKilledStarterIsNoticedAndTheNextStartIsMadeWithinMoments) {
  ASSERT_EQ(descriptors_of_a_child({Stdio::Null, Stdio::Pipe, Stdio::Null}), "0\n1\n2\n");
  // Children started meanwhile, still running, must not keep the dead
  // starter's socket open (they would, were its end inherited).
  auto bystander = ChildProcess::spawn(Command{"/usr/bin/sleep", {"600"}}, SpawnOptions{});
  ASSERT_TRUE(bystander.has_value()) << bystander.error();
  ASSERT_EQ(::kill(starter_, SIGKILL), 0);

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(descriptors_of_a_child({Stdio::Null, Stdio::Pipe, Stdio::Null}), "0\n1\n2\n");
  EXPECT_LE(std::chrono::steady_clock::now() - asked, 10s);
  expect_replaced_or_made_here();
  // The new starter's children hold nothing of it either.
  EXPECT_EQ(descriptors_of_a_child({Stdio::Null, Stdio::Pipe, Stdio::Null}), "0\n1\n2\n");
  bystander->kill();
  (void)bystander->wait();
}

TEST_P(ChildStarterEnd, AStarterThatStoppedAnsweringIsGivenUpWithinMoments) {
  ASSERT_EQ(::kill(starter_, SIGSTOP), 0);

  const auto asked = std::chrono::steady_clock::now();
  auto child = ChildProcess::spawn(Command{"/bin/true", {}}, SpawnOptions{});
  EXPECT_LE(std::chrono::steady_clock::now() - asked, 10s);
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(child->wait().has_value());
  EXPECT_TRUE(child->status()->success());
  expect_replaced_or_made_here();
}

// With the starter gone and a file of ours open on a card whose reader
// hangs: a child that fails before its program begins ends with that file
// closed at its exit, a close that waits on the card. Its start still
// reports the failure within moments, whoever made it; and a start from a
// new starter runs at once, since none of its processes holds the file.
TEST_P(ChildStarterEnd, WithAFileOnAHungCardAStartThatFailsBeforeItsExecAnswersWithinMoments) {
  if (::geteuid() != 0) GTEST_SKIP() << "the card is a real mount: needs root";
  if (!std::filesystem::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
  testing::OpenCardFile open;
  ASSERT_EQ(open.why_not(), "");
  auto& card = open.card();
  ASSERT_EQ(::kill(starter_, SIGKILL), 0);
  if (!card.stop_reader()) GTEST_SKIP() << "the card is not served by fusefat here";

  SpawnOptions bad_limit;
  bad_limit.limits = {{4096, 1}};  // no such resource
  const struct {
    const char* name;
    Command command;
    SpawnOptions options;
    int error;
  } failures[] = {
      {"refused limit", Command{"/bin/true", {}}, bad_limit, EINVAL},
      {"missing program", Command{"/nonexistent/program", {}}, SpawnOptions{}, ENOENT},
  };
  for (const auto& f : failures) {
    const auto asked = std::chrono::steady_clock::now();
    auto started = ChildProcess::spawn(f.command, f.options);
    EXPECT_LE(std::chrono::steady_clock::now() - asked, 3s) << f.name;
    ASSERT_FALSE(started.has_value()) << f.name;
    EXPECT_EQ(started.error(), errno_text(f.error)) << f.name;
  }
  if (!GetParam().spare) {
    auto child = ChildProcess::spawn(Command{"/bin/true", {}}, SpawnOptions{});
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(child->has_ended_within(10s), true) << "a child of the new starter waits on the card";
    (void)kill_and_reap(*child);
  }
  card.resume_reader();
  expect_replaced_or_made_here();
}

// The application's own children, as the driver starts them: a stand-in for
// ffprobe notes its descriptors (number=target) at its start, then runs the
// real one. After the starter is killed, the next import is made from the
// application itself and answers as fast.
TEST(ChildDescriptors, TheApplicationsProgramsHoldOnlyTheirStreams) {
  namespace fs = std::filesystem;
  testing::TempDir home, helpers, clips;
  const fs::path notes = helpers.path() / "descriptors.txt";
  {
    std::ofstream probe(helpers.path() / "ffprobe");
    probe << "#!/usr/bin/perl\n"
             "my @fds = grep { defined readlink($_) } glob('/proc/self/fd/*');\n"
             "open(my $out, '>>', '"
          << notes.string()
          << "') or die;\n"
             "print $out join(' ', map { (s|.*/||r) . '=' . readlink($_) } @fds), \"\\n\";\n"
             "close $out;\n"
             "exec('/usr/bin/ffprobe', @ARGV);\n";
  }
  fs::permissions(helpers.path() / "ffprobe", fs::perms::owner_all);
  ASSERT_FALSE(testing::make_lavfi_clips(clips.path() / "one", 1).empty());
  ASSERT_FALSE(testing::make_lavfi_clips(clips.path() / "two", 1).empty());

  // Every run noted so far: its descriptor numbers, and the lines for a message.
  const auto runs = [&] {
    std::vector<std::set<int>> found;
    std::ifstream in(notes);
    for (std::string line; std::getline(in, line);) {
      std::set<int> numbers;
      std::istringstream words(line);
      for (std::string word; words >> word;) numbers.insert(std::stoi(word));
      found.push_back(numbers);
    }
    return found;
  };
  const std::set<int> streams = {0, 1, 2};

  testing::DriverSession driver(home.path(),
                                "CORVAK_DRIVER_HELPERS='" + helpers.path().string() + "'");
  ASSERT_TRUE(driver.started());
  EXPECT_TRUE(driver.import_folder(1, clips.path() / "one").contains("ok")) << driver.log();
  const auto before = runs();
  ASSERT_FALSE(before.empty()) << "ffprobe never ran";
  for (const auto& run : before) EXPECT_EQ(run, streams) << testing::read_file(notes);

  const pid_t pid = std::stoi(testing::read_file(home.path() / "session.pid"));
  const auto starter = testing::running_children(pid, "surec-baslatici");
  ASSERT_EQ(starter.size(), 1u);
  ASSERT_EQ(::kill(starter.front(), SIGKILL), 0);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(driver.import_folder(2, clips.path() / "two", 10s).contains("ok")) << driver.log();
  EXPECT_LE(std::chrono::steady_clock::now() - asked, 10s);
  const auto after = runs();
  ASSERT_GT(after.size(), before.size()) << "ffprobe did not run for the second import";
  for (std::size_t i = before.size(); i < after.size(); ++i)
    EXPECT_EQ(after[i], streams) << testing::read_file(notes);
  EXPECT_NE(driver.log().find("süreç başlatıcı sona er"), std::string::npos) << driver.log();
  EXPECT_EQ(driver.close(), 0);
}

}  // namespace
}  // namespace corvak
