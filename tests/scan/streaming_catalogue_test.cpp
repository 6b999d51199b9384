/*
 * Feeds clip paths through a channel into the streaming catalogue and checks what reaches the
 * database and the hooks. Real files are written to a temporary folder, but probing is faked, and
 * the recorder keeps each event, count and cover request. Cover requests are answered by the test
 * itself, before or long after the stream has ended, which shows that the stream does not wait for
 * them. Most streams run in the test's own thread over a channel already closed; the one about
 * waiting runs in a second thread with a sender still open.
 */
#include "scan/streaming_catalogue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "scan_catalogue_support.h"

namespace corvak::scan {
namespace {

namespace fs = std::filesystem;
using testing::ScanCatalogue;
using testing::TempDir;
using testing::write_file;

using testing::fake_probe;

// What the stream told the rest of the application.
struct Recorder {
  // Locked by the event, count and cover hooks, because one test polls the events while the stream
  // runs in another thread.
  std::mutex mutex;
  std::vector<std::uint64_t> events;
  std::vector<std::int64_t> attached;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;
  // The sheet-and-cover requests, answered only when the test says so, and
  // whether each asked for ffmpeg covers.
  std::vector<StreamHooks::CoversMade> cover_requests;
  std::vector<bool> with_ffmpeg;

  // The hooks hold this object's address, so the recorder must outlive the stream and every cover
  // answer given later.
  StreamHooks hooks(bool ffmpeg = true) {
    StreamHooks h;
    h.emit_event = [this](const nlohmann::json& n) {
      std::lock_guard l(mutex);
      events.push_back(n.get<std::uint64_t>());
    };
    h.attach_batch = [this](std::int64_t id) { attached.push_back(id); };
    h.set_stream_counts = [this](std::uint64_t, std::uint64_t grid, std::uint64_t covered, bool) {
      std::lock_guard l(mutex);
      counts.emplace_back(grid, covered);
      return true;
    };
    h.refresh_covers = [this](bool covers, StreamHooks::CoversMade made) {
      std::lock_guard l(mutex);
      // Only stored here. Answering calls the event and count hooks, which take the mutex
      // themselves, so a test must not hold it when it answers.
      cover_requests.push_back(std::move(made));
      with_ffmpeg.push_back(covers);
    };
    h.ffmpeg_available = [ffmpeg] { return ffmpeg; };
    return h;
  }
};

// The receiving end of a channel whose senders are all gone after `fill`.
PathChannel::Receiver sent_and_closed(const std::function<void(PathChannel::Sender&)>& fill) {
  auto made = PathChannel::make();
  fill(made.first);
  return std::move(made.second);
}

struct Fixture {
  ScanCatalogue catalogue;
  TempDir dir;
  Recorder recorder;

  std::string clip(const std::string& folder, int i) {
    fs::create_directories(dir / folder);
    auto p = dir / folder / ("C" + std::to_string(1000 + i) + ".MP4");
    // The content depends on the number alone, so A/C1001.MP4 and C/C1001.MP4 hold the same bytes;
    // they still count as two clips below.
    write_file(p, "clip " + std::to_string(i));
    return p.string();
  }

  StreamingCatalogueInput input(PathChannel::Receiver receiver, StreamHooks hooks) {
    StreamingCatalogueInput in{std::move(receiver), catalogue.access(), 7};
    in.hooks = std::move(hooks);
    // Stands in for ffprobe, so has_ffprobe can be true whether or not the machine has it.
    in.scan.probe = fake_probe;
    in.scan.has_ffprobe = true;
    return in;
  }
};

TEST(StreamingCatalogue, FlushesInEightsAndWritesOneBatchAcrossFolders) {
  Fixture f;
  auto in = f.input(sent_and_closed([&](PathChannel::Sender& s) {
                      for (int i = 0; i < 20; ++i) s.send(f.clip("A", i));
                    }),
                    f.recorder.hooks());
  auto result = run_streaming_catalogue(std::move(in));

  // Twenty paths make two full flushes of eight, and the closing channel pushes out the remaining
  // four.
  EXPECT_EQ(f.recorder.events, (std::vector<std::uint64_t>{8, 8, 4}));
  ASSERT_TRUE(result.batch);
  EXPECT_EQ(result.catalogued, 20u);
  // Three flushes, but the batch is attached once: later flushes reuse the one opened by the
  // first.
  EXPECT_EQ(f.recorder.attached, std::vector<std::int64_t>{*result.batch});
  EXPECT_EQ(f.recorder.counts.back(), (std::pair<std::uint64_t, std::uint64_t>{20, 0}));
  // Every flush asked for covers and none was waited for: the stream ended
  // with all three requests unanswered.
  ASSERT_EQ(f.recorder.cover_requests.size(), 3u);
  EXPECT_EQ(f.recorder.with_ffmpeg, (std::vector<bool>{true, true, true}));
  // Covers made after the stream ended still reach the grid and the job row;
  // a pass that made none says nothing.
  f.recorder.events.clear();
  // These answers arrive after the run has returned, so they can't rely on anything that ended
  // with it. Covered goes 0 + 5 + 0 + 15 = 20.
  f.recorder.cover_requests[0](5);
  f.recorder.cover_requests[1](0);
  f.recorder.cover_requests[2](15);
  EXPECT_EQ(f.recorder.events, (std::vector<std::uint64_t>{5, 15}));
  EXPECT_EQ(f.recorder.counts.back(), (std::pair<std::uint64_t, std::uint64_t>{20, 20}));
  // The batch takes its name from the folder of the clips.
  EXPECT_EQ(f.catalogue.count("SELECT COUNT(*) FROM partiler WHERE ad = 'A'"), 1);
  EXPECT_EQ(f.catalogue.count("SELECT COUNT(*) FROM files WHERE parti_id = " +
                              std::to_string(*result.batch)),
            20);

  // Two folders in one flush: one list scan each, the batch already open.
  auto in2 = f.input(sent_and_closed([&](PathChannel::Sender& s) {
                       s.send(f.clip("C", 1));
                       s.send(f.clip("B", 2));
                       s.send(f.clip("C", 3));
                     }),
                     f.recorder.hooks());
  // Passing the earlier batch makes the stream add to it, so the batch count stays at one while
  // the files rise from 20 to 23 and the sources to A, B and C.
  in2.batch = result.batch;
  f.recorder.events.clear();
  f.recorder.cover_requests.clear();
  auto second = run_streaming_catalogue(std::move(in2));
  EXPECT_EQ(second, (StreamingCatalogueResult{3, result.batch}));
  EXPECT_EQ(f.recorder.events, std::vector<std::uint64_t>{3});
  EXPECT_EQ(f.catalogue.count("SELECT COUNT(*) FROM partiler"), 1);
  EXPECT_EQ(f.catalogue.count("SELECT COUNT(*) FROM sources"), 3);
  EXPECT_EQ(f.catalogue.count("SELECT COUNT(*) FROM files WHERE parti_id = " +
                              std::to_string(*result.batch)),
            23);
}

TEST(StreamingCatalogue, KnownFilesGiveOnlySheetEventsAndNoCoversWithoutFfmpeg) {
  Fixture f;
  std::vector<std::string> paths{f.clip("A", 1), f.clip("A", 2)};
  // The same two files go through twice, so in the second round the catalogue already knows them.
  for (int round = 0; round < 2; ++round) {
    auto in = f.input(sent_and_closed([&](PathChannel::Sender& s) {
                        for (auto& p : paths) s.send(p);
                      }),
                      f.recorder.hooks(/*ffmpeg=*/false));
    run_streaming_catalogue(std::move(in));
    // Without ffmpeg the flush still asks for the sheets, and only for them.
    ASSERT_EQ(f.recorder.cover_requests.size(), 1u);
    EXPECT_EQ(f.recorder.with_ffmpeg, std::vector<bool>{false});
    f.recorder.cover_requests[0](2);
    // Cleared so that index 0 is the request of the current round. The events are left to add up
    // over both rounds.
    f.recorder.cover_requests.clear();
    f.recorder.with_ffmpeg.clear();
  }
  // First round: 2 new clips, 2 sheets; second: nothing new, 2 sheets.
  EXPECT_EQ(f.recorder.events, (std::vector<std::uint64_t>{2, 2, 2}));
  // Counts start anew with each stream: the second one found no new clip, but its two sheets still
  // count as covered.
  EXPECT_EQ(f.recorder.counts.back(), (std::pair<std::uint64_t, std::uint64_t>{0, 2}));
}

// A path is catalogued before the channel closes once the quiet spell has
// passed, or at once when the copy feeding the stream is being stopped.
TEST(StreamingCatalogue, AWaitingPathFlushesAfterQuietOrAtTheCopysStop) {
  struct Case {
    const char* name;
    std::chrono::seconds quiet;
    bool stop;
  };
  // A quiet spell of zero lets the first case flush on its own. With 600 seconds the spell can't
  // end during the test, so in the second case only the stop can cause the flush.
  for (const Case c : {Case{"late path after quiet", std::chrono::seconds(0), false},
                       Case{"the copy stops", std::chrono::seconds(600), true}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::optional<PathChannel::Sender> sender;
    // Read by the stream thread through the hook, hence atomic, and declared here so that it
    // outlives the thread joined below.
    std::atomic<bool> stopping{false};
    StreamHooks hooks = f.recorder.hooks();
    hooks.stopping = [&] { return stopping.load(); };
    auto in = f.input(
        [&] {
          auto made = PathChannel::make();
          // A copy is kept and the original dies with this lambda, leaving one sender whose reset
          // closes the channel.
          sender.emplace(made.first);
          return std::move(made.second);
        }(),
        std::move(hooks));
    in.quiet = c.quiet;
    in.receive_wait = std::chrono::milliseconds(50);
    StreamingCatalogueResult result;
    std::thread stream([&] { result = run_streaming_catalogue(std::move(in)); });

    // The stream idles for over a second first, so the path arrives after many empty waits of 50
    // ms and not at the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Sent before the stop is raised, so the path is already in the channel when the stream learns
    // of it.
    sender->send(f.clip("A", 1));
    if (c.stop) stopping = true;
    bool flushed = false;
    // Allows about one second, 40 times 25 ms. Each round sleeps before it locks, so the hooks can
    // take the mutex in between.
    for (int i = 0; i < 40 && !flushed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      std::lock_guard l(f.recorder.mutex);
      flushed = !f.recorder.events.empty();
    }
    // Not an ASSERT: returning here would destroy a thread that is still joinable, and that ends
    // the whole program.
    EXPECT_TRUE(flushed) << "the path waited for the channel to close";
    // The channel has to close before the join, or the stream could go on waiting for more paths.
    // The result is read only after the join, when the thread no longer writes it.
    sender.reset();
    stream.join();
    EXPECT_EQ(result.catalogued, 1u);
  }
}

TEST(StreamingCatalogue, OpenImportBatchRecordsRootAndName) {
  ScanCatalogue catalogue;
  auto id = open_import_batch(catalogue.access(), "/media/card/DCIM");
  ASSERT_TRUE(id);
  // The name is the last part of the root path, and the start time must have been filled in.
  EXPECT_EQ(catalogue.count("SELECT COUNT(*) FROM partiler WHERE ad = 'DCIM' AND kok = "
                            "'/media/card/DCIM' AND baslangic > 0 AND id = " +
                            std::to_string(*id)),
            1);
  // Fails without ever calling the function it is given, as a database that can't be reached
  // would; the answer is an empty id and not an exception.
  db::ConnectionAccess broken =
      [](const std::function<void(db::Connection&)>&) -> std::expected<void, std::string> {
    return std::unexpected("poisoned lock");
  };
  EXPECT_FALSE(open_import_batch(broken, "/media/card"));
}

}  // namespace
}  // namespace corvak::scan
