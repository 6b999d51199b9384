// The check of chosen copies, one copy on a card that hangs and one on the
// home disk (corvak-test-hangfs, a 3 s stall limit, through corvak-driver):
// the check answers in time, the copy on the hung card counted as one whose
// disk is not connected and the other confirmed and rejected; once the card
// answers again, the copy on it is still not rejected.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/hang_fs.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kStallLimit = 3s;

TEST(HungCopyCheck, ACopyOnAHungCardCountsAsNotConnected) {
  testing::TempDir home, disk, card_files, mounts;
  const std::string bytes(3u << 20, 'k');
  testing::write_file(disk.path() / "kept.mov", bytes);
  testing::write_file(disk.path() / "copy.mov", bytes);
  testing::write_file(card_files.path() / "copy.mov", bytes);
  testing::DriverSession driver(home.path(), "CORVAK_DRIVER_SQL=1 CORVAK_TEST_READER_STALL_MS=" +
                                                 std::to_string(kStallLimit.count() * 1000));
  ASSERT_TRUE(driver.started());
  // Made after the driver, so that it is released and unmounted first however the test ends.
  testing::HangFs card(card_files.path(), mounts.path() / "card");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  int next = 1;
  std::string rows;
  for (const auto& [id, path] :
       {std::pair{1, disk.path() / "kept.mov"}, std::pair{2, disk.path() / "copy.mov"},
        std::pair{3, card / "copy.mov"}})
    rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(id) + ", '" +
            path.string() + "', '" + path.filename().string() + "', " +
            std::to_string(bytes.size()) + ", 'ayni', 1)";
  driver.send(
      {{"id", next},
       {"sql",
        "INSERT INTO files (id, path, file_name, size, content_id, created_at) VALUES " + rows}});
  ASSERT_TRUE(driver.answer(next++).contains("ok")) << driver.log();

  ASSERT_TRUE(card.hang_on("getattr", "=/copy.mov"));
  const int check = next++;
  driver.send(
      {{"id", check}, {"cmd", "kopyalari_ele"}, {"args", {{"kalan", 1}, {"gidenler", {3, 2}}}}});
  ASSERT_TRUE(card.wait_held(30s)) << "the copy on the card was never looked at" << driver.log();
  const auto held = std::chrono::steady_clock::now();
  const json answer = driver.answer(check, kStallLimit + 10s);
  EXPECT_LE(std::chrono::steady_clock::now() - held, kStallLimit + 3s) << answer.dump();
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.log();
  EXPECT_EQ(answer["ok"]["elenen"], json::array({2}));
  EXPECT_EQ(answer["ok"]["baglanti_yok"], 1);
  EXPECT_EQ(answer["ok"]["farkli"], 0);

  ASSERT_TRUE(card.release());
  std::this_thread::sleep_for(1s);
  auto db = db::Connection::open(testing::driver_data_dir(home.path()) / "corvak.db",
                                 db::OpenMode::ReadOnly);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM decisions WHERE kind = 'state' AND value = "
                            "'reject' AND file_id = 3"),
            0);
  EXPECT_EQ(driver.close(), 0);
}

}  // namespace
}  // namespace corvak
