// The incoming-media watch's rules over real files, with a clock the test
// moves: when a file becomes a candidate, what keeps it pending, what the
// baseline hides, and what a removal or acknowledgement drops.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "gelen_medya/watcher.h"
#include "runtime/error_text.h"
#include "support/temp_dir.h"

namespace corvak::gelen_medya {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

TEST(IncomingNames, VideoExtensionsInAnyCase) {
  // Only the last extension counts, in any letter case: "c.tar.mkv" passes and "clip.mp4.part"
  // does not. A leading dot starts a hidden name, not an extension, so ".hidden.braw" is a video
  // while ".mp4" has no extension at all.
  for (const char* yes : {"a.MOV", "b.Mp4", "c.tar.mkv", "/x/.hidden.braw", "d.m2ts"})
    EXPECT_TRUE(is_incoming_video_name(yes)) << yes;
  for (const char* no : {".mp4", "mp4", "clip.mp4.part", "a.", "..", "a.mp4x", "b.jpg"})
    EXPECT_FALSE(is_incoming_video_name(no)) << no;
}

// Drives the watch by hand on the test's own thread: handle() delivers requests and file events,
// and pass() moves the clock and runs the stability check. Nothing happens between these calls, so
// the timings are exact.
class IncomingWatchTest : public ::testing::Test {
 protected:
  IncomingWatchTest()
      : clock_(std::make_shared<ManualClock>()),
        watch_(
            Defter{}, nullptr, [this](std::size_t n) { counts_.push_back(n); }, clock_) {
    fs::create_directories(folder());
  }
  fs::path folder() const { return dir_.path() / "Gelen"; }

  // The future is taken before the request is moved away. handle() must have answered by the time
  // it returns, because get() would otherwise block this same thread forever.
  std::expected<app::Kaynak, std::string> add(const fs::path& path) {
    app::AddSource request{path.string(), {}};
    auto answer = request.reply.get_future();
    watch_.handle(std::move(request));
    return answer.get();
  }
  // A folder accepted by mistake comes back as "added", which then shows up in the failed
  // comparison instead of reading a missing error.
  std::string refused(const fs::path& path) {
    auto answer = add(path);
    return answer ? "added" : answer.error();
  }
  std::vector<std::string> candidates() {
    app::ListCandidates request;
    auto answer = request.reply.get_future();
    watch_.handle(std::move(request));
    std::vector<std::string> out;
    for (const app::Aday& a : answer.get()) out.push_back(fs::path(a.yol).filename().string());
    return out;
  }
  void event(const fs::path& path) { watch_.handle(app::FileEvent{{path}}); }
  // One turn of the loop after the clock moved.
  void pass(std::chrono::milliseconds elapsed) {
    clock_->advance(elapsed);
    // The check runs only while something is pending, so a test also depends on has_pending()
    // being true whenever a file still waits.
    if (watch_.has_pending()) watch_.stability_pass();
  }

  // The order of these members matters: watch_ is built from clock_ and its callback writes to
  // counts_, so it's declared last, constructed after them and destroyed first.
  TempDir dir_;
  std::shared_ptr<ManualClock> clock_;
  std::vector<std::size_t> counts_;
  IncomingWatch watch_;
};

TEST_F(IncomingWatchTest, ANewVideoBecomesACandidateAfterHoldingStillForThreeSeconds) {
  // Written before the folder is added, so it belongs to the baseline; the event for it below must
  // not turn it into a candidate.
  write_file(folder() / "old.mp4", "already here");
  ASSERT_TRUE(add(folder()));
  event(folder() / "old.mp4");
  write_file(folder() / "new.MOV", "first part");
  write_file(folder() / "notes.txt", "text");
  write_file(folder() / "empty.mp4", "");
  for (const char* f : {"new.MOV", "notes.txt", "empty.mp4"}) event(folder() / f);
  // One millisecond short of the three seconds.
  pass(2999ms);
  EXPECT_EQ(candidates(), std::vector<std::string>{});
  // It grows: the three seconds start again.
  write_file(folder() / "new.MOV", "first part, second part");
  event(folder() / "new.MOV");
  // The wait counts from the growth, not from the first sighting: 2000 ms is too short although
  // 4999 ms have passed in total, and the next 1000 ms complete the three seconds.
  pass(2000ms);
  EXPECT_EQ(candidates(), std::vector<std::string>{});
  pass(1000ms);
  EXPECT_EQ(candidates(), (std::vector<std::string>{"new.MOV"}));
  // The callback ran once, with the new count; adding the folder and the passes that promoted
  // nothing did not call it.
  EXPECT_EQ(counts_, (std::vector<std::size_t>{1}));
  EXPECT_FALSE(watch_.has_pending());  // the file that stayed empty is not waited on either
}

TEST_F(IncomingWatchTest, AcknowledgedFilesReturnOnlyWhenChanged) {
  ASSERT_TRUE(add(folder()));
  write_file(folder() / "a.mp4", "one");
  event(folder() / "a.mp4");
  pass(3000ms);
  ASSERT_EQ(candidates(), (std::vector<std::string>{"a.mp4"}));
  // The second path was never a candidate; it must not stop the first from being acknowledged.
  app::Acknowledge ack{{(folder() / "a.mp4").string(), "/not/a/candidate.mp4"}, {}};
  watch_.handle(std::move(ack));
  EXPECT_EQ(candidates(), std::vector<std::string>{});
  // An event for the unchanged file brings nothing back, even after the full wait.
  event(folder() / "a.mp4");
  pass(3000ms);
  EXPECT_EQ(candidates(), std::vector<std::string>{});
  // The text grows from 3 to 12 bytes, so the change shows in the size even if the file time has
  // not moved on.
  write_file(folder() / "a.mp4", "one, changed");
  event(folder() / "a.mp4");
  pass(3000ms);
  EXPECT_EQ(candidates(), (std::vector<std::string>{"a.mp4"}));
}

TEST_F(IncomingWatchTest, AFolderReportedGoneTakesItsCandidatesAlong) {
  ASSERT_TRUE(add(folder()));
  fs::create_directories(folder() / "Kart/DCIM");
  for (const char* f : {"Kart/DCIM/a.mp4", "Kart/b.mp4", "c.mp4"}) {
    write_file(folder() / f, "video");
    event(folder() / f);
  }
  // All three files settle in the same pass, which is why the callback reports 3 once instead of
  // 1, 2, 3.
  pass(3000ms);
  ASSERT_EQ(candidates().size(), 3u);
  fs::remove_all(folder() / "Kart");
  event(folder() / "Kart");  // only the folder is named
  EXPECT_EQ(candidates(), (std::vector<std::string>{"c.mp4"}));
  fs::remove(folder() / "c.mp4");
  event(folder() / "c.mp4");
  EXPECT_EQ(candidates(), std::vector<std::string>{});
  // Three candidates, then one after Kart takes its two along, then none. Each removal is reported
  // once, however many files it drops.
  EXPECT_EQ(counts_, (std::vector<std::size_t>{3, 1, 0}));
  EXPECT_TRUE(watch_.ledger().bilinen.empty());
}

TEST_F(IncomingWatchTest, OverlappingFoldersAreRefusedAndTheSameOneAnswersItsRecord) {
  const auto first = add(folder());
  ASSERT_TRUE(first);
  fs::create_directories(folder() / "Alt");
  const std::string unreadable = error_key_message("error.backend.folder_unreadable");
  // One message covers every refusal here: a folder inside a watched one, a folder containing it,
  // a missing path and a plain file.
  EXPECT_EQ(refused(folder() / "Alt"), unreadable);
  EXPECT_EQ(refused(dir_.path()), unreadable);
  EXPECT_EQ(refused(dir_.path() / "nothing"), unreadable);
  write_file(dir_.path() / "file.mp4", "x");
  EXPECT_EQ(refused(dir_.path() / "file.mp4"), unreadable);
  // The link leads to the watched folder itself, so adding it returns the existing record,
  // unchanged, and creates no second source.
  fs::create_directory_symlink(folder(), dir_.path() / "link");
  const auto again = add(dir_.path() / "link");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(watch_.ledger().kaynaklar.size(), 1u);

  app::RemoveSource remove{folder().string(), {}};
  watch_.handle(std::move(remove));
  EXPECT_TRUE(watch_.ledger().kaynaklar.empty());
  // Alt was refused above only because its parent was watched; once the parent is removed it can
  // be added.
  EXPECT_TRUE(add(folder() / "Alt"));
}

}  // namespace
}  // namespace corvak::gelen_medya
