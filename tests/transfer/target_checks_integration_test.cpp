// The target checks on real volumes: small and full tmpfs mounts, a
// read-only mount, an exFAT image without hard links, a volume that hangs.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "runtime/error_text.h"
#include "support/hang_fs.h"
#include "support/mounts.h"
#include "support/temp_dir.h"
#include "transfer/target_checks.h"

namespace corvak::transfer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TmpfsMount;

nlohmann::json error_of(const std::string& text) {
  return nlohmann::json::parse(text.substr(kErrorPrefix.size()));
}

std::string first_key(const TargetFindings& f) { return error_of(target_block_reasons(f))["key"]; }

constexpr std::int64_t kGib = 1073741824;

TEST(TargetChecks, SpaceNeedsTheMarginOfAnotherDisk) {
  TmpfsMount disk("11G");
  if (!disk.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  const TargetFindings pass = probe_target_writable({}, disk / "offload", 8 * kGib, "copy");
  EXPECT_TRUE(pass.codes.empty());
  EXPECT_EQ(pass.needed, 10 * kGib);
  const TargetFindings full = probe_target_writable({}, disk / "offload", 12 * kGib, "copy");
  ASSERT_EQ(full.codes, std::vector<std::uint8_t>{kNoSpace});
  const auto error = error_of(target_block_reasons(full));
  EXPECT_EQ(error["key"], "engel.yer_yok");
  EXPECT_EQ(error["params"]["gerekli"], "14.0 GB");
  EXPECT_EQ(error["params"]["bos"], "11.0 GB");
  // A move within the volume needs no room at all.
  fs::create_directories(disk / "a");
  const TargetFindings move =
      probe_target_writable({(disk / "a").string()}, disk / "b", 12 * kGib, "move");
  EXPECT_TRUE(move.codes.empty());
  EXPECT_TRUE(move.sources_on_target_device);
  EXPECT_EQ(move.needed, 12 * kGib);
}

TEST(TargetChecks, AFullVolumeFailsTheTestWriteAndAReadOnlyOneIsNotWritable) {
  TmpfsMount full("64k");
  if (!full.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  {
    std::ofstream fill(full / "fill", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && fill; ++i) fill << block;
  }
  const TargetFindings f = probe_target_writable({}, full.path(), 0, "copy");
  ASSERT_FALSE(f.codes.empty());
  EXPECT_EQ(f.codes.front(), kNotWritable);
  EXPECT_EQ(first_key(f), "engel.hedef_yazilamiyor");
  // The test files never stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(full.path()), fs::directory_iterator()), 1);

  TmpfsMount ro("1M");
  ASSERT_TRUE(ro.mounted());
  ASSERT_EQ(::mount(nullptr, ro.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const TargetFindings r = probe_target_writable({}, ro / "sub/folder", 0, "copy");
  ASSERT_FALSE(r.codes.empty());
  EXPECT_EQ(first_key(r), "engel.hedef_yazilamiyor");
}

TEST(TargetChecks, ATestFileThatCannotBeNamedBlocksTheTarget) {
  // A folder whose path leaves no room for the test file's name: the kernel
  // answers ENAMETOOLONG, and a copy there would fail the same way.
  TempDir dir;
  fs::path folder = dir.path();
  while (folder.native().size() < 3800) folder /= std::string(200, 'd');
  folder /= std::string(4080 - folder.native().size(), 'e');
  ASSERT_TRUE(fs::create_directories(folder));
  const TargetFindings f = probe_target_writable({}, folder, 0, "copy");
  ASSERT_FALSE(f.codes.empty());
  EXPECT_EQ(f.codes.front(), kNotWritable);
}

TEST(TargetChecks, InsideASourceAndLinkModeAcrossDisks) {
  TempDir src;
  TmpfsMount other("20G");  // room for the margin; tmpfs takes memory only as it fills
  if (!other.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  fs::create_directories(src / "card");
  const std::string card = (src / "card").string();
  const TargetFindings inside = probe_target_writable({card}, src / "card/copies", 0, "copy");
  EXPECT_NE(std::ranges::find(inside.codes, kTargetInsideSource), inside.codes.end());
  // A sibling whose name begins like the source is not inside it; the source itself is skipped.
  for (const fs::path t : {src / "card2", src / "card"}) {
    const TargetFindings f = probe_target_writable({card}, t, 0, "copy");
    EXPECT_EQ(std::ranges::find(f.codes, kTargetInsideSource), f.codes.end()) << t;
  }
  const TargetFindings link = probe_target_writable({card}, other.path(), 0, "link");
  EXPECT_EQ(first_key(link), "engel.baglanti_farkli_disk");
  EXPECT_EQ(first_key(probe_target_writable({}, other.path(), 0, "link")),
            "engel.baglanti_farkli_disk");
  fs::create_directories(other / "s");
  EXPECT_TRUE(
      probe_target_writable({(other / "s").string()}, other / "t", 0, "link").codes.empty());
  EXPECT_TRUE(same_device(other / "not/yet/there", other.path()));
  EXPECT_FALSE(same_device(card, other.path()));
}

TEST(TargetChecks, ExfatRefusesHardLinksForCloneMode) {
  TempDir dir;
  testing::ImageMount card("exfat", "", dir / "card");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  fs::create_directories(card.path() / "src");
  const TargetFindings f =
      probe_target_writable({(card.path() / "src").string()}, card.path() / "dst", 0, "link");
  EXPECT_NE(std::ranges::find(f.codes, kLinkUnsupported), f.codes.end());
  EXPECT_FALSE(probe_hard_link_support(card.path()));
  // Large files are fine on exFAT; only the FAT family has the 4 GiB limit.
  const auto type = target_file_system_type(card.path() / "dst");
  ASSERT_TRUE(type);
  EXPECT_FALSE(exceeds_fat_limit(*type, 5 * static_cast<std::uint64_t>(kGib)));
}

TEST(TargetChecks, FourGibRuleForTheFatFamily) {
  for (const char* fat : {"vfat", "msdos", "fat"}) {
    EXPECT_EQ(fat_family_name(fat), "msdos");
    EXPECT_TRUE(exceeds_fat_limit(fat, 4294967296));
    EXPECT_FALSE(exceeds_fat_limit(fat, 4294967295));
  }
  for (const char* other : {"exfat", "tmpfs", "ext4"})
    EXPECT_FALSE(exceeds_fat_limit(other, 1ull << 40));
  TargetFindings none;
  EXPECT_EQ(first_key(none), "error.unknown");
  TargetFindings two;
  two.codes = {kSameVolume, kFourGibLimit};
  EXPECT_EQ(first_key(two), "engel.hedef_ayni_birimde");
  two.codes = {9};
  EXPECT_EQ(first_key(two), "engel.hedef_kart_kilitli");
}

// A probe its caller left while the target hung at the first test file
// (a stop) writes and renames nothing once the target answers again: the
// file whose creation came back is removed unwritten.
TEST(TargetChecks, AProbeLeftBehindWritesNothingOnceTheTargetAnswers) {
  TempDir dir;
  fs::create_directories(dir.path() / "folder");
  testing::HangFs::Options options;
  options.exempt = -1;  // the probe runs on a thread of this process
  testing::HangFs volume(dir.path() / "folder", dir.path() / "target", options);
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  ASSERT_TRUE(volume.hang_on("create", "*/.corvak-*"));
  std::atomic<bool> left{false};
  std::thread probe([&] {
    (void)probe_target_writable({}, volume.path(), 0, "copy", probe_hard_link_support,
                                [&] { return left.load(); });
  });
  const bool held = volume.wait_held(std::chrono::seconds(10));
  left = true;
  volume.release();
  probe.join();
  ASSERT_TRUE(held) << "the test file's creation was never asked";
  std::vector<std::string> late;
  bool after = false;
  for (const auto& r : volume.log()) {
    after = after || r.held;
    if (after && (r.kind == "write" || r.kind == "rename")) late.push_back(r.kind + " " + r.name);
  }
  EXPECT_TRUE(late.empty()) << late.front();
  EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
}

}  // namespace
}  // namespace corvak::transfer
