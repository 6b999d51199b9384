// Hover frames: the time asked for a pointer position, and the hover
// thread's handling of piled-up requests, releases, clip switches and
// failures, with a decoder that counts what it is asked.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "komut/hover_kare.h"
#include "support/temp_home.h"

namespace corvak::komut {
namespace {

// The time calculation is checked with a table; the rest drives the hover loop with a fake decoder
// that reports to shared counters. One fixture queues a whole script before the loop runs, which
// shows what happens to requests that pile up, and the other keeps the loop on its own thread and
// talks to it step by step. Replies come back on a channel per request, and an empty one means the
// request was superseded or its clip failed. The loop ends when the sending side of its message
// channel is gone, so both fixtures have to drop their sender.
TEST(HoverTime, ThePointerPicksATimeButNeverTheLast50Ms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // With a length of 10, position 0.5 gives 5, while 1 and 2 both stop at 10 - 0.05 = 9.95. For a
  // length of 0.03 that limit falls below zero, so the time is 0, as it is for lengths that are
  // not finite or not positive.
  struct Case {
    double sure, oran, want;
  } cases[] = {
      {10, 0.5, 5.0}, {10, 1, 9.95}, {10, 2, 9.95}, {10, -1, 0},    {10, nan, 0}, {0, 0.5, 0},
      {-1, 0.5, 0},   {nan, 0.5, 0}, {inf, 0.5, 0}, {0.03, 0.5, 0}, {0.03, 1, 0}, {1, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(hover_time(c.sure, c.oran), c.want, 1e-12) << c.sure << " " << c.oran;
}

// Answers "<path>@<seconds>" as its bytes; counts opens and closes.
struct Counts {
  // Atomic because the live tests read them while the hover thread counts.
  std::atomic<int> opened{0}, closed{0}, frames{0};
  // Frames of clips named "slow" wait for this before they are made.
  std::shared_future<void> gate;
};
// Words in the path steer it: "slow" waits for the gate and "broken" fails to decode. It keeps a
// reference to the counters, so they must outlive every decoder.
class CountingDecoder final : public HoverDecoder {
 public:
  CountingDecoder(std::string path, Counts& counts) : path_(std::move(path)), counts_(counts) {
    ++counts_.opened;
  }
  ~CountingDecoder() override { ++counts_.closed; }
  std::expected<HoverBytes, std::string> frame(double seconds) override {
    // Counted before the wait at the gate, so a test can tell from it that a decode has begun.
    ++counts_.frames;
    if (path_.find("slow") != std::string::npos && counts_.gate.valid()) counts_.gate.wait();
    if (path_.find("broken") != std::string::npos) return std::unexpected("cannot decode");
    const std::string text = path_ + "@" + std::to_string(seconds);
    return HoverBytes(text.begin(), text.end());
  }

 private:
  std::string path_;
  Counts& counts_;
};

// The loop runs on the test's own thread, so what it finds in the queue is the same on each run.
class HoverThread : public corvak::testing::HomeTest {
 protected:
  // Queues the messages, then lets the thread run over them until the end.
  std::vector<std::string> serve(
      std::vector<std::variant<std::pair<std::string, double>, HoverRelease>> script) {
    auto [tx, rx] = app::Channel<HoverMessage>::make();
    std::vector<app::Channel<HoverBytes>::Receiver> replies;
    for (auto& step : script) {
      if (std::holds_alternative<HoverRelease>(step)) {
        tx.send(HoverRelease{});
        continue;
      }
      // The sender travels with the request and the receiver stays here, in script order, so
      // answers line up with the requests; releases have none.
      auto [reply_tx, reply_rx] = app::Channel<HoverBytes>::make();
      const auto& [path, at] = std::get<0>(step);
      tx.send(HoverFrameRequest{std::move(reply_tx), path, at});
      replies.push_back(std::move(reply_rx));
    }
    { auto closing = std::move(tx); }
    // The sender was moved into the block above and destroyed there. With it still open the loop
    // would wait for further messages and never return, as nothing else runs on this thread.
    run_hover_frame_thread(rx,
                           [this](const std::string& path)
                               -> std::expected<std::unique_ptr<HoverDecoder>, std::string> {
                             if (path.find("missing") != std::string::npos)
                               return std::unexpected("cannot open");
                             return std::make_unique<CountingDecoder>(path, counts_);
                           });
    std::vector<std::string> answers;
    for (auto& r : replies) {
      // An empty reply and a channel closed without one both read as "".
      const auto bytes = r.recv().value_or(HoverBytes{});
      answers.emplace_back(bytes.begin(), bytes.end());
    }
    return answers;
  }
  Counts counts_;
};

TEST_F(HoverThread, OnlyTheNewestOfThreeQueuedRequestsIsDecoded) {
  const auto answers =
      serve({std::pair{"/a.mp4", 1.0}, std::pair{"/a.mp4", 2.0}, std::pair{"/a.mp4", 3.0}});
  EXPECT_EQ(answers, (std::vector<std::string>{"", "", "/a.mp4@3.000000"}));
  EXPECT_EQ(counts_.frames, 1);
}

TEST_F(HoverThread, AReleaseAfterARequestEmptiesItAndClosesTheDecoder) {
  const auto answers = serve({std::pair{"/a.mp4", 1.0}, HoverRelease{}});
  EXPECT_EQ(answers, (std::vector<std::string>{""}));
  EXPECT_EQ(counts_.opened, 0) << "the request was superseded before any decode";
}

TEST_F(HoverThread, AReleaseBeforeARequestLeavesTheRequestServed) {
  // A release cancels only what was queued before it, so the later request is decoded and opens
  // its clip.
  const auto answers = serve({HoverRelease{}, std::pair{"/a.mp4", 1.5}});
  EXPECT_EQ(answers, (std::vector<std::string>{"/a.mp4@1.500000"}));
  EXPECT_EQ(counts_.opened, 1);
}

// Requests one at a time, each answered before the next is sent.
class HoverThreadLive : public HoverThread {
 protected:
  // The receiver moves into the thread, while the sender goes into an optional so that it can be
  // destroyed at a chosen moment.
  void SetUp() override {
    auto [tx, rx] = app::Channel<HoverMessage>::make();
    tx_.emplace(std::move(tx));
    thread_ = std::thread([this, rx = std::move(rx)]() mutable {
      run_hover_frame_thread(rx,
                             [this](const std::string& path)
                                 -> std::expected<std::unique_ptr<HoverDecoder>, std::string> {
                               if (path.find("missing") != std::string::npos)
                                 return std::unexpected("cannot open");
                               return std::make_unique<CountingDecoder>(path, counts_);
                             });
    });
  }
  void TearDown() override {
    // Dropping the sender ends the loop; joining first would block forever. The join must also
    // come before the fixture goes, since the thread uses its counters.
    tx_.reset();
    thread_.join();
  }
  // Blocks until this request is answered, so calls from one thread never pile up.
  std::string ask(const std::string& path, double at) {
    auto [reply_tx, reply_rx] = app::Channel<HoverBytes>::make();
    tx_->send(HoverFrameRequest{std::move(reply_tx), path, at});
    const auto bytes = reply_rx.recv().value_or(HoverBytes{});
    return {bytes.begin(), bytes.end()};
  }
  void release() { tx_->send(HoverRelease{}); }
  // A request answered proves everything sent before it was handled.
  void settle() { (void)ask("/settle.mp4", 0); }

  std::optional<app::Channel<HoverMessage>::Sender> tx_;
  std::thread thread_;
};

// The clips a, b and a again make 3 opens, and each of the two switches closes the clip before it:
// going back to a does not find it still open.
TEST_F(HoverThreadLive, OneClipStaysOpenAndEachSwitchOpensAnew) {
  EXPECT_EQ(ask("/a.mp4", 1), "/a.mp4@1.000000");
  EXPECT_EQ(ask("/a.mp4", 2), "/a.mp4@2.000000");
  EXPECT_EQ(counts_.opened, 1);
  EXPECT_EQ(ask("/b.mp4", 1), "/b.mp4@1.000000");
  EXPECT_EQ(ask("/a.mp4", 1), "/a.mp4@1.000000");
  EXPECT_EQ(counts_.opened, 3);
  EXPECT_EQ(counts_.closed, 2);
  release();
  // The settling request opens a clip of its own, which stays open, so 3 closes are expected and
  // not 4.
  settle();
  EXPECT_EQ(counts_.closed, 3) << "the release closed the open clip";
}

TEST_F(HoverThreadLive, ARequestAndAReleaseQueuedDuringADecodeCloseTheClip) {
  std::promise<void> open_gate;
  // Set before the first request, because the hover thread reads the gate while decoding.
  counts_.gate = open_gate.get_future().share();
  std::string first;
  // The request blocks until the gate opens, and this thread has to open it, so it is made from
  // another one.
  std::thread asking([&] { first = ask("/slow.mp4", 1); });
  while (counts_.frames.load() == 0) std::this_thread::yield();
  auto [reply_tx, reply_rx] = app::Channel<HoverBytes>::make();
  // By now the first decode is under way, so this request and the release wait in the queue behind
  // it and are met together.
  tx_->send(HoverFrameRequest{std::move(reply_tx), "/slow.mp4", 2});
  release();
  open_gate.set_value();
  asking.join();
  EXPECT_EQ(first, "/slow.mp4@1.000000");
  // The fallback is one byte long, so this passes only if an empty reply was really sent, not if
  // the channel was just closed.
  EXPECT_EQ(reply_rx.recv().value_or(HoverBytes{1}), HoverBytes{});
  settle();
  // One frame for the first slow request and one for the settling clip.
  EXPECT_EQ(counts_.frames.load(), 2) << "the superseded request cost no decode";
  EXPECT_EQ(counts_.closed.load(), 1) << "the release closed the slow clip";
}

TEST_F(HoverThreadLive, AClipThatFailsIsLoggedOnceHoweverOftenItIsHovered) {
  // Ten different times on the same clip still make a single log line; the time plays no part.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ask("/m/broken.mp4", i), "");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask("/m/missing.mp4", i), "");
  // Only the last failing clip is remembered: another one in between logs it again.
  EXPECT_EQ(ask("/m/broken.mp4", 0), "");
  const std::string log = log_text();
  auto count = [&](const std::string& line) {
    std::size_t n = 0;
    // Moves on by one character after each hit, so every occurrence in the log is counted.
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("hover karesi alınamadı (/m/broken.mp4): cannot decode"), 2u)
      << "once, then again after another clip failed in between";
  EXPECT_EQ(count("hover karesi alınamadı (/m/missing.mp4): cannot open"), 1u);
}

}  // namespace
}  // namespace corvak::komut
