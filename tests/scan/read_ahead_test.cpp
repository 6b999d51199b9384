#include "scan/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "karma.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return bytes;
}

std::filesystem::path write(const testing::TempDir& dir, const std::string& name, const std::string& bytes) {
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(ReadAheadFingerprint, GivesTheWholeFilesDigestAtEveryBlockEdge) {
  testing::TempDir dir;
  constexpr std::size_t block = kReadAheadBlockBytes;
  // The last size holds more blocks than the ring: blocks are filled again.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, block - 1, block, block + 17,
                           (kReadAheadBlocks + 1) * block + 5}) {
    const std::string bytes = patterned(size);
    const auto path = write(dir, "f" + std::to_string(size), bytes);
    for (CacheUse cache : {CacheUse::Cached, CacheUse::Uncached}) {
      const auto digest = read_ahead_fingerprint(path, cache, nullptr, nullptr);
      ASSERT_TRUE(digest) << size;
      EXPECT_EQ(*digest, xxh64_of(bytes)) << size;
    }
  }
}

TEST(ReadAheadFingerprint, SaysWhyThereIsNoDigest) {
  testing::TempDir dir;
  const auto file = write(dir, "f", patterned((kReadAheadBlocks + 2) * kReadAheadBlockBytes));
  int asked = 0;
  const auto stop_at_third = [&] { return ++asked < 3; };
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::function<bool()> keep_going;
    FingerprintFailure::Kind kind;
    std::string reason_start;
  };
  const Case cases[] = {
      {"missing", dir / "yok", nullptr, FingerprintFailure::Kind::Unreadable, "açılamadı: "},
      {"a folder", dir.path(), nullptr, FingerprintFailure::Kind::Unreadable, "okunamadı: "},
      {"stopped at once", file, [] { return false; }, FingerprintFailure::Kind::Stopped, ""},
      {"stopped midway", file, stop_at_third, FingerprintFailure::Kind::Stopped, ""},
  };
  for (const Case& c : cases) {
    const auto digest = read_ahead_fingerprint(c.path, CacheUse::Uncached, nullptr, c.keep_going);
    ASSERT_FALSE(digest) << c.name;
    EXPECT_EQ(digest.error().kind, c.kind) << c.name;
    EXPECT_TRUE(digest.error().reason.starts_with(c.reason_start)) << c.name << ": " << digest.error().reason;
  }
  EXPECT_EQ(asked, 3);
}

// A user that stops (a write that failed) must not leave the filler or the
// other user waiting for it: both end, and the end says the reading stopped.
TEST(BlockRing, AUserGivingUpEndsTheFillerAndTheOtherUser) {
  testing::TempDir dir;
  const auto path = write(dir, "f", patterned(20 * 4096));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  BlockRing ring(2, 4096, 2);
  std::thread filler([&] { fill_ring_from(fd, ring, CacheUse::Cached, nullptr); });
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
  while (ring.next(1)) ring.release(1);
  filler.join();
  first.join();
  ::close(fd);
  EXPECT_LT(seen_by_first.load(), 20);
  ASSERT_TRUE(ring.failure());
  EXPECT_EQ(ring.failure()->kind, FingerprintFailure::Kind::Stopped);
}

}  // namespace
}  // namespace corvak
