// Saving a still frame of a clip on a card that hangs at the decoder's open
// of the clip, or into a folder on a share that hangs at the look at the
// target, the write beside it or the move to its name (corvak-test-hangfs),
// through corvak-driver with a 3 s stall limit: the command answers that the
// volume does not answer while other commands still answer, and once it
// answers again the call left behind leaves no picture in the target folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "runtime/error_text.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/file_column.h"
#include "support/hang_fs.h"
#include "support/temp_dir.h"

namespace corvak::komut {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::HangFs;
using testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStallLimit = 3s;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(HungStillFrame, AGrabLeftBehindOnACardThatHangsLeavesNoPictureOnceItComesBack) {
  TempDir served, mounts;
  testing::DriverHome home;
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i "
                         "testsrc2=size=64x48:rate=25:duration=2 -c:v ffv1 '" +
                         (served.path() / "clip.mkv").string() + "'")
                            .c_str()),
            0);
  // The card goes first, released, however the test ends: the driver's end
  // may wait on it.
  std::unique_ptr<DriverSession> driver;
  auto card = std::make_unique<HangFs>(served.path(), mounts.path() / "card");
  if (!card->mounted()) GTEST_SKIP() << card->why_not();
  driver = std::make_unique<DriverSession>(
      home.path(), "CORVAK_TEST_READER_STALL_MS=" + std::to_string(kStallLimit.count() * 1000));
  ASSERT_TRUE(driver->started());
  const json imported = driver->import_folder(1, card->path());
  ASSERT_TRUE(imported.contains("ok")) << imported.dump() << driver->log();
  std::int64_t id = -1;
  {
    auto db = db::Connection::open(home.data() / "corvak.db", db::OpenMode::ReadOnly);
    ASSERT_TRUE(db);
    const std::string text = testing::file_column_text(*db, *card / "clip.mkv", "id");
    ASSERT_NE(text, "NULL");
    id = std::stoll(text);
  }
  const fs::path out = home.path() / "stills";
  fs::create_directories(out);

  // The import's own work on the clip (its cover) ends before the hang is set.
  for (long seen = -1, round = 0; seen != card->count() && round < 15; ++round) {
    seen = card->count();
    std::this_thread::sleep_for(2s);
  }
  ASSERT_TRUE(card->hang_on("open", "=/clip.mkv", "ffmpeg"));
  driver->send({{"id", 2},
                {"cmd", "kare_kaydet"},
                {"args", {{"id", id}, {"ms", 500}, {"hedefYol", (out / "a.png").string()}}}});
  ASSERT_TRUE(card->wait_held(30s)) << "the decoder never opened the clip" << driver->log();
  const auto hung = Clock::now();
  const json answer = driver->answer(2, kStallLimit + 5s);
  EXPECT_LE(Clock::now() - hung, kStallLimit + 3s) << answer.dump();
  EXPECT_EQ(answer.value("err", ""), error_key_message("makine.yanit_vermiyor", {{"kart", "card"}}))
      << answer.dump() << driver->log();

  // The decoder goes on and writes its picture; the card is silent until it
  // has come back, so a frame saved after that finds the folder as it is.
  ASSERT_TRUE(card->release());
  json again;
  for (int request = 3; request < 40; ++request) {
    again = driver->call(request, "kare_kaydet",
                         {{"id", id}, {"ms", 500}, {"hedefYol", (out / "b.png").string()}});
    if (again.contains("ok")) break;
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(again.contains("ok")) << again.dump() << driver->log();
  EXPECT_EQ(names_in(out), std::set<std::string>{"b.png"});
  EXPECT_EQ(driver->close(), 0);
}

TEST(HungStillFrame, ATargetOnAShareThatHangsIsAnsweredAndGetsNoPictureOnceItAnswers) {
  TempDir footage, share, mounts, scratch;
  testing::DriverHome home;
  const fs::path clip = footage.path() / "clip.mkv";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i "
                         "testsrc2=size=64x48:rate=25:duration=2 -c:v ffv1 '" +
                         clip.string() + "'")
                            .c_str()),
            0);
  DriverSession driver(home.path(),
                       "CORVAK_TEST_READER_STALL_MS=" + std::to_string(kStallLimit.count() * 1000) +
                           " TMPDIR=" + scratch.path().string());
  ASSERT_TRUE(driver.started());
  const json imported = driver.import_folder(1, footage.path());
  ASSERT_TRUE(imported.contains("ok")) << imported.dump() << driver.log();
  std::int64_t id = -1;
  {
    auto db = db::Connection::open(home.data() / "corvak.db", db::OpenMode::ReadOnly);
    ASSERT_TRUE(db);
    const std::string text = testing::file_column_text(*db, clip, "id");
    ASSERT_NE(text, "NULL");
    id = std::stoll(text);
  }

  struct Case {
    const char* where;
    const char* kind;
    const char* name;
  };
  const Case cases[] = {
      {"the look at the target", "getattr", "=/a.png"},
      {"the write beside it", "create", "*.corvak-gecici"},
      {"the move to its name", "rename", "*.corvak-gecici"},
  };
  int request = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    for (const auto& e : fs::directory_iterator(share.path())) fs::remove_all(e.path());
    auto volume = std::make_unique<HangFs>(share.path(), mounts.path() / "paylasim");
    if (!volume->mounted()) GTEST_SKIP() << volume->why_not();
    ASSERT_TRUE(volume->hang_on(c.kind, c.name));
    const int saving = request++;
    driver.send({{"id", saving},
                 {"cmd", "kare_kaydet"},
                 {"args", {{"id", id}, {"ms", 500}, {"hedefYol", (*volume / "a.png").string()}}}});
    ASSERT_TRUE(volume->wait_held(30s)) << "the share was never asked" << driver.log();
    const auto hung = Clock::now();
    const int theme = request++;
    driver.send({{"id", theme}, {"cmd", "get_tema"}, {"args", json::object()}});
    EXPECT_TRUE(driver.answer(theme, 1s).contains("ok")) << "a command waits behind the share";
    const json answer = driver.answer(saving, kStallLimit + 5s);
    EXPECT_LE(Clock::now() - hung, kStallLimit + 3s) << answer.dump();
    EXPECT_EQ(answer.value("err", ""),
              error_key_message("makine.yanit_vermiyor", {{"kart", "paylasim"}}))
        << answer.dump() << driver.log();

    // The call left behind goes on once the share answers; the share is
    // silent until it has come back, so a frame saved after that finds the
    // folder as that call left it.
    ASSERT_TRUE(volume->release());
    json again;
    for (int round = 0; round < 40; ++round) {
      again = driver.call(request++, "kare_kaydet",
                          {{"id", id}, {"ms", 500}, {"hedefYol", (*volume / "b.png").string()}});
      if (again.contains("ok")) break;
      std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(again.contains("ok")) << again.dump() << driver.log();
    EXPECT_EQ(names_in(share.path()), std::set<std::string>{"b.png"});
  }
  // The grabs' own pictures, made on this machine's disk, are gone too.
  EXPECT_TRUE(names_in(scratch.path()).empty());
  EXPECT_EQ(driver.close(), 0);
}

}  // namespace
}  // namespace corvak::komut
