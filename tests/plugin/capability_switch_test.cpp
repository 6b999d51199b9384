// Switching the capability plugins over real processes: a busy image engine
// is not killed, running speech analyses get SIGTERM, other ids touch no
// channel.
#include "plugin/capability_switch.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "makine/engines.h"
#include "makine/image_engine.h"
#include "platform/child_process.h"
#include "support/temp_home.h"
#include "transcribe/speech_children.h"

namespace corvak::plugin {
namespace {

using namespace std::chrono_literals;

class CapabilitySwitchTest : public testing::HomeTest {
 protected:
  // The engine handle is shared by the whole process. A pid or quit request left in it would reach
  // the next test and could point at a process that has already ended.
  void TearDown() override {
    makine::image_engine_handle().pid.store(0);
    makine::image_engine_handle().quit_requested.store(false);
  }
};

TEST_F(CapabilitySwitchTest, VisualOffDuringARequestAsksTheEngineToQuitWithoutAKill) {
  // A plain sleep takes the engine's place, because the test only needs a live process that a
  // signal would end.
  auto engine = ChildProcess::spawn(Command{"/bin/sleep", {"60"}}, SpawnOptions{});
  ASSERT_TRUE(engine.has_value()) << engine.error();
  auto& handle = makine::image_engine_handle();
  handle.pid.store(static_cast<std::uint32_t>(engine->pid()));
  {
    // Holding the mutex is what a request in progress looks like. The switch is called on this
    // same thread, so a blocking lock inside it would hang the test.
    std::lock_guard request(handle.mutex);
    apply_capability_switch("visual", false);
    EXPECT_TRUE(handle.quit_requested.load());
  }
  // A kill would take effect within this short wait. The process must still be running after it
  // and is ended by the test itself.
  auto ended = engine->has_ended_within(100ms);
  ASSERT_TRUE(ended.has_value());
  EXPECT_FALSE(*ended) << "the request's engine was killed";
  engine->kill();
  (void)engine->wait();
}

TEST_F(CapabilitySwitchTest, SpeechOffTerminatesRunningAnalyses) {
  std::optional<transcribe::HelperRunOutcome> outcome;
  // The call blocks until its child ends, so it needs a thread of its own.
  std::thread analysis([&] {
    outcome = transcribe::start_whisper_with_heavy_slot(Command{"/bin/sleep", {"60"}}, 60s);
  });
  // Waits up to 500 * 10 ms = 5 seconds for the child to be registered. Switching off sooner would
  // find nothing to terminate.
  for (int i = 0; i < 500 && transcribe::speech_children().empty(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(transcribe::speech_children().empty());
  apply_capability_switch("speech", false);
  // The thread writes outcome, so it may only be read after the join. The join also shows that the
  // 60 second sleep was cut short.
  analysis.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->success, false);
  EXPECT_NE(log_text().find("çalışan konuşma çözümlemesi sonlandırıldı"), std::string::npos);
}

TEST_F(CapabilitySwitchTest, IdsWithoutAChannelStopNothing) {
  // The generation is compared before and after, so a stop request would show even with no
  // analysis running.
  const auto generation = transcribe::speech_stop_generation();
  for (const char* id : {"link", "recall", "go", "proof", "my-plugin"}) {
    SCOPED_TRACE(id);
    apply_capability_switch(id, false);
    apply_capability_switch(id, true);
  }
  EXPECT_EQ(transcribe::speech_stop_generation(), generation);
  EXPECT_FALSE(makine::image_engine_handle().quit_requested.load());
  // Switching speech on again only wakes the workers.
  apply_capability_switch("speech", true);
  EXPECT_EQ(transcribe::speech_stop_generation(), generation);
}

}  // namespace
}  // namespace corvak::plugin
