// Copies whose volume stops answering in the middle (a FUSE view whose
// daemon is slowed, then stopped), watched as a job watches them: a copy
// within one volume is ended by the stall limit or by the stop, and a copy
// to two targets whose card hangs mid-read is stopped. Once the volume
// answers again, neither writes more than the call that was in flight.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/fuse_view.h"
#include "support/mounts.h"
#include "support/offload_tree.h"
#include "support/stall_limit.h"
#include "support/temp_dir.h"
#include "transfer/dual_copy.h"
#include "transfer/hung_volume_checks.h"
#include "transfer/target_work.h"
#include "transfer/verified_copy.h"

namespace corvak::transfer {
namespace {

namespace fs = std::filesystem;
using testing::FuseView;
using testing::holds_within;
using testing::ms_of;
using testing::ShortStallLimit;
using testing::TempDir;
using testing::TmpfsMount;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStall = 3s;
constexpr std::uintmax_t kClipBytes = 256u << 20;

void put_clip(const fs::path& file) {
  std::string bytes(kClipBytes, '\0');
  for (std::size_t k = 0; k < bytes.size(); k += 4093) bytes[k] = static_cast<char>(k * 7);
  testing::write_file(file, bytes);
}

// The largest temporary copy in `folder` now.
std::uintmax_t temp_bytes(const fs::path& folder) {
  std::uintmax_t largest = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (testing::is_temporary_copy(it->path())) largest = std::max(largest, it->file_size(ec));
  return ec ? 0 : largest;
}

// Writes and renames into watched folders, from the moment it is made.
class WritesSeen {
 public:
  explicit WritesSeen(const std::vector<fs::path>& folders)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& folder : folders)
      ::inotify_add_watch(fd_, folder.c_str(), IN_MODIFY | IN_MOVED_TO);
  }
  ~WritesSeen() { ::close(fd_); }
  WritesSeen(const WritesSeen&) = delete;
  WritesSeen& operator=(const WritesSeen&) = delete;
  bool watching() const { return fd_ >= 0; }
  // The events since it was made: how many writes, how many renames.
  std::pair<int, int> count() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->mask & IN_MODIFY) ++writes_;
        if (event->mask & IN_MOVED_TO) ++renames_;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return {writes_, renames_};
  }

 private:
  int fd_;
  int writes_ = 0, renames_ = 0;
};

struct HangEnd {
  const char* name;
  bool user_stops;
  // The stall limit and its look, or the stop's grace; room for a loaded
  // sanitizer build on top of the 2 s a stop is to take.
  std::chrono::milliseconds answered_within;
};
void PrintTo(const HangEnd& c, std::ostream* out) { *out << c.name; }

std::string end_name(const ::testing::TestParamInfo<HangEnd>& info) { return info.param.name; }

class OneVolumeCopyHang : public ::testing::TestWithParam<HangEnd> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the volume is a real mount: needs root";
    if (std::system("command -v bindfs >/dev/null") != 0 || !fs::exists("/dev/fuse"))
      GTEST_SKIP() << "bindfs and /dev/fuse are needed to stop a volume";
    ASSERT_TRUE(backing_.mounted());
    view_ = std::make_unique<FuseView>(backing_.path(), work_.path() / "NAS");
    if (!view_->mounted()) GTEST_SKIP() << view_->why_not();
  }
  void TearDown() override {
    if (view_) view_->resume();
  }

  TempDir work_;
  TmpfsMount backing_{"700m"};
  std::unique_ptr<FuseView> view_;
};

// The source and its copy on one share: the system's copy is a call on that
// volume, watched in blocks. The stall limit ends it as a volume that does
// not answer, the stop within its grace; after the release the copy writes
// no more than the block that was in flight, and takes no final name.
TEST_P(OneVolumeCopyHang, TheCopyEndsAndWritesNoMoreThanTheBlockInFlight) {
  const HangEnd& c = GetParam();
  ShortStallLimit stall(kStall);
  put_clip(backing_ / "A.MOV");
  fs::create_directories(backing_ / "out");
  const fs::path source = *view_ / "A.MOV", final = *view_ / "out" / "A.MOV";
  std::atomic<bool> stop{false};
  auto work = std::make_shared<TargetWork>(final.parent_path());
  auto copy = std::async(std::launch::async, [&] {
    TargetWatcher watcher(work, view_->path(), [&] { return stop.load(); }, {});
    const auto done = watcher.run([source, final] {
      return copy_file_verified(source, final, {}, {}, TargetWork::current()->cancel_test());
    });
    return std::pair(watcher.verdict(), done.has_value());
  });
  // However the test ends, the daemon goes on before the copy is waited for.
  struct ResumedFirst {
    FuseView& view;
    ~ResumedFirst() { view.resume(); }
  } resumed_first{*view_};
  ASSERT_TRUE(view_->slow_down(40ms, 10ms));
  ASSERT_TRUE(holds_within(120s, [&] { return temp_bytes(backing_ / "out") >= kClipBytes / 4; }))
      << "the copy did not get going";
  ASSERT_TRUE(view_->stop());
  auto from = Clock::now();
  if (c.user_stops) {
    std::this_thread::sleep_for(1s);
    from = Clock::now();
    stop = true;
  }
  const bool ended = copy.wait_for(c.answered_within + 30s) == std::future_status::ready;
  const auto took = Clock::now() - from;
  RecordProperty("answered_ms", std::to_string(ms_of(took)));
  ASSERT_TRUE(ended) << "no end " << ms_of(took) << " ms on";
  EXPECT_LE(took, c.answered_within) << ms_of(took) << " ms";
  const auto [verdict, copied] = copy.get();
  EXPECT_FALSE(copied);
  EXPECT_EQ(verdict, c.user_stops ? TargetVerdict::Stopped : TargetVerdict::NotAnswering);

  const std::uintmax_t at_end = temp_bytes(backing_ / "out");
  std::uintmax_t largest = at_end;
  view_->resume();
  for (const auto until = Clock::now() + 3s; Clock::now() < until; std::this_thread::sleep_for(2ms))
    largest = std::max(largest, temp_bytes(backing_ / "out"));
  EXPECT_LE(largest, at_end + kCopyBlockBytes) << "the copy went on after its job gave up";
  EXPECT_FALSE(fs::exists(backing_ / "out" / "A.MOV"));
}

INSTANTIATE_TEST_SUITE_P(Ends, OneVolumeCopyHang,
                         ::testing::Values(HangEnd{"StallLimit", false, kStall + 3s},
                                           HangEnd{"UserStop", true, 3s}),
                         end_name);

// A copy to two targets, watched as an export watches it, whose card hangs
// in a read: stopped a second later, it answers within the stop's grace,
// and once the card answers the block it read goes to neither target, and
// neither copy takes its final name.
TEST(TwoTargetCopyHang, AStoppedCopyWritesNoLateBlock) {
  if (::geteuid() != 0) GTEST_SKIP() << "the card and targets are real mounts: needs root";
  if (std::system("command -v bindfs >/dev/null") != 0 || !fs::exists("/dev/fuse"))
    GTEST_SKIP() << "bindfs and /dev/fuse are needed to stop a card";
  TempDir work;
  TmpfsMount backing("300m"), primary("300m"), backup("300m");
  ASSERT_TRUE(backing.mounted() && primary.mounted() && backup.mounted());
  FuseView card(backing.path(), work.path() / "KART");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  put_clip(backing / "A.MOV");

  std::atomic<bool> stop{false};
  auto work_on = std::make_shared<TargetWork>(primary.path());
  auto copy = std::async(std::launch::async, [&] {
    TargetWatcher watcher(work_on, primary.path(), [&] { return stop.load(); }, {});
    const fs::path source = card / "A.MOV", one = primary / "A.MOV", two = backup / "A.MOV";
    const auto done = watcher.run([source, one, two] {
      return copy_to_two_targets(source, one, two, {}, TargetWork::current()->cancel_test());
    });
    return watcher.verdict();
  });
  struct ResumedFirst {
    FuseView& view;
    ~ResumedFirst() { view.resume(); }
  } resumed_first{card};
  ASSERT_TRUE(card.slow_down(40ms, 10ms));
  ASSERT_TRUE(holds_within(120s, [&] { return temp_bytes(primary.path()) >= kClipBytes / 4; }))
      << "the copy did not get going";
  ASSERT_TRUE(card.stop());
  std::this_thread::sleep_for(1s);
  const auto from = Clock::now();
  stop = true;
  const bool ended = copy.wait_for(33s) == std::future_status::ready;
  const auto took = Clock::now() - from;
  RecordProperty("answered_ms", std::to_string(ms_of(took)));
  ASSERT_TRUE(ended) << "no end " << ms_of(took) << " ms after the stop";
  EXPECT_LE(took, 3s) << ms_of(took) << " ms after the stop";
  EXPECT_EQ(copy.get(), TargetVerdict::Stopped);

  // From the stop's grace on, nothing more is written or renamed.
  std::this_thread::sleep_for(500ms);
  WritesSeen seen({primary.path(), backup.path()});
  ASSERT_TRUE(seen.watching());
  card.resume();
  EXPECT_TRUE(holds_within(10s, [&] {
    return temp_bytes(primary.path()) == 0 && temp_bytes(backup.path()) == 0;
  })) << "the temporary copies are left behind";
  const auto [writes, renames] = seen.count();
  EXPECT_EQ(writes, 0) << "blocks reached the targets after the stop";
  EXPECT_EQ(renames, 0);
  EXPECT_FALSE(fs::exists(primary / "A.MOV"));
  EXPECT_FALSE(fs::exists(backup / "A.MOV"));
}

}  // namespace
}  // namespace corvak::transfer
