// Stopping running work: the orders before a catalogue swap and at the
// exit, the real stops the machine installs, the helper-children kill over
// real processes, and the image engine's stop while a request holds it.
#include "app_services/stop_work.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "lib/exit.h"
#include "lib/exit_hooks.h"
#include "makine/engines.h"
#include "makine/image_engine.h"
#include "platform/child_process.h"
#include "plugin/calistirma/runner.h"
#include "support/temp_home.h"

namespace corvak::app_services {
namespace {

namespace fs = std::filesystem;

TEST(StopWork, BeforeACatalogueSwapEveryStopRunsInOrderWithoutKills) {
  std::vector<std::string> order;
  RunningWorkStops stops;
  stops.kill_helper_children = [&] { order.push_back("helpers"); };
  stops.stop_image_engine = [&](bool kill) { order.push_back(kill ? "image kill" : "image"); };
  stops.close_text_reader = [&](bool kill) { order.push_back(kill ? "reader kill" : "reader"); };
  stops.stop_analysis_engines = [&](bool wake) { order.push_back(wake ? "text wake" : "text"); };
  stops.wake_heavy_slot_waiters = [&] { order.push_back("slots"); };
  stops.stop_speech_analyses = [&] { order.push_back("speech"); };
  stop_work_before_catalogue_swap(stops);
  EXPECT_EQ(order,
            (std::vector<std::string>{"helpers", "image", "reader", "text", "slots", "speech"}));
}

class ExitStopsTest : public testing::HomeTest {};

TEST_F(ExitStopsTest, TheExitRunsTheStopsWithKillsThenEndsPluginProcessGroups) {
  // Runs in a process group of its own, so that a signal to the group ends the sleep and does not
  // reach the test program.
  auto plugin =
      ChildProcess::spawn(Command{"/bin/sleep", {"60"}}, SpawnOptions{.own_process_group = true});
  ASSERT_TRUE(plugin.has_value()) << plugin.error();

  std::vector<std::string> order;
  lib::ExitHooks hooks;
  hooks.kill_helper_children = [&] { order.push_back("helpers"); };
  hooks.shut_image_engine = [&] { order.push_back("image kill"); };
  hooks.shut_text_reader = [&] { order.push_back("reader kill"); };
  hooks.shut_text_engine = [&] { order.push_back("text wake"); };
  hooks.wake_heavy_slot_waiters = [&] { order.push_back("slots"); };
  hooks.stop_speech_analyses = [&] { order.push_back("speech"); };
  // An empty list: the step has to be asked in its turn, but there is no download to end.
  hooks.take_download_pids = [&] {
    order.push_back("downloads");
    return std::vector<pid_t>{};
  };
  hooks.plugin_process_groups = [&] {
    order.push_back("plugins");
    // As the child leads its own group, its pid is also the id of the group.
    return std::vector<pid_t>{plugin->pid()};
  };
  app::App app([](const std::string&, const nlohmann::json&) {});
  lib::run_orderly_exit(app, hooks, lib::system_exit_readings());

  EXPECT_EQ(order, (std::vector<std::string>{"helpers", "image kill", "reader kill", "text wake",
                                             "slots", "speech", "downloads", "plugins"}));
  // Reaps the child. SIGKILL as the cause shows that the exit ended it; a sleep that ran its full
  // 60 seconds would have no signal.
  auto status = plugin->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal(), SIGKILL);
}

TEST(StopWork, TheMachineInstallsEveryStopAndThePluginRegistry) {
  const lib::ExitHooks hooks = lib::machine_exit_hooks();
  EXPECT_TRUE(hooks.kill_helper_children);
  EXPECT_TRUE(hooks.shut_image_engine);
  EXPECT_TRUE(hooks.shut_text_reader);
  EXPECT_TRUE(hooks.shut_text_engine);
  EXPECT_TRUE(hooks.wake_heavy_slot_waiters);
  EXPECT_TRUE(hooks.stop_speech_analyses);
  // An ASSERT, unlike the checks above, because this hook is called below.
  ASSERT_TRUE(hooks.plugin_process_groups);
  // The number is only listed and taken out again; no signal goes to it here. The entry has to be
  // removed because the registry is shared by the whole process.
  plugin::calistirma::register_plugin_process(424242);
  EXPECT_EQ(hooks.plugin_process_groups(), std::vector<pid_t>{424242});
  plugin::calistirma::unregister_plugin_process(424242);
  EXPECT_TRUE(hooks.plugin_process_groups().empty());
}

class HelperChildrenTest : public testing::HomeTest {};

TEST_F(HelperChildrenTest, OnlyDirectFfmpegAndAtlasChildrenGetTheTerminateSignal) {
  // Python programs whose command lines name the helpers; the last is neither.
  const std::string body = "import time\ntime.sleep(60)\n";
  // The second value is the signal expected to end the child; 0 means that it must survive.
  std::vector<std::pair<std::string, int>> cases = {
      {"ffmpeg", SIGTERM}, {"corvak-atlas", SIGTERM}, {"corvak-ocr", 0}};
  // Kept in the order of cases, because the last loop pairs both by index.
  std::vector<ChildProcess> children;
  for (const auto& [name, expected] : cases) {
    const fs::path script = write_file("helpers/" + name, body);
    auto child =
        ChildProcess::spawn(Command{"/usr/bin/python3", {script.string()}}, SpawnOptions{});
    ASSERT_TRUE(child.has_value()) << child.error();
    children.push_back(std::move(*child));
  }
  // A child that another thread started and that thread keeps running.
  std::promise<void> release;
  std::promise<std::optional<ChildProcess>> started;
  // The thread stays alive until the kill is over, so the child still belongs to it. The kill has
  // to find the children of all threads, not only those of the caller.
  std::thread starter([&] {
    auto child = ChildProcess::spawn(
        Command{"/usr/bin/python3", {write_file("helpers/thread/ffmpeg", body).string()}},
        SpawnOptions{});
    // A failed spawn sets a value too; otherwise the get() below would wait forever.
    started.set_value(child ? std::optional<ChildProcess>(std::move(*child)) : std::nullopt);
    release.get_future().wait();
  });
  std::optional<ChildProcess> of_thread = started.get_future().get();
  ASSERT_TRUE(of_thread.has_value());
  // A shell naming ffmpeg is a direct child; the ffmpeg it runs is not.
  const fs::path grandchild_pid = root() / "grandchild.pid";
  // Runs the ffmpeg script written above in the background, stores its pid and waits, so that
  // shell and script are both alive at the kill. The path in the -c text is what makes the shell
  // itself name ffmpeg.
  auto shell = ChildProcess::spawn(
      Command{"/bin/sh",
              {"-c", "/usr/bin/python3 " + (root() / "helpers/ffmpeg").string() + " & echo $! > '" +
                         grandchild_pid.string() + "'; wait"}},
      SpawnOptions{});
  ASSERT_TRUE(shell.has_value());
  pid_t grandchild = -1;
  // Polls for up to 500 * 10 ms = 5 seconds, as the shell writes the pid file at its own pace.
  for (int i = 0; i < 500 && grandchild <= 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    grandchild = read_pid(grandchild_pid);
  }
  ASSERT_GT(grandchild, 0);

  kill_helper_children();
  // Only now may the thread end; released earlier, it could be gone before the kill looks for its
  // child.
  release.set_value();
  starter.join();
  auto thread_status = of_thread->wait();
  ASSERT_TRUE(thread_status.has_value());
  EXPECT_EQ(thread_status->signal(), SIGTERM);
  auto shell_status = shell->wait();
  ASSERT_TRUE(shell_status.has_value());
  EXPECT_EQ(shell_status->signal(), SIGTERM);
  // The grandchild must be neither gone nor a zombie, although its command line names ffmpeg: the
  // signal stops at the direct children.
  EXPECT_NE(process_state(grandchild), '?');
  EXPECT_NE(process_state(grandchild), 'Z');
  ::kill(grandchild, SIGKILL);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    if (cases[i].second == 0) {
      // Gives a wrongly sent signal 200 ms to take effect before the child counts as spared.
      auto ended = children[i].has_ended_within(std::chrono::milliseconds(200));
      ASSERT_TRUE(ended.has_value());
      EXPECT_FALSE(*ended);
      // The spared child would sleep for 60 seconds, and the wait() below with it.
      children[i].kill();
    }
    auto status = children[i].wait();
    ASSERT_TRUE(status.has_value());
    // Skipped for the spared child, whose signal came from this test.
    if (cases[i].second != 0) EXPECT_EQ(status->signal(), cases[i].second);
  }
}

// The image engine's handle held as a running request holds it.
class ImageEngineStopTest : public ::testing::Test {
 protected:
  // The handle is shared by the whole process. A pid left in it could later belong to another
  // process, which a stop with kill would then hit.
  void TearDown() override {
    makine::image_engine_handle().pid.store(0);
    makine::image_engine_handle().quit_requested.store(false);
  }
};

TEST_F(ImageEngineStopTest, ABusyEngineIsAskedToQuitAndKilledOnlyWithKill) {
  auto engine = ChildProcess::spawn(Command{"/bin/sleep", {"60"}}, SpawnOptions{});
  ASSERT_TRUE(engine.has_value()) << engine.error();
  auto& handle = makine::image_engine_handle();
  handle.pid.store(static_cast<std::uint32_t>(engine->pid()));
  // Any value but zero would do; it makes the reset to 0 visible.
  handle.last_use.store(123);
  {
    // Held on this very thread, as a request would hold it. The stop has to return without waiting
    // for this mutex, or the test would block here.
    std::lock_guard request(handle.mutex);
    makine::stop_image_engine(false);
    EXPECT_TRUE(handle.quit_requested.load());
    EXPECT_EQ(handle.last_use.load(), 0u);
    auto ended = engine->has_ended_within(std::chrono::milliseconds(100));
    ASSERT_TRUE(ended.has_value());
    EXPECT_FALSE(*ended) << "no signal without kill";

    makine::stop_image_engine(true);
    // The kill has to work while the mutex is still held, since a busy engine may not let go of it
    // soon.
    auto status = engine->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->signal(), SIGKILL);
  }
  // Free again and with no engine: the lock is taken at once, the request mark cleared.
  makine::stop_image_engine(false);
  EXPECT_FALSE(handle.quit_requested.load());
}

}  // namespace
}  // namespace corvak::app_services
