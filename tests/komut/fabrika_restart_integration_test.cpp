// The factory reset's restart through corvak-driver while a thread of the
// application waits in the kernel on a card whose reader stopped (the close
// of a card file: not even SIGKILL ends that wait, and an exec in place would
// wait for it): the reset is logged at once, a new instance starts, takes the
// instance lock and answers, while the old one still waits on the card; so
// too when the child starter was killed before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/driver_session.h"
#include "support/fuse_view.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "transfer/hung_volume_checks.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvak::testing::DriverSession;
using corvak::testing::FuseView;
using corvak::testing::holds_within;
using corvak::testing::TempDir;
using corvak::testing::waits_on_fuse;
using nlohmann::json;

// Whether the driver's child starter is killed first: the new instance then
// comes from a new starter, begun by the spare that holds no card file.
class FactoryResetRestart : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Starter, FactoryResetRestart, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Killed" : "Serving"; });

TEST_P(FactoryResetRestart, ANewInstanceStartsWhileAThreadWaitsOnAHungCard) {
  if (::geteuid() != 0) GTEST_SKIP() << "the card is a FUSE mount: needs root";
  TempDir home, tree, media;
  for (const char* name : {"A001.MOV", "A002.MOV"})
    std::ofstream(tree.path() / name) << std::string(4096, 'a');
  DriverSession session(home.path(), "CORVAK_TEST_HOOKS=1 CORVAK_DRIVER_RESTART=1");
  // Declared after the session: however the test ends, the card is resumed
  // before the session waits for the old driver's end.
  FuseView card(tree.path(), media.path() / "CARD");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  ASSERT_TRUE(session.call(1, "feedback_url").contains("ok")) << session.log();
  const pid_t old_pid = std::stoi(corvak::testing::read_file(home.path() / "session.pid"));
  if (GetParam()) {
    const auto starter = corvak::testing::running_children(old_pid, "surec-baslatici");
    ASSERT_EQ(starter.size(), 1u);
    ASSERT_EQ(::kill(starter.front(), SIGKILL), 0);
  }

  ASSERT_EQ(session.call(2, "__dosyayi_sonra_kapat",
                         {{"yol", (card / "A001.MOV").string()}, {"ms", 1000}}),
            (json{{"id", 2}, {"ok", nullptr}}));
  // And one held open to the end: a child forked from the application would
  // close it at its exec, and wait there on the card.
  ASSERT_EQ(session.call(5, "__dosyayi_sonra_kapat",
                         {{"yol", (card / "A002.MOV").string()}, {"ms", 600000}}),
            (json{{"id", 5}, {"ok", nullptr}}));
  ASSERT_TRUE(card.stop());
  ASSERT_TRUE(holds_within(10s, [&] { return waits_on_fuse(old_pid); }))
      << "the close did not reach the stopped card";

  session.send({{"id", 3}, {"cmd", "fabrika_ayarlarina_don"}, {"args", json::object()}});
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(holds_within(5s, [&] {
    return session.log().find("fabrika ayarlarına dönüldü, uygulama yeniden başlıyor") !=
           std::string::npos;
  })) << session.log();
  // The new instance's start finishes the reset (it clears the web view's
  // caches the reset marked), which only a new start does.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      asked + 10s - std::chrono::steady_clock::now());
  EXPECT_TRUE(holds_within(left, [&] {
    return session.log().find("fabrika ayarlarına dönüş tamamlandı") != std::string::npos;
  })) << session.log();
  // It reads the input the old one left: its answer means it holds the lock.
  EXPECT_EQ(session.call(4, "feedback_url").value("id", 0), 4) << session.log();
  EXPECT_TRUE(waits_on_fuse(old_pid)) << "the card still hangs while the new instance runs";

  // Once the card answers the old driver ends; the new one ends with the input.
  card.resume();
  EXPECT_EQ(session.close(), 0);
  const fs::path lock = home.path() / "data" / "com.nalvoworks.corvak" / ".corvak-kilit";
  EXPECT_TRUE(holds_within(120s, [&] {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return free;
  })) << "the new instance did not end with its input";
}

}  // namespace
