// The image engine against a fake corvak-embedder (a small script of the
// tests): one process for all requests, the ready line, the time limits with
// one restart, the brake, the once-per-run model repair and the exit request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "makine/engines.h"
#include "makine/heavy_slots.h"
#include "makine/image_engine.h"
#include "makine/machine_clock.h"
#include "makine/models.h"
#include "makine/thread_stop.h"
#include "makine/vectors.h"
#include "platform/manual_clock.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

namespace corvak::makine {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvak::testing::read_file;

// Runs forty times faster than the steady clock: a 30 s limit passes in
// 0.75 s and 120 s in 3 s, while a quick answer still comes well in time.
class FastClock final : public MonotonicClock {
 public:
  // Only the time since start_ is stretched, so 100 ms of real time read as 4 s. Readings cannot
  // go back, because the steady clock does not.
  time_point now() const override {
    const auto real = std::chrono::steady_clock::now();
    return start_ + (real - start_) * 40;
  }

 private:
  time_point start_ = std::chrono::steady_clock::now();
};

// Gives each test a temporary home with stub model files and the fake engine as the program to
// run. Test and script talk through files in the model folder: davranis steers the script, starts
// gets a line per launch and requests shows what each launch received. Counting lines there tells
// a restart from a reused process.
class ImageEngineTest : public corvak::testing::HomeTest {
 protected:
  void SetUp() override {
    // The engine handle belongs to the whole process, so anything an earlier test left is cleared
    // before the new environment is set.
    reset_image_engine_for_tests();
    for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"})
      corvak::testing::write_file((fs::create_directories(folder()), folder() / name), "model");
    // The callback takes its own share of the flag instead of the fixture's this, so it stays
    // valid even if it is called after the fixture is gone.
    auto pressure = pressure_;
    set_image_engine_environment({[] {
                                    return std::optional<std::string>(
                                        CORVAK_SOURCE_DIR +
                                        "/tests/fixtures/makine/fake_image_engine.py");
                                  },
                                  [pressure] { return pressure->load(); }});
    set_mono_clock(std::make_shared<FastClock>());
  }
  void TearDown() override {
    // The engine is ended while the test's clock is still in place; the clocks go back afterwards.
    reset_image_engine_for_tests();
    reset_clocks();
    set_model_source_table_for_tests({});
  }

  fs::path folder() const { return visual_model_dir(); }
  // Line n steers the nth launch. A single line also serves the launches after it, as the quit
  // tests rely on.
  void plan(const std::string& lines) { corvak::testing::write_file(folder() / "davranis", lines); }
  std::size_t starts() const { return count_of(read_file(folder() / "starts"), "\n"); }
  static nlohmann::json image() { return {{"op", "image"}, {"path", "/tmp/kare.jpg"}}; }
  static nlohmann::json text() { return {{"op", "text"}, {"text", "deniz"}}; }
  // Waits up to 5 s for a condition a background thread brings about.
  template <typename F>
  static bool eventually(F f) {
    for (int i = 0; i < 250; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(20ms);
    }
    // A last look, for a condition that came true during the final sleep.
    return f();
  }

  // Atomic because the test changes it while engine code may read it from another thread.
  std::shared_ptr<std::atomic<bool>> pressure_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(ImageEngineTest, OneProcessOverTheModelFolderServesEveryRequestAndHoldsASlot) {
  auto reply = image_engine_request(image());
  ASSERT_TRUE(reply.has_value());
  auto vec = image_engine_vector(*reply);
  ASSERT_TRUE(vec.has_value());
  EXPECT_EQ(vec->size(), 768u);
  ASSERT_TRUE(image_engine_request(text()).has_value());
  ASSERT_TRUE(image_engine_request(image()).has_value());

  EXPECT_EQ(starts(), 1u);
  // A starts line holds the argument count followed by the arguments, so the leading 1 proves that
  // nothing else was passed.
  EXPECT_NE(read_file(folder() / "starts").find("1 " + folder().string()), std::string::npos)
      << "its one argument is the model folder";
  EXPECT_TRUE(image_engine_running());
  EXPECT_NE(image_engine_handle().pid.load(), 0u);
  const auto slots = heavy_slots().view();
  EXPECT_EQ(std::ranges::count(slots.calisan, std::string("gorsel")), 1);
  EXPECT_NE(image_engine_handle().last_use.load(), 0u);

  // Closing the engine must also give its slot back, or other heavy work would find the table full
  // with no process behind it.
  reset_image_engine_for_tests();
  EXPECT_EQ(image_engine_handle().pid.load(), 0u);
  EXPECT_EQ(std::ranges::count(heavy_slots().view().calisan, std::string("gorsel")), 0)
      << "the ticket went with the engine";
}

TEST_F(ImageEngineTest, ARefusalIsHandedBackAsItCame) {
  plan(R"({"reply":{"ok":false,"hata":"resim okunamadı"}})");
  auto reply = image_engine_request(image());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, (nlohmann::json{{"ok", false}, {"hata", "resim okunamadı"}}));
  // The reply itself is present, but it carries no vector, so a caller has to check both steps.
  EXPECT_FALSE(image_engine_vector(*reply).has_value());
  EXPECT_EQ(starts(), 1u) << "a refusal is an answer, not a failure";
}

// The first launch answers one image and hangs on the next. The second launch either answers,
// which rescues the request, or hangs too, which ends it without a third launch.
TEST_F(ImageEngineTest, AWarmEngineThatHangsIsKilledAfterThirtySecondsAndTheRequestResentOnce) {
  struct Case {
    std::string second_start;
    bool answered;
  };
  for (const auto& c : {Case{"{}", true}, Case{R"({"hang_image_after":0})", false}}) {
    SCOPED_TRACE(c.second_start);
    // Both cases run within one SetUp, so the engine, its environment and the script's files are
    // put back by hand for each.
    reset_image_engine_for_tests();
    set_image_engine_environment({[] {
                                    return std::optional<std::string>(
                                        CORVAK_SOURCE_DIR +
                                        "/tests/fixtures/makine/fake_image_engine.py");
                                  },
                                  [] { return false; }});
    fs::remove(folder() / "starts");
    fs::remove(folder() / "requests");
    // The log keeps growing across the cases, so the counts are compared with their values from
    // before.
    const std::size_t warm_before = count_of(log_text(), "30 saniyede cevap vermedi");
    const std::size_t cold_before = count_of(log_text(), "120 saniyede cevap vermedi");
    plan(R"({"hang_image_after":1})"
         "\n" +
         c.second_start + "\n");
    // An answered request makes the engine warm, which is why the next wait is cut at 30 s and not
    // at 120 s.
    ASSERT_TRUE(image_engine_request(image()).has_value());
    const pid_t first = static_cast<pid_t>(image_engine_handle().pid.load());

    auto reply = image_engine_request(image());
    EXPECT_EQ(reply.has_value(), c.answered);
    EXPECT_EQ(count_of(log_text(), "çıkarım süreci 30 saniyede cevap vermedi — kapatılıyor"),
              warm_before + 1);
    // The replacement has answered nothing yet, so its hang is measured against 120 s. In the
    // first case it answers and this count stays as it was.
    EXPECT_EQ(count_of(log_text(), "çıkarım süreci 120 saniyede cevap vermedi — kapatılıyor"),
              cold_before + (c.answered ? 0u : 1u))
        << "the new engine gets the cold limit";
    EXPECT_EQ(starts(), 2u) << "one restart, no more";
    // The leading 2 is the number of the launch that got the line.
    EXPECT_EQ(count_of(read_file(folder() / "requests"), "2 {\"op\":\"image\""), 1u)
        << "the request went to the new engine";
    EXPECT_NE(process_state(first), 'S') << "the hanging engine is gone";
    EXPECT_EQ(image_engine_running(), c.answered);
  }
}

TEST_F(ImageEngineTest, AnEngineThatNeverGetsReadyIsGivenUpWithoutARepair) {
  // The script starts but never sends its ready line, so the wait for readiness runs into the cold
  // limit, about 3 s on the fast clock.
  plan(R"({"ready":"silent"})");
  EXPECT_FALSE(image_engine_request(image()).has_value());
  EXPECT_EQ(count_of(log_text(), "çıkarım süreci 120 saniyede cevap vermedi — kapatılıyor"), 1u);
  EXPECT_EQ(starts(), 1u) << "a start that failed is not tried again by the same request";
  // Silence is kept apart from a bad ready line: only the latter casts doubt on the model files,
  // so these stay in place.
  EXPECT_EQ(count_of(log_text(), "hazır değil"), 0u);
  EXPECT_FALSE(image_engine_running());
  EXPECT_EQ(image_engine_handle().pid.load(), 0u);
  EXPECT_TRUE(fs::exists(folder() / "vision.onnx"));
}

TEST_F(ImageEngineTest, ABadReadyLineRunsTheDeepModelCheckOncePerRun) {
  const auto vision = visual_model_sources()[0];
  // The recorded size is the stub's real size, so a check by size alone would find nothing wrong
  // and only hashing the content can reject it.
  set_model_source_table_for_tests(
      {{vision.url, SourceFacts{fs::file_size(vision.hedef), std::string(64, '0')}}});
  plan(R"({"ready":"bad"})");
  EXPECT_FALSE(image_engine_request(image()).has_value());
  EXPECT_EQ(count_of(log_text(), "çıkarım süreci hazır değil — model yüklenemedi"), 1u);
  // The check runs in the background after the request has returned, so its effects are polled
  // for.
  EXPECT_TRUE(eventually([&] { return !fs::exists(vision.hedef); }))
      << "the right size with the wrong content is found by its digest";
  EXPECT_TRUE(eventually([&] { return !fs::exists(folder() / "manifest.json"); }));
  EXPECT_TRUE(eventually([&] {
    return log_text().find("[hata] çıkarım: model yüklenemedi: sahte") != std::string::npos;
  })) << "the engine's error stream goes to the log";

  // Both files are put back so that the second request finds a complete model and gets as far as
  // the bad ready line again.
  corvak::testing::write_file(vision.hedef, "model");
  corvak::testing::write_file(folder() / "manifest.json", "model");
  EXPECT_FALSE(image_engine_request(image()).has_value());
  EXPECT_EQ(count_of(log_text(), "çıkarım süreci hazır değil — model yüklenemedi"), 2u);
  // Time for a second check to show itself, if one had been started.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(fs::exists(vision.hedef)) << "no second check in this run";
  EXPECT_EQ(count_of(log_text(), "görüntü modeli bozuk, siliniyor: "), 1u);
}

// Each block takes away one condition and restores it before the next, so every refusal has a
// single cause.
TEST_F(ImageEngineTest, NoEngineWithoutProgramModelOrLeaveToRun) {
  auto fake = [] {
    return std::optional<std::string>(CORVAK_SOURCE_DIR +
                                      "/tests/fixtures/makine/fake_image_engine.py");
  };
  set_image_engine_environment({[] { return std::optional<std::string>(); }, [] { return false; }});
  EXPECT_FALSE(image_engine_request(image()).has_value()) << "no program";

  set_image_engine_environment({fake, [] { return false; }});
  fs::remove(folder() / "tokenizer.json");
  EXPECT_FALSE(image_engine_request(image()).has_value()) << "the model is not complete";
  corvak::testing::write_file(folder() / "tokenizer.json", "model");
  {
    ThreadStopScope stop([] { return true; });
    EXPECT_FALSE(image_engine_request(image()).has_value()) << "told to stop";
  }
  // The script would have left this file, so its absence shows that no refusal came after a
  // launch. The slot count below shows that no ticket was kept either.
  EXPECT_FALSE(fs::exists(folder() / "starts"));
  EXPECT_EQ(std::ranges::count(heavy_slots().view().calisan, std::string("gorsel")), 0);
}

// Each thread writes its own result, which is read only after the joins. The slower thread must
// use the engine the other one started, so there is one launch and one ticket.
TEST_F(ImageEngineTest, TwoThreadsFindingNoEngineStartOnlyOne) {
  std::optional<nlohmann::json> a, b;
  std::thread one([&] { a = image_engine_request(image()); });
  std::thread two([&] { b = image_engine_request(text()); });
  one.join();
  two.join();
  EXPECT_TRUE(a.has_value());
  EXPECT_TRUE(b.has_value());
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(std::ranges::count(heavy_slots().view().calisan, std::string("gorsel")), 1);
}

TEST_F(ImageEngineTest, ARunningRoundKeepsItsEngineThroughTheEmptyQueueAndIdleClosers) {
  // A round outranks the two closers that merely tidy up, but not the one that makes room for
  // other heavy work.
  const struct {
    const char* closer;
    std::function<void()> close;
    bool kept;
  } cases[] = {
      {"a pass's queue ran empty", [] { close_idle_engines(); }, true},
      {"the idle reaper", [] { (void)reap_idle_engines(); }, true},
      {"room for other heavy work", [] { (void)close_idle_engine_of_kind(HeavyKind::Gorsel, 5); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closer);
    ASSERT_TRUE(image_engine_request(image()).has_value());
    {
      const EngineRoundHold round(image_engine_handle());
      // A stamp of 1 is as old as a stamp can be while still counting; 0 would mean no stamp at
      // all, and the idle closer would pass the engine over.
      image_engine_handle().last_use = 1;  // long idle between two clips
      c.close();
      EXPECT_EQ(image_engine_running(), c.kept);
    }
    // Once the round is over the queue closer takes it as before.
    image_engine_handle().last_use = 1;
    // In the last case the engine is already gone and this call finds nothing to close.
    close_idle_engines();
    EXPECT_FALSE(image_engine_running());
  }
}

TEST_F(ImageEngineTest, TheBrakeFollowsPressureHeldThirtySecondsAndItsEndHeldThree) {
  auto clock = std::make_shared<ManualClock>();
  // Replaces the fast clock, so time moves only by advance and the limits can be met to the
  // second.
  set_mono_clock(clock);
  ASSERT_TRUE(image_engine_request(image()).has_value());

  pressure_->store(true);
  // A request is made before the clock moves, so the pressure is seen to begin at 0 s. The 29 s
  // that follow stay below the limit and one more second reaches it.
  ASSERT_TRUE(image_engine_request(image()).has_value());
  clock->advance(29s);
  ASSERT_TRUE(image_engine_request(image()).has_value());
  EXPECT_EQ(starts(), 1u) << "29 s of pressure keep the engine";
  clock->advance(1s);
  ASSERT_TRUE(image_engine_request(image()).has_value());
  EXPECT_EQ(starts(), 2u);
  EXPECT_EQ(count_of(log_text(), "çıkarım motoru yeniden doğuyor: Corvak arkada — frene giriyor"),
            1u);

  pressure_->store(false);
  // The end of the pressure is likewise seen at 0 s: 2 s keep the braked engine and the third
  // brings the next launch.
  ASSERT_TRUE(image_engine_request(image()).has_value());
  clock->advance(2s);
  ASSERT_TRUE(image_engine_request(image()).has_value());
  EXPECT_EQ(starts(), 2u);
  clock->advance(1s);
  ASSERT_TRUE(image_engine_request(text()).has_value());
  EXPECT_EQ(starts(), 3u);
  EXPECT_EQ(
      count_of(log_text(), "çıkarım motoru yeniden doğuyor: Corvak öne geldi — frenden çıkıyor"),
      1u);
  EXPECT_EQ(std::ranges::count(heavy_slots().view().calisan, std::string("gorsel")), 1)
      << "the ticket passed from engine to engine";
}

TEST_F(ImageEngineTest, AQuitRequestEndsTheEngineAfterTheReplyAndStartsNoNewOne) {
  plan(R"({"hang_image_after":1})");
  // Asked for before any engine runs, the quit still lets this request start one and get its
  // answer; the engine is closed afterwards and the flag cleared.
  request_image_engine_quit();
  ASSERT_TRUE(image_engine_request(image()).has_value());
  EXPECT_FALSE(image_engine_running());
  EXPECT_FALSE(image_engine_quit_requested());

  ASSERT_TRUE(image_engine_request(image()).has_value());
  EXPECT_EQ(starts(), 2u);
  // The second launch has answered one image, so the next one hangs. The pending quit then forbids
  // the restart that a hang would otherwise bring.
  request_image_engine_quit();
  EXPECT_FALSE(image_engine_request(image()).has_value()) << "the engine hangs";
  EXPECT_EQ(starts(), 2u) << "no new engine while the application quits";
  EXPECT_FALSE(image_engine_running());
}

TEST_F(ImageEngineTest, TheExitQuitsAnIdleEngineAndCutsABusyOneShort) {
  plan(R"({"hang_image_after":1})");
  ASSERT_TRUE(image_engine_request(image()).has_value());
  stop_image_engine(true);
  EXPECT_FALSE(image_engine_running());
  EXPECT_EQ(image_engine_handle().pid.load(), 0u);

  ASSERT_TRUE(image_engine_request(image()).has_value());
  set_mono_clock(std::make_shared<ManualClock>());  // no time limit would end the wait
  // Starts with a value, so an empty result can only come from the request itself.
  std::optional<nlohmann::json> reply = nlohmann::json("unset");
  std::thread hanging([&] { reply = image_engine_request(image()); });
  // Two image lines from the second launch mean that the first was answered and the hanging one
  // has arrived. Stopping sooner could hit an idle engine instead of a busy one.
  ASSERT_TRUE(eventually(
      [&] { return count_of(read_file(folder() / "requests"), "2 {\"op\":\"image\"") == 2; }));
  stop_image_engine(true);
  hanging.join();
  EXPECT_FALSE(reply.has_value());
  EXPECT_EQ(starts(), 2u) << "no new engine while the application quits";
  EXPECT_FALSE(image_engine_running());
  // The interrupted request has used up the quit flag, so later requests are not held back by it.
  EXPECT_FALSE(image_engine_quit_requested());
}

}  // namespace
}  // namespace corvak::makine
