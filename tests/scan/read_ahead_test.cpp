#include "scan/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "karma/karma.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "platform/volumes.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

constexpr std::size_t kBlock = 4096;

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return bytes;
}

class ReadAhead : public ::testing::Test {
 protected:
  int open_file(const std::string& bytes) {
    const auto path = dir / ("f" + std::to_string(files++));
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
  }
  testing::TempDir dir;
  int files = 0;
};

// Both users and the reading thread's own look see every byte once, in order,
// also when the file is longer than the ring and ends inside a block.
TEST_F(ReadAhead, EveryUserSeesTheWholeFileInOrderAtEveryBlockEdge) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kBlock - 1, kBlock, 3 * kBlock + 17}) {
    const std::string bytes = patterned(size);
    const int fd = open_file(bytes);
    scan::BlockRing ring(2, kBlock, 2);
    std::string seen_on_read, seen_by_second;
    std::thread filler([&] {
      scan::fill_ring_from(
          fd, ring, scan::CacheUse::Uncached, nullptr,
          [&](std::span<const char> block) { seen_on_read.append(block.data(), block.size()); });
    });
    std::thread second([&] {
      while (const auto block = ring.next(1)) {
        seen_by_second.append(block->data(), block->size());
        ring.release(1);
      }
    });
    std::string seen_by_first;
    while (const auto block = ring.next(0)) {
      seen_by_first.append(block->data(), block->size());
      ring.release(0);
    }
    filler.join();
    second.join();
    ::close(fd);
    EXPECT_FALSE(ring.failure()) << size;
    EXPECT_EQ(seen_on_read, bytes) << size;
    EXPECT_EQ(seen_by_first, bytes) << size;
    EXPECT_EQ(seen_by_second, bytes) << size;
  }
}

TEST_F(ReadAhead, SaysWhyTheReadingEndedEarly) {
  const int file = open_file(patterned(6 * kBlock));
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int asked = 0;
  struct Case {
    const char* name;
    int fd;
    std::function<bool()> keep_going;
    scan::FingerprintFailure::Kind kind;
    std::string reason_start;
  };
  const Case cases[] = {
      {"a folder", folder, nullptr, scan::FingerprintFailure::Kind::Unreadable, "okunamadı: "},
      {"stopped at once", file, [] { return false; }, scan::FingerprintFailure::Kind::Stopped, ""},
      {"stopped midway", file, [&] { return ++asked < 3; }, scan::FingerprintFailure::Kind::Stopped,
       ""},
  };
  for (const Case& c : cases) {
    scan::BlockRing ring(2, kBlock, 1);
    std::thread filler(
        [&] { scan::fill_ring_from(c.fd, ring, scan::CacheUse::Cached, c.keep_going); });
    while (ring.next(0)) ring.release(0);
    filler.join();
    const auto failure = ring.failure();
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->kind, c.kind) << c.name;
    EXPECT_TRUE(failure->reason.starts_with(c.reason_start)) << c.name << ": " << failure->reason;
  }
  EXPECT_EQ(asked, 3);
  ::close(file);
  ::close(folder);
}

// A user that stops (a write that failed) must not leave the filler or the
// other user waiting for it: both end, and the end says the reading stopped.
TEST_F(ReadAhead, AUserGivingUpEndsTheFillerAndTheOtherUser) {
  const int fd = open_file(patterned(20 * kBlock));
  scan::BlockRing ring(2, kBlock, 2);
  std::thread filler([&] { scan::fill_ring_from(fd, ring, scan::CacheUse::Cached, nullptr); });
  std::atomic<int> seen_by_first{0};
  std::thread first([&] {
    while (ring.next(0)) {
      ++seen_by_first;
      ring.release(0);
    }
  });
  ASSERT_TRUE(ring.next(1));
  ring.release(1);
  ring.give_up();
  filler.join();
  first.join();
  ::close(fd);
  EXPECT_LT(seen_by_first.load(), 20);
  ASSERT_TRUE(ring.failure());
  EXPECT_EQ(ring.failure()->kind, scan::FingerprintFailure::Kind::Stopped);
}

// The whole-file reader looking at each block on its reading thread: every
// byte once, in order, for files shorter than a block, of exactly one, of
// many and ending inside one; the progress after every 64 MiB, up to a file
// that ends on such a mark.
TEST_F(ReadAhead, AWholeFileReadAheadGivesEveryByteInOrder) {
  constexpr std::uint64_t kMark = scan::kFingerprintProgressBytes;
  struct Case {
    std::size_t size;
    std::vector<std::uint64_t> progress;
  };
  const Case cases[] = {{0, {}},
                        {1, {}},
                        {scan::kHotBlockBytes - 1, {}},
                        {scan::kHotBlockBytes, {}},
                        {scan::kHotBlockBytes + 1, {}},
                        {23 * scan::kHotBlockBytes + 3, {}},
                        {2 * kMark, {kMark, 2 * kMark}},
                        {2 * kMark + 5, {kMark, 2 * kMark}}};
  const auto caller = std::this_thread::get_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The large files are sparse: the marks need their size, not their bytes.
    const auto path = dir / ("whole" + std::to_string(c.size));
    if (c.size < kMark) {
      const std::string bytes = patterned(c.size);
      std::ofstream(path, std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    } else {
      std::ofstream(path, std::ios::binary).put('x');
      std::filesystem::resize_file(path, c.size);
    }
    Xxh64State seen;
    std::uint64_t seen_bytes = 0;
    std::vector<std::uint64_t> progress;
    bool on_caller = false;
    const auto read = scan::read_whole_file_ahead(
        path, scan::CacheUse::Uncached,
        [&](std::span<const char> block) {
          on_caller = on_caller || std::this_thread::get_id() == caller;
          xxh64_update(seen, block.data(), block.size());
          seen_bytes += block.size();
        },
        [&](std::uint64_t done) { progress.push_back(done); }, nullptr);
    ASSERT_TRUE(read) << read.error().reason;
    EXPECT_EQ(seen_bytes, c.size);
    // The plain loop's digest: the same bytes, in the same order.
    EXPECT_EQ(std::optional(xxh64_finish(seen)),
              scan::content_fingerprint(path, scan::CacheUse::Cached, nullptr, nullptr));
    EXPECT_EQ(progress, c.progress);
    EXPECT_FALSE(on_caller) << "a block was looked at away from the thread that read it";
  }
}

// Why a whole-file read ahead ended early: the file would not open, or the
// caller stopped it, at once or midway (asked before every block; then the
// reading thread stops too, nothing waits).
TEST_F(ReadAhead, AWholeFileReadAheadSaysWhyItEndedEarly) {
  const auto missing = scan::read_whole_file_ahead(
      dir / "none", scan::CacheUse::Cached, [](std::span<const char>) {}, nullptr, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, scan::FingerprintFailure::Kind::Unreadable);
  EXPECT_NE(missing.error().reason.find("açılamadı"), std::string::npos) << missing.error().reason;

  const auto path = dir / "long";
  const std::string bytes = patterned(12 * scan::kHotBlockBytes);
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  for (const int wanted : {0, 2}) {
    std::atomic<int> blocks{0};
    const auto stopped = scan::read_whole_file_ahead(
        path, scan::CacheUse::Cached, [&](std::span<const char>) { ++blocks; }, nullptr,
        [&] { return blocks < wanted; });
    ASSERT_FALSE(stopped) << wanted;
    EXPECT_EQ(stopped.error().kind, scan::FingerprintFailure::Kind::Stopped) << wanted;
    EXPECT_EQ(blocks.load(), wanted);
  }
}

// A medium whose sectors fail partway through a file: the blocks before are
// looked at, and the reading ends with the system's reason, not as an end of
// file (which would hash a shortened file as if whole). The medium is a btrfs
// image with one 4 KiB block of the file overwritten behind the file system's
// back, so that block's checksum fails at every read.
TEST_F(ReadAhead, AReadErrorMidFileEndsTheReadingWithItsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop-mounting an image needs root";
  constexpr std::size_t kPage = 4096, kPages = 256, kBadPage = 200;
  const auto image = dir / "medium.img", mount_point = dir / "medium";
  std::filesystem::create_directories(mount_point);
  const std::string mount =
      "mount -o loop '" + image.string() + "' '" + mount_point.string() + "' 2>/dev/null";
  const std::string unmount = "umount '" + mount_point.string() + "'";
  if (std::system(("truncate -s 128M '" + image.string() + "' && mkfs.btrfs -q -f '" +
                   image.string() + "' >/dev/null 2>&1")
                      .c_str()) != 0 ||
      std::system(mount.c_str()) != 0)
    GTEST_SKIP() << "no btrfs image can be made and mounted here";
  // Each page says which it is, so the bad one can be found in the image.
  const auto page_text = [](std::size_t page) {
    std::string text;
    const std::string mark = "corvak-page-" + std::to_string(page) + ";";
    while (text.size() < kPage) text += mark;
    text.resize(kPage);
    return text;
  };
  {
    std::ofstream out(mount_point / "clip.mov", std::ios::binary);
    for (std::size_t page = 0; page < kPages; ++page) out << page_text(page);
  }
  ASSERT_EQ(std::system(unmount.c_str()), 0);
  {
    std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes(std::filesystem::file_size(image), '\0');
    disk.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto at = bytes.find(page_text(kBadPage));
    ASSERT_NE(at, std::string::npos);
    disk.seekp(static_cast<std::streamoff>(at));
    disk << std::string(kPage, '\0');
  }
  ASSERT_EQ(std::system(mount.c_str()), 0);

  std::string seen;
  const auto read = scan::read_whole_file_ahead(
      mount_point / "clip.mov", scan::CacheUse::Uncached,
      [&](std::span<const char> block) { seen.append(block.data(), block.size()); }, nullptr,
      nullptr);
  (void)std::system(unmount.c_str());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, scan::FingerprintFailure::Kind::Unreadable);
  EXPECT_TRUE(read.error().reason.starts_with("okunamadı: ")) << read.error().reason;
  // The whole blocks before the failing page, in order.
  std::string before;
  for (std::size_t page = 0;
       page < kBadPage / (scan::kHotBlockBytes / kPage) * (scan::kHotBlockBytes / kPage); ++page)
    before += page_text(page);
  EXPECT_TRUE(seen == before) << seen.size() << " bytes seen";
}

// A medium that stops answering, stood in for by a named pipe whose writer
// stops writing: the reading thread waits in the kernel. The reader gives up
// on it by the stall limit, saying the medium does not answer, or a moment
// after its caller stops, saying it stopped (the stop is the caller's, not the
// medium's fault); either way it leaves the thread behind, the volume does not
// answer while the read waits and answers again once it comes back.
TEST_F(ReadAhead, AReadThatHangsIsLeftBehindAndTheVolumeAnswersOnceItComesBack) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::chrono::milliseconds stall;
    bool caller_stops;
    std::chrono::milliseconds stops_after;
  };
  const auto limit_before = reader_stall_limit();
  const auto volume = mount_point_holding(dir.path(), read_mounts());
  ASSERT_FALSE(volume.empty());
  // A read already waiting longer than the stop's grace is left at once.
  for (const Case c :
       {Case{"stall limit", 300ms, false, 0ms}, Case{"caller stops", 60s, true, 200ms},
        Case{"caller stops late", 60s, true, 1500ms}}) {
    SCOPED_TRACE(c.name);
    set_reader_stall_limit(c.stall);
    const auto pipe = dir / (std::string("pipe-") + c.name);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Read and write: the open never waits for the other side.
    const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "abc", 3), 3);  // a block begun, never finished

    const auto began = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> stopped;
    const auto read = scan::read_whole_file_ahead(
        pipe, scan::CacheUse::Cached, [](std::span<const char>) {}, nullptr,
        [&] {
          const auto now = std::chrono::steady_clock::now();
          if (!c.caller_stops || now - began < c.stops_after) return true;
          if (!stopped) stopped = now;
          return false;
        });
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.caller_stops ? scan::FingerprintFailure::Kind::Stopped
                                                : scan::FingerprintFailure::Kind::Unreadable);
    EXPECT_EQ(read.error().reason, c.caller_stops ? "" : scan::kNotAnswering);
    EXPECT_LT(ended - began, 10s);
    if (c.stops_after > scan::kStopReadGrace) {
      ASSERT_TRUE(stopped.has_value());
      EXPECT_LT(ended - *stopped, scan::kStopReadGrace / 2)
          << "a read already waiting past the grace was waited for again";
    }
    EXPECT_FALSE(volume_answers(volume)) << "the read left behind is still waiting";

    // Reading threads are kept between files: one left behind takes no other
    // file, which is read meanwhile in full.
    const std::string bytes = patterned(3 * scan::kHotBlockBytes + 5);
    const auto other = dir / (std::string("other-") + c.name);
    std::ofstream(other, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::string seen;
    const auto again = scan::read_whole_file_ahead(
        other, scan::CacheUse::Cached,
        [&](std::span<const char> block) { seen.append(block.data(), block.size()); }, nullptr,
        nullptr);
    EXPECT_TRUE(again);
    EXPECT_TRUE(seen == bytes) << seen.size() << " bytes seen";

    ::close(writer);  // the read comes back with the end of the pipe
    bool answers = false;
    for (int i = 0; i < 500 && !answers; ++i) {
      answers = volume_answers(volume);
      if (!answers) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(answers);
  }
  set_reader_stall_limit(limit_before);
}

// Whether a read that waits is on a silent volume is the one registry's
// answer: a volume another call found silent ends the read at once, long
// before its own stall limit; a list's short look left waiting there is no
// verdict, so the read goes on until its caller stops.
TEST_F(ReadAhead, AReadOnAVolumeAnotherCallFoundSilentEndsAtOnceAndALeftLookDoesNot) {
  using namespace std::chrono_literals;
  const auto limit_before = reader_stall_limit();
  set_reader_stall_limit(60s);
  const auto volume = mount_point_holding(dir.path(), read_mounts());
  ASSERT_FALSE(volume.empty());
  const struct {
    const char* name;
    bool verdict;  // held as found silent, else as a short look left behind
  } cases[] = {{"found silent", true}, {"a look left", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pipe = dir / (std::string("pipe-") + c.name);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "abc", 3), 3);  // a block begun, never finished
    // Held as another job's call or a list's look would hold it.
    if (c.verdict) {
      hold_silent(volume);
    } else {
      hold_left_look(volume);
    }
    const auto began = std::chrono::steady_clock::now();
    const auto read = scan::read_whole_file_ahead(
        pipe, scan::CacheUse::Cached, [](std::span<const char>) {}, nullptr,
        [&] { return std::chrono::steady_clock::now() - began < 1500ms; });
    const auto ended = std::chrono::steady_clock::now() - began;
    if (c.verdict) {
      release_silent(volume);
    } else {
      release_left_look(volume);
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.verdict ? scan::FingerprintFailure::Kind::Unreadable
                                           : scan::FingerprintFailure::Kind::Stopped);
    EXPECT_EQ(read.error().reason, c.verdict ? scan::kNotAnswering : "");
    EXPECT_LT(ended, c.verdict ? 1000ms : 1500ms + scan::kStopReadGrace + 1s);
    if (!c.verdict) EXPECT_GE(ended, 1500ms);
    ::close(writer);
  }
  set_reader_stall_limit(limit_before);
}

}  // namespace
}  // namespace corvak
