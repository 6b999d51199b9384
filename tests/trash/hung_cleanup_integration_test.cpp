// The clean-up of a rejected clip whose card hangs (corvak-test-hangfs, a
// 3 s stall limit, through corvak-driver): the preview answers in time with
// the clip counted as on a volume that is not plugged in, naming the card;
// the ids handed to the move keep it, last; the move answers at once with it
// counted so, moves nothing, and the clip is still on the card once it
// answers again. A synchronous command answers all the while.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/driver_session.h"
#include "support/hang_fs.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kStallLimit = 3s;

TEST(HungCleanup, ARejectedClipOnAHungCardCountsAsNotPluggedIn) {
  testing::TempDir home, card_files, mounts;
  fs::create_directories(card_files.path() / "DCIM");
  testing::write_file(card_files.path() / "DCIM" / "C100.MOV", "reddedilen klip");
  testing::DriverSession driver(home.path(), "CORVAK_DRIVER_SQL=1 CORVAK_TEST_READER_STALL_MS=" +
                                                 std::to_string(kStallLimit.count() * 1000));
  ASSERT_TRUE(driver.started());
  // Made after the driver, so that it is released and unmounted first however the test ends.
  testing::HangFs card(card_files.path(), mounts.path() / "card");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  int next = 1;
  driver.send({{"id", next},
               {"sql", "INSERT INTO files (id, path, file_name, size, created_at) VALUES (1, '" +
                           (card / "DCIM/C100.MOV").string() + "', 'C100.MOV', 15, 1)"}});
  ASSERT_TRUE(driver.answer(next++).contains("ok")) << driver.log();
  ASSERT_TRUE(driver.call(next++, "set_state", {{"ids", {1}}, {"value", "reject"}}).contains("ok"));

  ASSERT_TRUE(card.hang_on("getattr", "=/DCIM/C100.MOV"));
  const int preview = next++;
  driver.send({{"id", preview}, {"cmd", "cleanup_preview"}, {"args", json::object()}});
  ASSERT_TRUE(card.wait_held(30s)) << "the clip was never looked at" << driver.log();
  const auto held = std::chrono::steady_clock::now();
  const int probe = next++;
  driver.send({{"id", probe}, {"cmd", "get_tema"}, {"args", json::object()}});
  EXPECT_TRUE(driver.answer(probe, 1s).contains("ok")) << "a synchronous command waited";
  const json answer = driver.answer(preview, kStallLimit + 10s);
  EXPECT_LE(std::chrono::steady_clock::now() - held, kStallLimit + 3s) << answer.dump();
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.log();
  EXPECT_EQ(answer["ok"]["count"], 0);
  EXPECT_EQ(answer["ok"]["kartta"], 0);
  EXPECT_EQ(answer["ok"]["takili_degil"], 1);
  EXPECT_EQ(answer["ok"]["takili_olmayan_birimler"], json::array({"card"}));

  // The card is known not to answer now: the others answer at once.
  const auto at_once = [&](const std::string& command) {
    const int id = next++;
    driver.send({{"id", id}, {"cmd", command}, {"args", {{"scopes", {"reject"}}}}});
    return driver.answer(id, 2s);
  };
  EXPECT_EQ(at_once("cleanup_candidate_ids")["ok"], json::array({1}));
  const json moved = at_once("rejects_move_to_trash");
  ASSERT_TRUE(moved.contains("ok")) << moved.dump();
  EXPECT_EQ(moved["ok"]["done"], 0);
  EXPECT_EQ(moved["ok"]["takili_degil"], 1);

  ASSERT_TRUE(card.release());
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(fs::exists(card_files.path() / "DCIM" / "C100.MOV"));
  EXPECT_EQ(driver.close(), 0);
}

}  // namespace
}  // namespace corvak
