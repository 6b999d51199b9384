// A project hand-off into a delivery folder on a share that hangs
// (corvak-test-hangfs), through corvak-driver with a 3 s stall limit: at each
// of its looks (the folder, a clip's copy, the copy's timecode and sound,
// the project file, the folder's hash history) it answers that the share
// does not answer within the stall limit and a little more, the synchronous
// commands answer meanwhile, and once the share answers again the project is
// written. The report of what each format keeps names the share at a copy's
// look too.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "komut/katalog/imported_clips.h"
#include "runtime/error_text.h"
#include "support/driver_session.h"
#include "support/hang_fs.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::HangFs;
using testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStallLimit = 3s;

struct HangSite {
  const char* name;
  const char* kind;  // the request held, as the server logs it
  const char* path;  // its name on the share (hang_on's form)
  // What the catalogue records of the clips, so that the copy is read for
  // the fact the catalogue lacks.
  const char* recorded = "UPDATE files SET timecode = '01:00:00:00', audio_channels = 0";
};

void PrintTo(const HangSite& site, std::ostream* out) { *out << site.name; }

// Two imported clips exported as copies into a delivery folder on the
// share, which keeps a hash history; the driver up on the same catalogue.
class HungLinkShare : public katalog::testing::ImportedClipsTest {
 protected:
  void SetUp() override { start(HangSite{}.recorded); }

  void start(const char* recorded) {
    ids_ = import_clips(2);
    ASSERT_EQ(ids_.size(), 2u);
    exec(recorded);
    fs::create_directories(served_.path() / "teslim" / "ascmhl");
    share_ = std::make_unique<HangFs>(served_.path(), mounts_.path() / "share");
    if (!share_->mounted()) GTEST_SKIP() << share_->why_not();
    exec("INSERT INTO exports (id, dest_root, mode, ran_at, count) VALUES (1, '" +
         folder().string() + "', 'copy', 1, 2)");
    for (const std::string& row : rows("SELECT id || ' ' || path FROM files ORDER BY path")) {
      const auto blank = row.find(' ');
      const fs::path source = row.substr(blank + 1);
      fs::copy_file(source, served_.path() / "teslim" / source.filename());
      exec(
          "INSERT INTO export_items (export_id, file_id, old_path, new_path, klasorler) VALUES "
          "(1, " +
          row.substr(0, blank) + ", '" + source.string() + "', '" +
          (folder() / source.filename()).string() + "', '')");
    }
    driver_ = std::make_unique<DriverSession>(
        home_.path(), "CORVAK_TEST_READER_STALL_MS=" + std::to_string(kStallLimit.count() * 1000));
    ASSERT_TRUE(driver_->started());
    ASSERT_TRUE(driver_->call(1, "get_tema").contains("ok")) << driver_->log();
  }

  void TearDown() override {
    if (share_) share_->release();
    if (driver_) EXPECT_EQ(driver_->close(), 0);
  }

  fs::path folder() const { return *share_ / "teslim"; }

  json request(int id) const {
    return {{"id", id},
            {"cmd", "link_hazirla"},
            {"args",
             {{"ids", ids_},
              {"hedef", folder().string()},
              {"proje", "Gezi"},
              {"bicim", "fcpxml"},
              {"sozluk", {{"secmeler", "Selects"}, {"tumu", "All"}}}}}};
  }

  std::vector<std::int64_t> ids_;
  TempDir served_, mounts_;
  std::unique_ptr<HangFs> share_;  // released and unmounted before the folders go
  std::unique_ptr<DriverSession> driver_;
};

// The report of what each format keeps looks at the same copies.
TEST_F(HungLinkShare, TheDataKindReportNamesTheShareThatHangsAtACopysLook) {
  ASSERT_TRUE(share_->hang_on("getattr", "=/teslim/clip001.mp4"));
  driver_->send({{"id", 2}, {"cmd", "link_kayip"}, {"args", {{"ids", ids_}}}});
  ASSERT_TRUE(share_->wait_held(15s)) << "the copy was never looked at" << driver_->log();
  const auto hung = Clock::now();
  EXPECT_TRUE(driver_->call(3, "get_tema").contains("ok"));
  EXPECT_LE(Clock::now() - hung, 1s) << "a synchronous command waited";
  const json answer = driver_->answer(2, kStallLimit + 10s);
  EXPECT_LE(Clock::now() - hung, kStallLimit + 3s) << answer.dump();
  EXPECT_EQ(answer.value("err", ""),
            error_key_message("makine.yanit_vermiyor", {{"kart", "share"}}))
      << answer.dump() << driver_->log();
  ASSERT_TRUE(share_->release());
  json done;
  for (int id = 4; id < 300; ++id) {
    done = driver_->call(id, "link_kayip", {{"ids", ids_}});
    if (done.contains("ok") || Clock::now() - hung > 30s) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(done.contains("ok")) << done.dump() << driver_->log();
}

class HungLinkProject : public HungLinkShare, public ::testing::WithParamInterface<HangSite> {
 protected:
  void SetUp() override { start(GetParam().recorded); }
};

TEST_P(HungLinkProject, TheShareIsNamedInTimeAndTheProjectIsWrittenOnceItAnswers) {
  const HangSite& site = GetParam();
  ASSERT_TRUE(share_->hang_on(site.kind, site.path));
  driver_->send(request(2));
  ASSERT_TRUE(share_->wait_held(15s))
      << site.kind << " " << site.path << " never came" << driver_->log();
  const auto hung = Clock::now();
  EXPECT_TRUE(driver_->call(3, "get_tema").contains("ok"));
  EXPECT_LE(Clock::now() - hung, 1s) << "a synchronous command waited";
  const json answer = driver_->answer(2, kStallLimit + 10s);
  EXPECT_LE(Clock::now() - hung, kStallLimit + 3s) << answer.dump();
  EXPECT_EQ(answer.value("err", ""),
            error_key_message("makine.yanit_vermiyor", {{"kart", "share"}}))
      << answer.dump() << driver_->log();

  // Asked again while the call left on it still waits, the share is named
  // at once.
  const auto asked = Clock::now();
  const json again = driver_->call(4, "link_hazirla", request(4)["args"]);
  EXPECT_LE(Clock::now() - asked, 1s) << again.dump();
  EXPECT_EQ(again.value("err", ""), error_key_message("makine.yanit_vermiyor", {{"kart", "share"}}))
      << again.dump();

  // Once the share answers (and the call left on it came back), the project
  // is written into the folder and added to its history.
  ASSERT_TRUE(share_->release());
  json done;
  for (int id = 5; id < 300; ++id) {
    done = driver_->call(id, "link_hazirla", request(id)["args"]);
    if (done.contains("ok") || Clock::now() - hung > 30s) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(done.contains("ok")) << done.dump() << driver_->log();
  EXPECT_EQ(done["ok"]["klip"], 2) << done.dump();
  EXPECT_TRUE(fs::exists(done["ok"]["yol"].get<std::string>())) << done.dump();
  EXPECT_FALSE(fs::is_empty(served_.path() / "teslim" / "ascmhl"));
}

INSTANTIATE_TEST_SUITE_P(
    Looks, HungLinkProject,
    ::testing::Values(HangSite{"Folder", "getattr", "=/teslim"},
                      HangSite{"Copy", "getattr", "=/teslim/clip000.mp4"},
                      HangSite{"CopysTimecode", "read", "=/teslim/clip000.mp4",
                               "UPDATE files SET timecode = NULL, audio_channels = 0"},
                      HangSite{"CopysSound", "read", "=/teslim/clip000.mp4",
                               "UPDATE files SET audio_channels = NULL, audio_db = NULL"},
                      HangSite{"ProjectFile", "create", ".fcpxml"},
                      HangSite{"ProjectWrite", "write", ".fcpxml"},
                      HangSite{"HistorySearch", "getattr", "=/teslim/ascmhl"},
                      HangSite{"HistoryManifest", "create", "/teslim/ascmhl/"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak
