// An export's start over the application state: clips on a disk that is
// gone are left out of its plan by name, a selection that is all on such
// disks fails to start instead of ending an export of nothing, and a card
// still mounted keeps its clips in the plan while it does not answer.
#include <gtest/gtest.h>

#include <fstream>

#include "disa_aktarma/export_start.h"
#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "runtime/error_text.h"
#include "support/catalogue_state.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;

class ExportStartTest : public testing::CatalogueStateTest {
 protected:
  std::int64_t gone_clip(const std::string& name) {
    return add_file("/media/corvak-yok/KART/DCIM/" + name, 9);
  }
  StartOutcome start(std::vector<std::int64_t> ids) {
    must(db().exec(
        "UPDATE files SET file_name = replace(path, rtrim(path, replace(path, '/', '')), '');"
        "INSERT OR IGNORE INTO sources (path, last_scan_at) VALUES ('/media/corvak-yok/KART', "
        "1);"));
    invalidate_listing_cache();
    ExportJobInput in;
    in.ids = std::move(ids);
    in.rules = Rules{{"{collection}"}, "{original_name}", "Teslim", "copy", {}, false, false};
    in.dest = (root() / "hedef").string();
    return run_export_start(state_, in, std::nullopt, {}, [] { return false; });
  }
};

TEST_F(ExportStartTest, ClipsOnAGoneDiskAreLeftOutByNameAndTheRestArePlanned) {
  const fs::path local = root() / "disk" / "yerel.MP4";
  fs::create_directories(local.parent_path());
  std::ofstream(local) << "video";
  const auto here = add_file(local.string(), 5);
  const auto out = start({gone_clip("a.MP4"), here});
  ASSERT_TRUE(out.prepared) << out.prepared.error();
  const Plan& plan = out.prepared->plan.plan;
  ASSERT_EQ(plan.items.size(), 1u);
  EXPECT_EQ(plan.items[0].file_id, here);
  EXPECT_EQ(plan.ulasilamayan, (std::vector<std::string>{"a.MP4"}));
  EXPECT_FALSE(out.failed) << out.failed->text;
}

TEST_F(ExportStartTest, ASelectionAllOnAGoneDiskFailsToStart) {
  const auto out = start({gone_clip("a.MP4"), gone_clip("b.MP4")});
  ASSERT_FALSE(out.prepared);
  EXPECT_EQ(out.prepared.error(),
            error_key_message("error.backend.export_source_offline", {{"count", "2"}}));
  EXPECT_FALSE(fs::exists(root() / "hedef"));
}

// The shared answer counts a card unreachable while a read of it is stuck;
// the export's own watched start waits for such a card, so its clips stay.
TEST_F(ExportStartTest, AClipOnAMountedCardThatDoesNotAnswerStaysInThePlan) {
  testing::TempDir media;
  set_test_media_root(media.path());
  {
    testing::TmpfsMount card("4m", media.path() / "KART");
    if (!card.mounted()) {
      set_test_media_root({});
      GTEST_SKIP() << "tmpfs needs root here";
    }
    fs::create_directories(card / "DCIM");
    std::ofstream(card.path() / "DCIM" / "a.MP4") << "video";
    const auto id = add_file((card.path() / "DCIM" / "a.MP4").string(), 5);
    must(db().execute("INSERT INTO sources (path, last_scan_at) VALUES (?1, 1)",
                      (card.path() / "DCIM").string()));
    std::optional<StartOutcome> out;
    {
      StuckRead stuck(card.path() / "DCIM" / "a.MP4");
      invalidate_listing_cache();
      EXPECT_FALSE(
          unreachable_volume_roots(std::vector<std::string>{card.path() / "DCIM"}).empty());
      out = start({id});
    }
    ASSERT_TRUE(out->prepared) << out->prepared.error();
    const Plan& plan = out->prepared->plan.plan;
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].file_id, id);
    EXPECT_TRUE(plan.ulasilamayan.empty());
  }
  invalidate_listing_cache();
  set_test_media_root({});
}

}  // namespace
}  // namespace corvak::disa_aktarma
