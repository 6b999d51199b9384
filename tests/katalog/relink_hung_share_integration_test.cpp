// Relinking while a share hangs (bindfs with its daemon stopped), with a 3 s
// stall limit: the catalogued clips on the share are no missing files while
// the rest are relinked, and a folder on the share to look in is named as not
// answering; each within the stall limit and a little more.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "db/content_identity.h"
#include "katalog/relink.h"
#include "runtime/error_text.h"
#include "support/catalogue_state.h"
#include "support/fuse_view.h"
#include "support/stall_limit.h"
#include "support/temp_dir.h"

namespace corvak::katalog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStallLimit = 3s;
constexpr auto kAnswerWithin = kStallLimit + 3s;

class RelinkWithAHungShare : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    testing::CatalogueStateTest::SetUp();
    fs::create_directories(shared_.path() / "Gelen");
    share_ = std::make_unique<testing::FuseView>(
        shared_.path(), mounts_.path() / "share",
        std::vector<std::string>{"attr_timeout=0", "entry_timeout=0", "negative_timeout=0"});
    if (!share_->mounted()) GTEST_SKIP() << share_->why_not();
  }
  // However the test ended, the share answers before it is unmounted.
  void TearDown() override {
    if (share_) share_->resume();
  }

  // A catalogued clip at `path` with the content identity of `content`.
  std::int64_t catalogued(const fs::path& path, const std::string& content) {
    const fs::path probe = root() / "olcu" / std::to_string(++probes_);
    fs::create_directories(probe.parent_path());
    testing::write_file(probe, content);
    const auto identity =
        db::compute_content_id(probe, static_cast<std::int64_t>(content.size())).value_or("?");
    must(
        db().execute("INSERT INTO files (path, file_name, size, mtime, content_id, created_at) "
                     "VALUES (?1, ?2, ?3, 1, ?4, 0)",
                     path.string(), path.filename().string(),
                     static_cast<std::int64_t>(content.size()), identity));
    return db().last_insert_rowid();
  }
  // A video the folder scan takes: written a while ago, not one still being written.
  fs::path settled(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    testing::write_file(path, content);
    const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
  // The relink on a thread of its own: one that waits on the share fails
  // the test, which then lets the share answer, rather than hanging it.
  std::expected<RelinkCounts, std::string> relink_within_the_bound(const fs::path& folder) {
    auto asked = std::async(std::launch::async,
                            [this, folder] { return relink(state_->catalogue, folder.string()); });
    if (asked.wait_for(kAnswerWithin) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within the stall limit and 3 s";
      share_->resume();
    }
    return asked.get();
  }
  std::string path_of(std::int64_t id) {
    return db()
        .query_optional_text("SELECT path FROM files WHERE id = ?1", id)
        .value_or(std::nullopt)
        .value_or("?");
  }

  testing::TempDir shared_, mounts_;
  std::unique_ptr<testing::FuseView> share_;  // resumed and unmounted before the folders go
  int probes_ = 0;
};

TEST_F(RelinkWithAHungShare, ClipsOnTheShareAreNoMissingFilesAndTheOthersAreRelinked) {
  testing::write_file(*share_ / "Gelen" / "burada.mov", "AAAA");
  catalogued(*share_ / "Gelen" / "burada.mov", "AAAA");
  const std::int64_t gone_from_share = catalogued(*share_ / "Gelen" / "gitti.mov", "CCCCCC");
  const std::int64_t moved = catalogued(root() / "eski" / "b.mov", "BBBBB");
  const fs::path found = settled(root() / "bulunan" / "b.mov", "BBBBB");

  testing::ShortStallLimit limit(kStallLimit);
  ASSERT_TRUE(share_->stop());
  const auto counts = relink_within_the_bound(found.parent_path());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (RelinkCounts{.missing = 1, .relinked = 1, .still_missing = 0}));
  EXPECT_EQ(path_of(moved), found.string());
  EXPECT_EQ(path_of(gone_from_share), (*share_ / "Gelen" / "gitti.mov").string());
}

TEST_F(RelinkWithAHungShare, AFolderOnTheShareIsNamedAsNotAnswering) {
  settled(*share_ / "Gelen" / "b.mov", "BBBBB");
  const std::int64_t moved = catalogued(root() / "eski" / "b.mov", "BBBBB");

  testing::ShortStallLimit limit(kStallLimit);
  ASSERT_TRUE(share_->stop());
  const auto counts = relink_within_the_bound(*share_ / "Gelen");
  EXPECT_EQ(counts,
            std::unexpected(error_key_message("makine.yanit_vermiyor", {{"kart", "share"}})));
  EXPECT_EQ(path_of(moved), (root() / "eski" / "b.mov").string());
}

}  // namespace
}  // namespace corvak::katalog
