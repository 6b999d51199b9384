// The test volume that hangs at a chosen request: it serves a folder as it
// is (the calls a verified copy makes, renames that must not replace, links),
// logs each request with the thread that made it, holds every answer from
// the chosen request on while it keeps reading, lets go when released, and
// never stays hung or mounted once its test is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/hang_fs.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using testing::HangFs;
using testing::HangFsRequest;
using testing::read_file;
using testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Looks every 10 ms until `holds` says so or `limit` has passed.
bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& holds) {
  for (const auto until = Clock::now() + limit;; std::this_thread::sleep_for(10ms)) {
    if (holds()) return true;
    if (Clock::now() >= until) return false;
  }
}

// A process of its own does the work, so that its requests are counted (the
// test's own are exempt) and a held one blocks it alone. Its main thread is
// named, as the product names its threads.
class Worker {
 public:
  explicit Worker(const std::function<int()>& work, const char* name = "hangfs-worker") {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_NAME, name);
      // Never back into the test's own code, whatever the work does.
      int code = 99;
      try {
        code = work();
      } catch (...) {
      }
      ::_exit(code);
    }
  }
  ~Worker() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit code once it ended within `limit`; -1 while it still runs.
  int ended_within(std::chrono::milliseconds limit) {
    for (const auto until = Clock::now() + limit; !status_; std::this_thread::sleep_for(5ms)) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
      if (!status_ && Clock::now() >= until) return -1;
    }
    return *status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// What a verified copy does: a temporary file written, flushed to the disk,
// renamed without replacing, read back; steps checked one by one, each a
// distinct exit code.
int copy_onto(const fs::path& folder, const std::string& name, const std::string& bytes) {
  const fs::path temp = folder / (name + ".part"), final = folder / name;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return 10;
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 11;
  if (::fsync(fd) != 0) return 12;
  if (::close(fd) != 0) return 13;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) != 0)
    return 14;
  std::ifstream back(final, std::ios::binary);
  const std::string read((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
  return read == bytes ? 0 : 15;
}

class HangFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    volume_ = std::make_unique<HangFs>(backing_.path(), work_.path() / "VOL");
    if (!volume_->mounted()) GTEST_SKIP() << volume_->why_not();
  }
  void TearDown() override { volume_.reset(); }

  std::vector<HangFsRequest> requests_of(pid_t process) const {
    std::vector<HangFsRequest> found;
    for (auto& r : volume_->log())
      if (r.process == process) found.push_back(r);
    return found;
  }

  TempDir backing_, work_;
  std::unique_ptr<HangFs> volume_;
};

TEST_F(HangFsTest, ServesTheFolderAsItIsAndLogsEachRequestWithItsThread) {
  fs::create_directories(backing_.path() / "DCIM");
  testing::write_file(backing_.path() / "DCIM" / "C100.MP4", "clip bytes");
  Worker worker([&] {
    const fs::path v = volume_->path();
    if (copy_onto(v / "DCIM", "C101.MP4", std::string(300'000, 'x')) != 0) return 1;
    // A rename that must not replace an existing clip refuses.
    testing::write_file(v / "DCIM" / "other", "o");
    if (::renameat2(AT_FDCWD, (v / "DCIM" / "other").c_str(), AT_FDCWD,
                    (v / "DCIM" / "C100.MP4").c_str(), RENAME_NOREPLACE) == 0 ||
        errno != EEXIST)
      return 2;
    std::error_code ec;
    fs::create_directory(v / "ascmhl", ec);
    fs::create_hard_link(v / "DCIM" / "C100.MP4", v / "ascmhl" / "hard", ec);
    fs::create_symlink("../DCIM/C100.MP4", v / "ascmhl" / "soft", ec);
    if (ec || fs::read_symlink(v / "ascmhl" / "soft") != "../DCIM/C100.MP4") return 3;
    fs::resize_file(v / "DCIM" / "other", 4, ec);
    fs::permissions(v / "DCIM" / "other", fs::perms::owner_read, ec);
    fs::last_write_time(v / "DCIM" / "other", fs::file_time_type::clock::now(), ec);
    if (ec) return 4;
    fs::remove(v / "DCIM" / "other", ec);
    fs::create_directory(v / "empty", ec);
    fs::remove(v / "empty", ec);
    struct statvfs sv {};
    if (ec || ::statvfs(v.c_str(), &sv) != 0) return 5;
    std::size_t listed = 0;
    for (const auto& entry : fs::directory_iterator(v / "DCIM")) listed += entry.exists() ? 1 : 0;
    return listed == 2 ? 0 : 6;
  });
  ASSERT_EQ(worker.ended_within(30s), 0);

  EXPECT_EQ(read_file(backing_.path() / "DCIM" / "C101.MP4"), std::string(300'000, 'x'));
  EXPECT_FALSE(fs::exists(backing_.path() / "DCIM" / "C101.MP4.part"));
  EXPECT_EQ(read_file(backing_.path() / "DCIM" / "C100.MP4"), "clip bytes");
  EXPECT_EQ(read_file(backing_.path() / "ascmhl" / "hard"), "clip bytes");
  EXPECT_TRUE(fs::is_symlink(backing_.path() / "ascmhl" / "soft"));
  EXPECT_FALSE(fs::exists(backing_.path() / "DCIM" / "other"));
  EXPECT_FALSE(fs::exists(backing_.path() / "empty"));

  const auto mine = requests_of(worker.pid());
  ASSERT_FALSE(mine.empty());
  const auto has = [&](const std::string& kind, const std::string& name,
                       const std::string& detail = {}) {
    for (const auto& r : mine)
      if (r.kind == kind && r.name == name && (detail.empty() || r.detail == detail)) return true;
    return false;
  };
  for (const auto& [kind, name, detail] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"create", "/DCIM/C101.MP4.part", ""},
           {"write", "/DCIM/C101.MP4.part", ""},
           {"fsync", "/DCIM/C101.MP4.part", ""},
           {"flush", "/DCIM/C101.MP4.part", ""},
           {"rename", "/DCIM/C101.MP4.part", "/DCIM/C101.MP4"},
           {"read", "/DCIM/C101.MP4", ""},
           {"link", "/DCIM/C100.MP4", "/ascmhl/hard"},
           {"symlink", "/ascmhl/soft", "../DCIM/C100.MP4"},
           {"readlink", "/ascmhl/soft", ""},
           {"truncate", "/DCIM/other", "4"},
           {"chmod", "/DCIM/other", ""},
           {"utimens", "/DCIM/other", ""},
           {"unlink", "/DCIM/other", ""},
           {"mkdir", "/empty", ""},
           {"rmdir", "/empty", ""},
           {"statfs", "/", ""},
           {"readdir", "/DCIM", ""},
       })
    EXPECT_TRUE(has(kind, name, detail)) << kind << " " << name << " " << detail;
  for (const auto& r : mine) {
    EXPECT_TRUE(r.counted) << r.kind << " " << r.name;
    EXPECT_FALSE(r.held) << r.kind << " " << r.name;
    EXPECT_EQ(r.thread_name, "hangfs-worker") << r.kind << " " << r.name;
    EXPECT_EQ(r.thread, worker.pid());
  }
  // In order of arrival, and on the clock the test reads.
  for (std::size_t i = 1; i < mine.size(); ++i) EXPECT_LE(mine[i - 1].at, mine[i].at);
  EXPECT_LE(mine.back().at, Clock::now());
  EXPECT_GE(volume_->count(), static_cast<long>(mine.size()));
}

// Where the hang starts, and what the work has done by then (in the folder
// behind the volume) and not yet.
struct HangPoint {
  const char* name;
  std::function<bool(HangFs&)> arm;
  const char* done_before;      // exists behind the volume while held ("" none)
  const char* not_done_before;  // does not exist yet
  const char* first_held_kind;
};

class HangFsHangs : public HangFsTest, public ::testing::WithParamInterface<HangPoint> {};

TEST_P(HangFsHangs, HoldsEveryAnswerFromTheChosenRequestOnUntilReleased) {
  const HangPoint& c = GetParam();
  fs::create_directories(backing_.path() / "other");
  testing::write_file(backing_.path() / "other" / "present", "p");
  // Known to the kernel already, so that a look at it waits for no folder.
  ASSERT_TRUE(fs::exists(volume_->path() / "other" / "present"));
  ASSERT_TRUE(c.arm(*volume_));
  Worker worker([&] { return copy_onto(volume_->path(), "C200.MP4", std::string(70'000, 'y')); },
                "copy-worker");
  ASSERT_TRUE(volume_->wait_held(10s)) << "nothing was held";
  EXPECT_EQ(worker.ended_within(500ms), -1) << "the work went on while its volume hung";
  if (*c.done_before) {
    EXPECT_TRUE(fs::exists(backing_.path() / c.done_before));
  }
  EXPECT_FALSE(fs::exists(backing_.path() / c.not_done_before));

  // The loop keeps reading: a second process's request is logged on arrival
  // and held too, while the first still waits. It looks elsewhere: the
  // kernel holds a folder being written to for the first one's request.
  Worker second([&] { return fs::exists(volume_->path() / "other" / "present") ? 0 : 1; },
                "second");
  EXPECT_TRUE(eventually(5s, [&] { return volume_->held() >= 2; })) << volume_->held() << " held";
  EXPECT_EQ(second.ended_within(200ms), -1);
  const auto seconds = requests_of(second.pid());
  ASSERT_FALSE(seconds.empty());
  EXPECT_TRUE(seconds.front().held);

  // The test's own looks are answered all the while.
  EXPECT_TRUE(fs::exists(volume_->path()));

  const auto mine = requests_of(worker.pid());
  ASSERT_FALSE(mine.empty());
  std::size_t first_held = mine.size();
  for (std::size_t i = 0; i < mine.size() && first_held == mine.size(); ++i)
    if (mine[i].held) first_held = i;
  ASSERT_LT(first_held, mine.size());
  EXPECT_EQ(mine[first_held].kind, c.first_held_kind);
  for (std::size_t i = first_held; i < mine.size(); ++i) EXPECT_TRUE(mine[i].held);

  ASSERT_TRUE(volume_->release());
  EXPECT_EQ(worker.ended_within(10s), 0);
  EXPECT_EQ(second.ended_within(10s), 0);
  EXPECT_EQ(read_file(backing_.path() / "C200.MP4"), std::string(70'000, 'y'));
  EXPECT_FALSE(volume_->holding());
}

INSTANTIATE_TEST_SUITE_P(
    Points, HangFsHangs,
    ::testing::Values(HangPoint{"the_first_request", [](HangFs& v) { return v.hang_at(1); }, "",
                                "C200.MP4.part", "getattr"},
                      HangPoint{"the_temp_files_first_write",
                                [](HangFs& v) { return v.hang_on("write", "C200"); },
                                "C200.MP4.part", "C200.MP4", "write"},
                      HangPoint{"the_flush_to_disk",
                                [](HangFs& v) { return v.hang_on("fsync", "*.part"); },
                                "C200.MP4.part", "C200.MP4", "fsync"},
                      HangPoint{"the_rename_to_the_final_name",
                                [](HangFs& v) { return v.hang_on("rename", "/C200.MP4"); },
                                "C200.MP4.part", "C200.MP4", "rename"},
                      HangPoint{"a_name_exactly",
                                [](HangFs& v) { return v.hang_on("create", "=/C200.MP4.part"); },
                                "", "C200.MP4.part", "create"},
                      HangPoint{"a_thread_by_its_name",
                                [](HangFs& v) { return v.hang_on("*", "C200", "copy-w*"); }, "",
                                "C200.MP4.part", "getattr"},
                      HangPoint{"the_read_back",
                                [](HangFs& v) { return v.hang_on("open", "*/C200.MP4"); },
                                "C200.MP4", "C200.MP4.part", "open"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HangFsTest, CountsOnlyTheProcessUnderTestAndHangsAtItsNthRequest) {
  for (int i = 0; i < 10; ++i)
    testing::write_file(backing_.path() / ("f" + std::to_string(i)), "x");
  // Another process's looks are not counted once the count is narrowed.
  Worker other([&] { return fs::exists(volume_->path() / "f0") ? 0 : 1; }, "other");
  ASSERT_EQ(other.ended_within(10s), 0);
  ASSERT_TRUE(volume_->reset());
  // The worker waits for the word to start, so the count can be narrowed to it.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  Worker worker([&] {
    char c = 0;
    if (::read(go[0], &c, 1) != 1) return 9;
    for (int i = 0; i < 10; ++i) {
      struct stat st {};
      if (::stat((volume_->path() / ("f" + std::to_string(i))).c_str(), &st) != 0) return 1;
    }
    return 0;
  });
  ASSERT_TRUE(volume_->count_only(worker.pid()));
  ASSERT_TRUE(volume_->hang_at(3));
  Worker noise([&] { return fs::exists(volume_->path() / "f1") ? 0 : 1; }, "noise");
  ASSERT_EQ(noise.ended_within(10s), 0) << "a request of another process set off the hang";
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ASSERT_TRUE(volume_->wait_held(10s));
  EXPECT_EQ(volume_->count(), 3);
  EXPECT_EQ(worker.ended_within(300ms), -1);
  const auto mine = requests_of(worker.pid());
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_FALSE(mine[0].held);
  EXPECT_FALSE(mine[1].held);
  EXPECT_TRUE(mine[2].held);
  for (const auto& r : requests_of(noise.pid())) EXPECT_FALSE(r.counted);
  ASSERT_TRUE(volume_->release());
  EXPECT_EQ(worker.ended_within(10s), 0);
  ::close(go[0]);
  ::close(go[1]);
}

TEST_F(HangFsTest, TheWrapperLetsGoAndUnmountsWhileARequestIsHeld) {
  ASSERT_TRUE(volume_->hang_now());
  Worker worker([&] { return fs::exists(volume_->path() / "x") ? 1 : 0; });
  ASSERT_TRUE(volume_->wait_held(10s));
  const fs::path at = volume_->path();
  volume_.reset();
  // Answered (or told the volume is gone), never left waiting.
  EXPECT_NE(worker.ended_within(10s), -1);
  EXPECT_EQ(read_file("/proc/self/mountinfo").find(" " + at.string() + " "), std::string::npos);
}

TEST_F(HangFsTest, AVolumeWhoseTestDiedLetsGoAndUnmountsItself) {
  volume_.reset();
  const fs::path at = work_.path() / "ORPHAN";
  // A test process that hangs its volume and dies without its destructors.
  Worker test([&] {
    auto* orphan = new HangFs(backing_.path(), at);
    if (!orphan->mounted() || !orphan->hang_now()) return 1;
    ::kill(::getpid(), SIGKILL);
    return 2;
  });
  EXPECT_EQ(test.ended_within(30s), 128);
  EXPECT_TRUE(eventually(10s, [&] {
    return read_file("/proc/self/mountinfo").find(" " + at.string() + " ") == std::string::npos;
  })) << "the volume of a dead test stayed mounted";
  std::error_code ec;
  fs::remove(at, ec);
}

}  // namespace
}  // namespace corvak
