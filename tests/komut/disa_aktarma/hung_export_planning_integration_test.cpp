// The export screen's preview and its check before an export, through
// corvak-driver with a 3 s stall limit, on a card or share that hangs once
// the planning has begun to look at it (corvak-test-hangfs): the command
// answers that the volume does not answer, and the planning left behind
// writes nothing once the volume answers again: no catalogue row refreshed
// from the clip's file, no test file made on the destination.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "runtime/error_text.h"
#include "support/driver_session.h"
#include "support/export_args.h"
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
constexpr std::int64_t kClipId = 7;
// The size the catalogue holds for the clip; its file on the volume is longer.
constexpr std::int64_t kRecordedSize = 4;

struct PlanningCase {
  const char* name;
  const char* cmd;
  bool clip_on_volume;  // else the destination lies on it
  // A request only the planning call makes: the look at the clip, the look
  // at the share's top folder before the destination's tests of writing, or
  // at its free space between them.
  const char* kind;
  const char* held;
};

class HungExportPlanning : public ::testing::TestWithParam<PlanningCase> {
 protected:
  fs::path db_file() const { return home_.path() / "data" / "com.nalvoworks.corvak" / "corvak.db"; }

  // A catalogue of the driver's own holding the clip's row (id kClipId).
  void catalogue_clip_at(const fs::path& path) {
    DriverSession first(home_.path());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.call(1, "get_tema").contains("ok"));
    EXPECT_EQ(first.close(), 0);
    auto db = db::Connection::open(db_file(), db::OpenMode::ReadWrite);
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(
        db->execute("INSERT INTO files (id, path, file_name, size, mtime, created_at) "
                    "VALUES (?1, ?2, ?3, ?4, 1, 0)",
                    kClipId, path.string(), path.filename().string(), kRecordedSize));
  }

  std::int64_t recorded_size() const {
    auto db = db::Connection::open(db_file(), db::OpenMode::ReadOnly);
    if (!db) return -1;
    return db->query_int64("SELECT size FROM files WHERE id = ?1", kClipId).value_or(-1);
  }

  TempDir home_, served_, local_, mounts_;
};

TEST_P(HungExportPlanning, AnswersThatTheVolumeIsSilentAndWritesNothingOnceItAnswers) {
  const PlanningCase& c = GetParam();
  const fs::path mount = mounts_.path() / "KART";
  if (c.clip_on_volume) {
    testing::write_file(served_.path() / "a.mp4", "AAAAAAAA");
    catalogue_clip_at(mount / "a.mp4");
  } else {
    catalogue_clip_at(local_.path() / "a.mp4");  // gone: nothing to refresh
  }
  if (HasFatalFailure()) return;
  // The volume goes first, released, however the test ends: the driver's end
  // may wait on it.
  std::unique_ptr<DriverSession> driver;
  auto volume = std::make_unique<HangFs>(served_.path(), mount);
  if (!volume->mounted()) GTEST_SKIP() << volume->why_not();
  driver = std::make_unique<DriverSession>(
      home_.path(), "CORVAK_TEST_READER_STALL_MS=" + std::to_string(kStallLimit.count() * 1000));
  ASSERT_TRUE(driver->started());
  ASSERT_TRUE(driver->call(1, "get_tema").contains("ok")) << driver->log();

  // Held on the planning call's own thread, after the look that lets it begin.
  ASSERT_TRUE(volume->hang_on(c.kind, c.held, "birim-cagrisi"));
  const fs::path dest = (c.clip_on_volume ? local_.path() : mount) / "teslim";
  driver->send({{"id", 2}, {"cmd", c.cmd}, {"args", testing::export_apply_args({kClipId}, dest)}});
  ASSERT_TRUE(volume->wait_held(30s)) << "the planning never looked" << driver->log();
  const auto hung = Clock::now();
  const json answer = driver->answer(2, kStallLimit + 5s);
  EXPECT_LE(Clock::now() - hung, kStallLimit + 3s) << answer.dump();
  EXPECT_EQ(answer.value("err", ""), error_key_message("makine.yanit_vermiyor", {{"kart", "KART"}}))
      << answer.dump() << driver->log();

  ASSERT_TRUE(volume->release());
  // The planning left behind comes back; give it the time to do wrong.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(recorded_size(), kRecordedSize) << "the clip's row was refreshed";
  const std::set<std::string> writes = {"create", "mknod", "mkdir",   "write",    "rename",
                                        "link",   "fsync", "symlink", "truncate", "fallocate"};
  bool since_the_hang = false;
  for (const auto& request : volume->log()) {
    since_the_hang = since_the_hang || request.held;
    EXPECT_FALSE(since_the_hang && writes.contains(request.kind))
        << request.kind << " " << request.name << " @" << request.thread_name;
  }
  EXPECT_FALSE(fs::exists(served_.path() / "teslim"));
  volume.reset();
  EXPECT_EQ(driver->close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, HungExportPlanning,
    ::testing::Values(
        PlanningCase{"PreviewOfAChangedClipOnACard", "export_preview", true, "getattr", "=/a.mp4"},
        PlanningCase{"CheckOfADestinationOnAShare", "export_preflight", false, "statfs", "*"},
        PlanningCase{"CheckOfADestinationOnAShareBeforeItsTests", "export_preflight", false,
                     "getattr", "=/"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak::komut
