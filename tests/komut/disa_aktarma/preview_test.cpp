// The preview task over the application state: clips on a card that is not
// plugged in are left out by name, and the same inputs answer the same plan.
#include <gtest/gtest.h>

#include <fstream>

#include "disa_aktarma/onizleme.h"
#include "platform/volumes.h"
#include "support/catalogue_state.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;

class PreviewTaskTest : public testing::CatalogueStateTest {};

TEST_F(PreviewTaskTest, AClipOnADisconnectedCardIsListedWithItsCard) {
  const fs::path local = root() / "disk" / "yerel.MP4";
  fs::create_directories(local.parent_path());
  std::ofstream(local) << "video";
  const auto here = add_file(local.string(), 5);
  // Nothing is created under /media/corvak-yok, so both of these rows point at a card that is
  // absent.
  const auto gone = add_file("/media/corvak-yok/KART/DCIM/a.MP4", 9);
  const auto gone2 = add_file("/media/corvak-yok/KART/DCIM/b.MP4", 9);
  const auto deleted = add_file((root() / "disk" / "silinen.MP4").string(), 1);
  // The rows need a file_name, cut here from the path: rtrim strips every character that is not a
  // slash from the end, leaving the folder part, which replace then removes.
  // "/media/corvak-yok/KART/DCIM/a.MP4" gives "a.MP4".
  must(db().exec(
      "UPDATE files SET file_name = replace(path, rtrim(path, replace(path, '/', '')), '');"
      "UPDATE files SET deleted_at = 1 WHERE id = " +
      std::to_string(deleted) +
      ";"
      "INSERT INTO sources (path, last_scan_at) VALUES ('/media/corvak-yok/KART', 1), ('" +
      local.parent_path().string() + "', 1);"));
  invalidate_listing_cache();
  const Rules rules{{"{collection}"}, "{original_name}", "Teslim", "move", {}, false, false};
  // The deleted clip must show up neither among the items nor among the unreachable names.
  const auto plan = export_preview_task(state_, {gone, here, deleted, gone2}, rules, std::nullopt);
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->items.size(), 1u);
  EXPECT_EQ(plan->items[0].file_id, here);
  EXPECT_EQ(plan->ulasilamayan, (std::vector<std::string>{"a.MP4", "b.MP4"}));
  // Two clips on one card name it once, by the last part of its source path.
  EXPECT_EQ(plan->ulasilamayan_birimler, (std::vector<std::string>{"KART"}));
  EXPECT_EQ(plan->kaynakta_kalacak, 0u);  // without a destination nothing is counted
  EXPECT_EQ(export_preview_task(state_, {gone, here, deleted, gone2}, rules, std::nullopt).value(),
            *plan);

  // This stays last, since every later preview on this state would meet the poisoned lock. The
  // task must return it as an error, not throw.
  poison_catalogue_lock();
  const auto broken = export_preview_task(state_, {here}, rules, std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace corvak::disa_aktarma
