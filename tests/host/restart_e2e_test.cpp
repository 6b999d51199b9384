// The factory reset in the real window while a look at a card whose reader
// stopped still waits in the kernel: the reset is logged at once and a new
// instance opens its own window while the card still hangs (it is resumed
// only after).
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "app_window.h"
#include "support/fuse_view.h"
#include "support/processes.h"
#include "transfer/hung_volume_checks.h"

namespace {
using namespace corvak::testing::window;
using namespace std::chrono_literals;
using corvak::testing::holds_within;
using corvak::testing::waits_on_fuse;

class Restart : public App {
 protected:
  // The processes of this test's home running `program` (the application and
  // its starters, which are forks of it), but `not_this`.
  std::vector<int> other_instances(int not_this) const {
    std::vector<int> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (std::stoi(name) == not_this) continue;
      const auto process = process_state(entry.path());
      if (!process || process->state == 'Z') continue;
      if (!read_file(entry.path() / "cmdline").starts_with(program())) continue;
      const std::string environment = read_file(entry.path() / "environ");
      if (environment.find("HOME=" + home_.path().string() + '\0') != std::string::npos)
        found.push_back(std::stoi(name));
    }
    return found;
  }
  // Whether a top-level window of `pid` is mapped on the test's display (no
  // window manager there: GTK's windows are the root's own children).
  bool shows_a_window(int pid) const {
    const std::string command =
        "export DISPLAY=" + display_ +
        "; for w in $(xwininfo -root -children | sed -n 's/^ *\\(0x[0-9a-f]*\\) .*/\\1/p'); do "
        "xprop -id $w _NET_WM_PID 2>/dev/null | grep -q '= " +
        std::to_string(pid) + "$' && xwininfo -id $w | grep -q IsViewable && exit 0; done; exit 1";
    return std::system(command.c_str()) == 0;
  }
};

TEST_F(Restart, AFactoryResetOpensANewWindowWhileACardHangs) {
  if (::geteuid() != 0) GTEST_SKIP() << "the card is a FUSE mount: needs root";
  if (std::system("command -v xwininfo >/dev/null && command -v xprop >/dev/null") != 0)
    GTEST_SKIP() << "xwininfo or xprop is missing (x11-utils)";
  corvak::testing::TempDir tree, media;
  fs::create_directories(tree.path() / "DCIM");
  std::ofstream(tree.path() / "DCIM" / "A001.MOV") << std::string(4096, 'a');
  corvak::testing::FuseView card(tree.path(), media.path() / "CARD");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  ASSERT_TRUE(card.stop());
  // Not awaited: the look waits on the card.
  script("window.__CORVAK_IPC__.invoke('browse_path', {path: arguments[0]}); return null",
         {(card / "DCIM").string()});
  ASSERT_TRUE(holds_within(10s, [&] { return waits_on_fuse(app_pid_); }))
      << "the look did not reach the stopped card";

  script("window.__CORVAK_IPC__.invoke('fabrika_ayarlarina_don', {}); return null");
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(holds_within(5s, [&] {
    return log().find("fabrika ayarlarına dönüldü, uygulama yeniden başlıyor") != std::string::npos;
  })) << log();
  int next = 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      asked + 10s - std::chrono::steady_clock::now());
  EXPECT_TRUE(holds_within(left,
                           [&] {
                             for (const int pid : other_instances(app_pid_))
                               if (shows_a_window(pid)) next = pid;
                             return next > 0;
                           }))
      << "no new window; log:\n"
      << log();
  // The new window finishes what the reset left for the next start.
  EXPECT_TRUE(holds_within(5s, [&] {
    return log().find("fabrika ayarlarına dönüş tamamlandı") != std::string::npos;
  })) << log();

  card.resume();
  for (const int pid : other_instances(app_pid_)) ::kill(pid, SIGTERM);
  if (!holds_within(30s, [&] { return other_instances(app_pid_).empty(); }))
    for (const int pid : other_instances(app_pid_)) ::kill(pid, SIGKILL);
}

}  // namespace
