// The resume pass on a real card image: the same card put back resumes its
// job; another card mounted under the same name does not.
#include "transfer/resume.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/app.h"
#include "makine/pause_bits.h"
#include "support/mounts.h"
#include "support/temp_dir.h"
#include "transfer/registry.h"

namespace corvak::transfer {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kCardUuid = "0a0b0c0d-1111-2222-3333-444455556666";
constexpr const char* kOtherUuid = "0a0b0c0d-9999-8888-7777-666655554444";

// An empty registry journalling into a fresh home, restarts counted (every
// command succeeds at once) and the half-done lists the passes emit.
struct ResumeRig {
  testing::TempHome home;
  int restarts = 0;
  RestartRunners runners;
  std::vector<json> lists;
  app::App app{[this](const std::string& name, const json& payload) {
    if (name == "yarim-aktarim") lists.push_back(payload);
  }};
  ResumeMemory memory;

  ResumeRig() {
    makine::reset_pause_bits();
    auto registry = transfer_registry().lock();
    (*registry)->jobs.clear();
    (*registry)->journal_folder = home.path() / "aktarim-isleri";
    runners.offload_apply = [this](const app::App*, RestartRunners::Roots, std::string,
                                   std::optional<KaynakOnayi>) -> RestartRunners::Result {
      ++restarts;
      return json::object();
    };
    runners.export_apply = [this](const app::App*, const json&) -> RestartRunners::Result {
      ++restarts;
      return json::object();
    };
  }
  void add(TransferJob job) { (*transfer_registry().lock())->jobs.push_back(std::move(job)); }
  void pass() { resume_half_done_transfers(&app, memory, runners); }
};

TEST(ResumeOnRealVolumes, OnlyTheSameCardLetsItsJobResume) {
  ResumeRig rig;
  const fs::path point =
      fs::path("/media") / ("corvak-devam-" + std::to_string(::getpid())) / "CARD";
  {
    TransferJob job = new_transfer_job("1-1-1", "offload_apply",
                                       {{"kokler", json::array()}, {"hedef", "/srv/kopyalar"}},
                                       "/srv/kopyalar", 1);
    job.hal = TransferState::Bekliyor;
    job.kopan = "CARD";
    job.volumes = {Birim{point.string(), kCardUuid, "CARD", false}};
    rig.add(std::move(job));
  }

  {
    testing::ImageMount other("ext4", std::string("-q -U ") + kOtherUuid, point);
    if (!other.mounted()) GTEST_SKIP() << other.why_not();
    rig.pass();
    EXPECT_EQ(rig.restarts, 0);
    ASSERT_FALSE(rig.lists.empty());
    EXPECT_EQ(rig.lists.back()[0]["farkli"], json::array({"CARD"}));
    EXPECT_EQ(rig.lists.back()[0]["eksik"], json::array());
  }
  testing::ImageMount card("ext4", std::string("-q -U ") + kCardUuid, point);
  ASSERT_TRUE(card.mounted()) << card.why_not();
  rig.pass();
  EXPECT_EQ(rig.restarts, 1);
}

// Clips on one of the computer's own disks that has no file-system identity
// (a tmpfs /tmp, and so on): the export waits for its pulled target card and
// goes on when that card is back, the unidentified source blocking nothing.
TEST(ResumeOnRealVolumes, AnUnidentifiedSourceOnTheComputersOwnDiskDoesNotBlock) {
  ResumeRig rig;
  testing::TmpfsMount clips("1M");
  if (!clips.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  const fs::path point =
      fs::path("/media") / ("corvak-devam-" + std::to_string(::getpid())) / "HEDEF";
  TransferJob job = new_transfer_job("1-1-2", "export_apply", json::object(), point.string(), 1);
  job.hal = TransferState::Bekliyor;
  job.kopan = "HEDEF";
  job.volumes = {Birim{point.string(), kCardUuid, "HEDEF", true},
                 Birim{clips.path().string(), std::nullopt, "vol", false}};
  rig.add(std::move(job));
  rig.pass();
  EXPECT_EQ(rig.restarts, 0);  // the target is still out
  testing::ImageMount card("ext4", std::string("-q -U ") + kCardUuid, point);
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  rig.pass();
  EXPECT_EQ(rig.restarts, 1);
  ASSERT_FALSE(rig.lists.empty());
  EXPECT_EQ(rig.lists.back()[0]["engel"], nullptr) << rig.lists.back().dump();
}

}  // namespace
}  // namespace corvak::transfer
