// An import in place of a card that hangs at the job's very first look at it
// (the test volume of support/hang_fs, through the sweep's world of volumes):
// that short look is left waiting, and the job's next calls on the card find
// it silent by the registry instead of each waiting its own bound. The
// import is answered half-done naming the card within the stall limit plus
// 3 s, and once the card answers its import is whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/offload_tree.h"
#include "support/temp_dir.h"
#include "sweep/sweep_world.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::SweepWorld;
using testing::Vol;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStall = 3s;

struct FirstLook {
  const char* kind;
  const char* name;
};

class CardHungAtStart : public ::testing::TestWithParam<FirstLook> {};

TEST_P(CardHungAtStart, TheImportIsAnsweredHalfDoneWithinTheStallLimitPlus3s) {
  if (::geteuid() != 0) GTEST_SKIP() << "the volumes are FUSE mounts: needs root";
  if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
  testing::TempDir base;
  const fs::path tree = base.path() / "card";
  fs::create_directories(tree / "DCIM" / "100CARD");
  testing::write_file(tree / "DCIM" / "100CARD" / "C100.MP4", std::string(1 << 16, 'a'));
  SweepWorld world(base.path() / "run");
  std::string why;
  if (!world.make(tree, {}, {}, why)) GTEST_SKIP() << why;
  testing::DriverSession& driver = world.start_driver(kStall);
  ASSERT_TRUE(driver.started());
  testing::HangFs& card = world.volume(Vol::card);
  ASSERT_TRUE(card.hang_on(GetParam().kind, GetParam().name, "birim-bakisi"));
  const json import = {
      {"id", 1},
      {"cmd", "import_batch"},
      {"args",
       {{"kokler", json::array({json{{"path", (world.at(Vol::card) / "DCIM").string()}}})}}}};
  driver.send(import);
  ASSERT_TRUE(card.wait_held(30s)) << "the card was not looked at";
  const auto hung = Clock::now();

  const json answer = driver.answer(1, 60s);
  const auto answered = Clock::now();
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver.log();
  EXPECT_LE(answered - hung, kStall + 3s)
      << std::chrono::duration_cast<std::chrono::milliseconds>(answered - hung).count() << " ms";
  EXPECT_EQ(answer["ok"].value("kopan_birim", json()), "KART") << answer.dump();
  EXPECT_EQ(answer["ok"].value("yanit_vermiyor", false), true) << answer.dump();

  // Once the card answers, nothing of the hang is left on it.
  ASSERT_TRUE(card.release());
  json again = import;
  again["id"] = 2;
  driver.send(again);
  const json whole = driver.answer(2, 120s);
  ASSERT_TRUE(whole.contains("ok")) << whole.dump() << driver.log();
  EXPECT_EQ(whole["ok"].value("kopan_birim", json()), nullptr) << whole.dump();
  EXPECT_EQ(whole["ok"].value("found", 0), 1) << whole.dump();
  world.end();
}

INSTANTIATE_TEST_SUITE_P(Looks, CardHungAtStart,
                         ::testing::Values(FirstLook{"getattr", "=/DCIM"},
                                           FirstLook{"opendir", "=/DCIM"},
                                           FirstLook{"getattr", "=/"}),
                         [](const auto& info) {
                           return std::string(info.param.kind) +
                                  (std::string(info.param.name) == "=/" ? "Root" : "Dcim");
                         });

}  // namespace
}  // namespace corvak
