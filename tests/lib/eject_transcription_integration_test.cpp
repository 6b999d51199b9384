// Ejecting a card while a transcription reads from it: the eject installed at
// start-up ends our whisper-cli first, so the card comes out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "iceaktar/volume_eject.h"
#include "lib/machine_wiring.h"
#include "makine/machine_fixture.h"
#include "platform/volumes.h"
#include "support/mounts.h"
#include "support/temp_dir.h"
#include "transcribe/speech_children.h"

namespace corvak::makine {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EjectDuringTranscription : public testing::MachineTest {
 protected:
  void SetUp() override {
    // Root is needed for the real mount below, so without it the test is skipped, not failed.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting volumes needs root";
    MachineTest::SetUp();
    ASSERT_TRUE(lib::install_wiring(lib::machine_wiring(app_)).has_value());
    set_test_media_root(media_.path());
  }
  void TearDown() override {
    // Undone in reverse order of SetUp, since the media root and the wiring are process-wide and
    // would leak into the next test.
    set_test_media_root({});
    lib::clear_wiring();
    MachineTest::TearDown();
  }
  corvak::testing::TempDir media_;
  corvak::testing::TempDir programs_;
};

TEST_F(EjectDuringTranscription, OurWhisperReadingTheCardIsEndedAndTheCardComesOut) {
  corvak::testing::ImageMount card("ext4", "-q", media_.path() / "CARD");
  ASSERT_TRUE(card.mounted()) << card.why_not();
  const fs::path clip = card.path() / "A001.wav";
  corvak::testing::write_file(clip, std::string(4096, 'a'));
  // A stand-in whisper-cli that keeps the clip open and shrugs off SIGTERM,
  // as a busy decoder may: only our own stop ends it.
  const fs::path whisper = programs_.path() / "whisper-cli";
  // An ignored signal stays ignored across exec, so tail inherits the deaf ear to TERM. Because
  // exec replaces the shell, the process keeps its pid and its name becomes tail, which the loop
  // below looks for.
  corvak::testing::write_file(whisper, "#!/bin/sh\ntrap '' TERM\nexec tail -f \"$1\"\n");
  fs::permissions(whisper, fs::perms::owner_all);

  auto run = std::async(std::launch::async, [&] {
    return transcribe::start_whisper_with_heavy_slot(Command{whisper.string(), {clip.string()}},
                                                     120s);
  });
  bool reading = false;
  // At most 1000 rounds of 10 ms, about ten seconds. The comm file ends in a newline, hence
  // "tail\n"; before the exec it still shows the shell's name.
  for (int i = 0; i < 1000 && !reading; ++i) {
    for (pid_t pid : transcribe::speech_children())
      reading = reading ||
                corvak::testing::read_file("/proc/" + std::to_string(pid) + "/comm") == "tail\n";
    if (!reading) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(reading) << "the stand-in never ran";
  // A running tail may not have opened the clip yet; this confirms it holds the card before the
  // eject starts.
  ASSERT_NE(iceaktar::volume_holders_text(card.path()).find("tail"), std::string::npos);

  const auto answer = iceaktar::eject_volume(*state_, card.path().string());
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  const auto outcome = run.get();
  ASSERT_TRUE(answer) << answer.error() << log_text();
  EXPECT_EQ(*answer, "CARD");
  EXPECT_FALSE(is_mount_point(card.path()));
  EXPECT_TRUE(outcome.stopped_on_request) << "the clip is not to blame";
  EXPECT_TRUE(transcribe::speech_children().empty());
  EXPECT_NE(log_text().find("disk çıkarılmadan önce konuşma çözümlemesi durduruldu"),
            std::string::npos)
      << log_text();
  // The transcription has to be stopped as its own step. This second message would mean the eject
  // still found a process of ours on the card.
  EXPECT_EQ(log_text().find("disk çıkarılırken kendi sürecimiz durduruluyor"), std::string::npos)
      << log_text();
}

}  // namespace
}  // namespace corvak::makine
