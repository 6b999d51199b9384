// Heavy slots and the engines that give theirs back when idle.
#include "machine_fixture.h"

#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <thread>

#include "makine/engines.h"
#include "makine/heavy_slots.h"

namespace corvak::makine {
namespace {
using testing::MachineTest;
using namespace std::chrono_literals;

// Checks how heavy work shares a small number of slots and how engine processes are closed, using
// short shell children in place of real engines. The slot tests each build their own
// HeavySlotTable with a replaced closer and a short wait, so a full table can be reached at once.
// The engine tests put a child into a shared EngineHandle, stamp its last use and move the
// fixture's clock up to a limit. Those handles outlive a test, so each test that fills one leaves
// it empty again. The last test covers the wake-up signal of the analysis workers.
class HeavySlotTest : public MachineTest {};

// One slot is given for each started block of 10'000'000'000 bytes, and at least one: exactly
// 10'000'000'000 still gives 1, a single byte more gives 2. The zero row keeps a failed memory
// reading from leaving no slot at all.
TEST_F(HeavySlotTest, CapacityFollowsInstalledMemory) {
  for (auto [bytes, slots] :
       std::initializer_list<std::pair<std::uint64_t, std::uint64_t>>{{0, 1},
                                                                      {10'000'000'000ULL, 1},
                                                                      {10'000'000'001ULL, 2},
                                                                      {20'000'000'000ULL, 2},
                                                                      {20'000'000'001ULL, 3}}) {
    EXPECT_EQ(heavy_slot_capacity(bytes), slots) << bytes;
  }
  EXPECT_GT(installed_memory_bytes(), 0u);
}

TEST_F(HeavySlotTest, TheHeavyRequestMarkBelongsToItsThreadAndIsPutBack) {
  EXPECT_FALSE(heavy_request_mark());
  {
    ForegroundScope outer;
    EXPECT_TRUE(heavy_request_mark());
    // The get() waits inside the outer scope, so the other thread reads its mark while this
    // thread's mark is set.
    EXPECT_FALSE(std::async(std::launch::async, [] { return heavy_request_mark(); }).get())
        << "another thread keeps its own mark";
    {
      ForegroundScope inner;
      EXPECT_TRUE(heavy_request_mark());
    }
    // A scope that simply cleared the mark on leaving would fail here and pass the check after the
    // block.
    EXPECT_TRUE(heavy_request_mark()) << "the inner scope puts back the value it found";
  }
  EXPECT_FALSE(heavy_request_mark());

  // At full capacity a marked request gets the slot an unmarked one waits for.
  HeavySlotTable table(1);
  // A closer that returns false reports that nothing was closed, so the table has to decide by its
  // count alone.
  table.set_engine_closer([](HeavyKind, std::uint64_t) { return false; });
  table.set_wait_step(5ms);
  ASSERT_TRUE(table.acquire(HeavyKind::Konusma, {}));
  int checks = 0;
  // The callback is the way out of the wait: it answers false twice and true on the third call,
  // and acquire then returns nothing. Nobody releases the slot, so a callback that stayed false
  // would leave this call waiting.
  EXPECT_FALSE(table.acquire(HeavyKind::Kopya, [&] { return ++checks > 2; }))
      << "an unmarked request waits at full capacity";
  std::optional<std::uint64_t> marked;
  {
    ForegroundScope copy;
    marked = table.acquire(HeavyKind::Kopya, {});
  }
  EXPECT_TRUE(marked.has_value());
  EXPECT_EQ(table.view().calisan, (std::vector<std::string>{"konusma", "kopya"}));
}

TEST_F(HeavySlotTest, ForegroundWorkMayTakeOneSlotBeyondTheCapacity) {
  HeavySlotTable table(1);
  table.set_engine_closer([](HeavyKind, std::uint64_t) { return false; });
  table.set_wait_step(5ms);
  // Tickets count up from 1 in each new table, which the release(1) of a later test relies on.
  const auto speech = table.acquire(HeavyKind::Konusma, {});
  ASSERT_EQ(speech, 1u);
  std::optional<std::uint64_t> image;
  {
    ForegroundScope search;
    image = table.acquire(HeavyKind::Gorsel, {});
  }
  ASSERT_EQ(image, 2u);
  EXPECT_EQ(table.view().calisan, (std::vector<std::string>{"konusma", "gorsel"}));

  int checks = 0;
  // This scope lasts to the end of the test but marks this thread alone. The waiter started
  // further down runs on its own thread and is therefore an unmarked request.
  ForegroundScope another;
  const auto third = table.acquire(HeavyKind::Metin, [&] { return ++checks > 3; });
  EXPECT_FALSE(third.has_value()) << "no third holder, foreground or not";
  // A cancelled request must take itself off the waiting list, or the view would go on showing it.
  EXPECT_TRUE(table.view().bekleyen.empty());
  // The callback ran several times during the wait, yet the line appears once: it is logged per
  // wait, not per check.
  EXPECT_EQ(
      count_of(log_text(),
               "ağır yuva dolu: metin motoru bekliyor (konuşma çözümü, görüntü motoru bitince)"),
      1u);
  EXPECT_EQ(count_of(log_text(), "ağır yuva: metin motoru beklerken iptal edildi"), 1u);

  // A release wakes the waiter, which takes the freed slot and says so once.
  auto waiter = std::async(std::launch::async, [&] { return table.acquire(HeavyKind::Yazi, {}); });
  // Gives the waiter up to a second to be listed. A release before that could hand it a slot
  // without any wait, and the line about its turn would not be tested.
  for (int i = 0; i < 200 && table.view().bekleyen.empty(); ++i) std::this_thread::sleep_for(5ms);
  // Both holders go, because an unmarked request needs the count to fall below the capacity of 1;
  // freeing the extra slot alone leaves the table full.
  table.release(*image);
  table.release(*speech);
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiter.get().has_value());
  EXPECT_EQ(count_of(log_text(), "ağır yuva: yazı okuyucu sırası geldi"), 1u);
}

TEST_F(HeavySlotTest, AFullTableClosesIdleEnginesOfOtherKindsOnly) {
  HeavySlotTable table(1);
  std::vector<HeavyKind> asked;
  bool closed = false;
  // The limit is the idle time in seconds that the table asks for. The closer answers true once,
  // as an engine can be closed only once.
  table.set_engine_closer([&](HeavyKind kind, std::uint64_t limit) {
    asked.push_back(kind);
    EXPECT_EQ(limit, 5u);
    if (closed) return false;
    closed = true;
    // This runs from within acquire, so acquire must not hold a plain mutex across the closer: the
    // release would then deadlock.
    table.release(1);  // the engine's record gives its ticket back
    return true;
  });
  ASSERT_EQ(table.acquire(HeavyKind::Gorsel, {}), 1u);
  const auto reader = table.acquire(HeavyKind::Yazi, [] { return false; });
  EXPECT_EQ(reader, 2u);
  // The closer is asked about the kind holding the slot, not about the reader's own kind, and one
  // success is enough to stop asking.
  EXPECT_EQ(asked, (std::vector<HeavyKind>{HeavyKind::Gorsel}));
  EXPECT_EQ(count_of(log_text(), "ağır yuva dolu"), 0u) << "it never had to wait";
}

// A child that keeps what reaches its standard input after it is killed: the
// reading subshell holds the pipe on its own.
EngineProcess stub_engine(const std::filesystem::path& out) {
  // Descriptor 3 is a copy of standard input, needed because a shell may give a background job an
  // empty input. The final exec lets sleep take over the shell's pid, so the pid known to the test
  // is the process that gets killed.
  Command cmd{"/bin/sh", {"-c", "exec 3<&0; (cat <&3 > '" + out.string() + "') & exec sleep 60"}};
  auto child = ChildProcess::spawn(cmd, SpawnOptions{.in = Stdio::Pipe});
  EXPECT_TRUE(child.has_value());
  // The empty ticket holds no slot, so closing a stub changes no slot count.
  return EngineProcess{std::move(*child), HeavyTicket()};
}

TEST_F(HeavySlotTest, AQuitLineOfFourteenBytesThenSigkill) {
  const auto out = root() / "stdin.bin";
  EngineProcess engine = stub_engine(out);
  std::this_thread::sleep_for(100ms);  // the reader is in place
  // The pid is read first because the engine is moved away in the next call.
  const pid_t pid = engine.child.pid();
  quit_engine_process(std::move(engine));
  EXPECT_NE(process_state(pid), 'S') << "killed and reaped";
  std::string got;
  // The reading subshell survives the kill and may write late, so the file is polled for up to two
  // seconds.
  for (int i = 0; i < 100 && got.size() < 14; ++i) {
    std::this_thread::sleep_for(20ms);
    got = corvak::testing::read_file(out);
  }
  EXPECT_EQ(got, "{\"op\":\"quit\"}\n");
}

TEST_F(HeavySlotTest, AnIdleEngineClosesAtItsLimitButNotInUse) {
  EngineHandle& h = image_engine_handle();
  h.process = stub_engine(root() / "unused.bin");
  h.last_use = now_ms();
  // One millisecond short of the 5 s limit; the step under the lock below makes it exactly 5'000
  // ms, so from there on only the held mutex keeps the engine open.
  advance_ms(4'999);
  EXPECT_FALSE(close_idle_image_engine(5));
  {
    std::lock_guard busy(h.mutex);  // a request in progress is never cut short
    advance_ms(1);
    EXPECT_FALSE(close_idle_image_engine(5));
  }
  EXPECT_TRUE(close_idle_image_engine(5));
  EXPECT_FALSE(h.process.has_value());
  EXPECT_EQ(count_of(log_text(), "görüntü motoru boştaydı, ağır yuvaya yer açmak için kapatıldı"),
            1u);

  // Used by a search half a minute ago: the empty queue leaves it open.
  h.process = stub_engine(root() / "unused2.bin");
  h.last_search_use = now_ms() - 30'000;
  close_idle_engines();
  EXPECT_TRUE(h.process.has_value());
  // The search is now 61 s old, past the minute that protected it.
  advance_ms(31'000);
  close_idle_engines();
  EXPECT_FALSE(h.process.has_value());
  EXPECT_EQ(count_of(log_text(), "görüntü motoru: kuyruk bitti, hemen kapatıldı"), 1u);
}

TEST_F(HeavySlotTest, TheIdleCloserWaitsTwentySecondsOrAMinuteAfterASearch) {
  using Names = std::vector<std::string_view>;
  EngineHandle& image = image_engine_handle();
  image.process = stub_engine(root() / "a.bin");
  image.last_use = now_ms();
  advance_ms(19'999);
  EXPECT_EQ(reap_idle_engines(), Names{});
  advance_ms(1);
  EXPECT_EQ(reap_idle_engines(), Names{"görüntü motoru"});
  EXPECT_FALSE(image.process.has_value());
  // The stamp is cleared with the engine, so a later pass does not count the empty handle as idle.
  EXPECT_EQ(image.last_use.load(), 0u);
  EXPECT_EQ(count_of(log_text(), "[bilgi] görüntü motoru boşta kaldı, kapatıldı"), 1u);

  image.process = stub_engine(root() / "b.bin");
  image.last_use = now_ms();
  // Both stamps carry the same time, so at 59'999 ms the twenty-second limit is long past and the
  // search stamp alone holds the engine.
  image.last_search_use = now_ms();
  advance_ms(59'999);
  EXPECT_EQ(reap_idle_engines(), Names{}) << "a search keeps it a minute";
  advance_ms(1);
  EXPECT_EQ(reap_idle_engines(), Names{"görüntü motoru"});
  EXPECT_EQ(image.last_search_use.load(), 0u);

  EngineHandle& reader = text_reader_handle();
  reader.process = stub_engine(root() / "c.bin");
  reader.last_use = now_ms();
  advance_ms(20'000);
  {
    std::lock_guard busy(reader.mutex);
    EXPECT_EQ(reap_idle_engines(), Names{}) << "in use: left for the next pass";
  }
  EXPECT_EQ(reap_idle_engines(), Names{"yazı okuyucu"});
  EXPECT_EQ(reap_idle_engines(), Names{}) << "closed engines have no stamp";
}

TEST_F(HeavySlotTest, ShuttingTheTextReaderKillsItOrLeavesABusyOneToItsUser) {
  EngineHandle& h = text_reader_handle();
  auto open = [&](const char* name) {
    h.process = stub_engine(root() / name);
    // The pid is also kept as an atomic in the handle, where it can be read while another user
    // holds the mutex.
    h.pid = static_cast<std::uint32_t>(h.process->child.pid());
    h.last_use = now_ms();
    return h.process->child.pid();
  };
  const pid_t idle = open("a.bin");
  shut_text_reader(false);
  EXPECT_FALSE(h.process.has_value());
  EXPECT_EQ(h.pid.load(), 0u);
  EXPECT_EQ(h.last_use.load(), 0u);
  EXPECT_EQ(process_state(idle), '?') << "killed and reaped";

  const pid_t busy = open("b.bin");
  {
    std::lock_guard in_use(h.mutex);
    shut_text_reader(false);
    // With the mutex taken and no kill wanted, the call only leaves a request for the engine's
    // user to act on.
    EXPECT_TRUE(h.quit_requested.load());
    // Alive, whether it sleeps on its input or a loaded machine still runs its start.
    EXPECT_THAT(std::string(1, process_state(busy)), ::testing::AnyOf("S", "R", "D"))
        << "left running without the kill";
    shut_text_reader(true);
  }
  // The state Z means the process has ended but its parent has not yet collected it. The signal
  // takes effect on its own time, hence the polling.
  for (int i = 0; i < 100 && process_state(busy) != 'Z'; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(process_state(busy), 'Z') << "killed; its user reaps it";
  EXPECT_TRUE(h.process.has_value());
  // Plays the part of the engine's user, who reaps the child. The flag is cleared below because
  // later tests share this handle.
  kill_engine_process(std::move(h.process));
  h.process.reset();
  h.quit_requested = false;
}

TEST_F(HeavySlotTest, WakingTheWorkersEndsTheirSleep) {
  std::atomic<bool> caught_up{false};
  auto sleeper = std::async(std::launch::async, [&] {
    (void)sleep_unless_woken(1ms);  // wake-ups of earlier tests
    caught_up = true;
    return sleep_unless_woken(60s);
  });
  while (!caught_up) std::this_thread::sleep_for(1ms);
  // Lets the sleeper get into its long sleep. The 5 s allowed below are far short of 60 s, so only
  // the wake-up can end it in time.
  std::this_thread::sleep_for(50ms);
  wake_analysis_workers();
  ASSERT_EQ(sleeper.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(sleeper.get());

  // Woken while busy: the next sleep does not happen, the one after does.
  (void)sleep_unless_woken(1ms);
  wake_analysis_workers();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleep_unless_woken(60s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // One wake-up is used up by one sleep; this one runs its full time and returns false.
  EXPECT_FALSE(sleep_unless_woken(1ms));
}

}  // namespace
}  // namespace corvak::makine
