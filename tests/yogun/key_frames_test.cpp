/*
 * Picks the key frames of a scan and publishes them as a folder. select_key_frames works on
 * candidates made of a time, a hash and a sharpness, and returns indexes into that list, or
 * nothing when too few frames were scanned. store_dense_results starts from a DenseScanResult and
 * moves the chosen model frames to their place beside a kapsam.json with the counts. The old
 * folder gives way only when there is something to publish.
 */
#include "yogun/key_frames.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "support/temp_dir.h"

namespace corvak::yogun {
namespace {

namespace fs = std::filesystem;

// Candidates stand at 0.5, 1.5, 2.5 and so on. netlik needs at least as many entries as hashes,
// since it is indexed without a check.
std::vector<KeyCandidate> second_apart(const std::vector<std::uint64_t>& hashes,
                                       const std::vector<double>& netlik) {
  std::vector<KeyCandidate> c;
  for (std::size_t i = 0; i < hashes.size(); ++i) c.push_back({i + 0.5, hashes[i], netlik[i]});
  return c;
}

TEST(KeyFrames, HalfMissingGivesNone) {
  const auto five = second_apart({0, 0, 0, 0, 0}, {1, 1, 1, 1, 1});
  // Five of ten requested frames is already too few; six pass. The clip's length is passed twice,
  // in milliseconds and in seconds, and the two must agree.
  EXPECT_FALSE(select_key_frames(five, 10, 10'000, 10.0));
  auto six = five;
  six.push_back({5.5, 0, 1});
  EXPECT_TRUE(select_key_frames(six, 10, 10'000, 10.0));
  EXPECT_FALSE(select_key_frames({}, 0, 10'000, 10.0));

  // One frame has no neighbour to be compared with, yet it is still chosen.
  auto single = select_key_frames({{0.5, 3, 1}}, 1, 1000, 1.0);
  ASSERT_TRUE(single);
  EXPECT_EQ(*single, (std::vector<std::size_t>{0}));
}

TEST(KeyFrames, AJumpInTheHashesStartsASegment) {
  // Neighbour distances 0, 0, 30, 0, 0: T1 is 10, so only the 30 cuts; the
  // sharpest frame of each half is chosen and no window needs more.
  const std::uint64_t far = (1ull << 30) - 1;
  const std::vector<double> netlik{1, 5, 1, 1, 5, 1};
  // The second hash has its 30 low bits set, so it differs from 0 in 30 bits.
  auto two = select_key_frames(second_apart({0, 0, 0, far, far, far}, netlik), 6, 6000, 6.0);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<std::size_t>{1, 4}));
  // With equal hashes there is a single segment. Frames 1 and 4 tie at sharpness 5 and the earlier
  // one wins.
  auto one = select_key_frames(second_apart({0, 0, 0, 0, 0, 0}, netlik), 6, 6000, 6.0);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (std::vector<std::size_t>{1}));
}

TEST(KeyFrames, AtMost240) {
  // The fixed seed gives the same hashes on each run. Random 64-bit hashes differ in about 32
  // bits, so there are far more cuts than the limit allows.
  std::mt19937_64 random(7);
  std::vector<KeyCandidate> c;
  for (int i = 0; i < 1000; ++i) c.push_back({i * 2.0, random(), 1.0});
  auto chosen = select_key_frames(c, 1000, 2'000'000, 2000.0);
  ASSERT_TRUE(chosen);
  EXPECT_LE(chosen->size(), kMaxKeyFrames);
  EXPECT_GE(chosen->size(), kMaxKeyFrames - 16);
  EXPECT_TRUE(std::is_sorted(chosen->begin(), chosen->end()));
}

TEST(KeyFrames, PublishedWholeWithCoverageOrElseTheOldFolderStays) {
  testing::TempDir dir;
  const fs::path frames = dir.path() / "kare";
  fs::create_directories(frames);
  DenseScanResult scan;
  scan.requested = 3;
  for (int i = 0; i < 3; ++i) {
    const fs::path f = frames / (std::to_string(i) + ".jpg");
    std::ofstream(f) << "jpeg";
    DenseScanRow row;
    row.dhash = 0;
    row.model = f;
    row.istenen = row.t = i + 1.5;
    // The first frame is the sharpest of three with equal hashes, so it is the one published.
    row.netlik = i == 0 ? 9.0 : 1.0;
    scan.rows.push_back(row);
  }
  const fs::path model = dir.path() / "atlas" / "model" / "0123456789abcdef";
  fs::create_directories(model);
  std::ofstream(model / "eski.jpg") << "old";

  // Every frame gone: nothing is placed, the old folder stays.
  DenseScanResult lost = scan;
  for (auto& row : lost.rows) row.model = frames / "yok.jpg";
  EXPECT_FALSE(store_dense_results(lost, 3000, model, 3.0));
  EXPECT_TRUE(fs::exists(model / "eski.jpg"));

  auto k = store_dense_results(scan, 3000, model, 3.0);
  ASSERT_TRUE(k);
  // The position is padded to three digits and the time, 1.5 s as 1500 ms, to ten, so sorting by
  // name is sorting by position.
  EXPECT_EQ(key_frame_name(0, 1.5), "000-0000001500.jpg");
  EXPECT_TRUE(fs::exists(model / "000-0000001500.jpg"));
  EXPECT_FALSE(fs::exists(model / "eski.jpg"));
  // One frame was wanted and written, and the two like it are counted as benzer: 1 + 2 = 3
  // scanned.
  EXPECT_EQ(
      testing::read_file(model / "kapsam.json"),
      R"({"istenen":1,"yazilan":1,"benzer":2,"hatali":0,"surum":2,"taranan":3,"taranamayan":0})");
  EXPECT_FALSE(fs::exists(frames / "0.jpg"));  // moved, not copied
}

}  // namespace
}  // namespace corvak::yogun
