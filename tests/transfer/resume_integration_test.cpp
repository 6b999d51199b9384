// The resume pass on a real card image: the same card put back resumes its
// job; another card mounted under the same name does not.
#include "transfer/resume.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/app.h"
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

TEST(ResumeOnRealVolumes, OnlyTheSameCardLetsItsJobResume) {
  testing::TempHome home;
  makine::reset_pause_bits();
  {
    auto registry = transfer_registry().lock();
    (*registry)->jobs.clear();
    (*registry)->journal_folder = home.path() / "aktarim-isleri";
  }
  const fs::path point =
      fs::path("/media") / ("corvak-devam-" + std::to_string(::getpid())) / "CARD";
  int restarts = 0;
  RestartRunners runners;
  runners.offload_apply = [&](const lib::App*, RestartRunners::Roots, std::string,
                              std::optional<KaynakOnayi>) -> RestartRunners::Result {
    ++restarts;
    return json::object();
  };
  std::vector<json> lists;
  lib::App app([&](const std::string& name, const json& payload) {
    if (name == "yarim-aktarim") lists.push_back(payload);
  });
  ResumeMemory memory;
  {
    auto registry = transfer_registry().lock();
    TransferJob job = new_transfer_job("1-1-1", "offload_apply",
                                       {{"kokler", json::array()}, {"hedef", "/srv/kopyalar"}},
                                       "/srv/kopyalar", 1);
    job.hal = TransferState::Bekliyor;
    job.kopan = "CARD";
    job.volumes = {Birim{point.string(), kCardUuid, "CARD", false}};
    (*registry)->jobs.push_back(std::move(job));
  }

  {
    testing::ImageMount other("ext4", std::string("-q -U ") + kOtherUuid, point);
    if (!other.mounted()) GTEST_SKIP() << other.why_not();
    resume_half_done_transfers(&app, memory, runners);
    EXPECT_EQ(restarts, 0);
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists.back()[0]["farkli"], json::array({"CARD"}));
    EXPECT_EQ(lists.back()[0]["eksik"], json::array());
  }
  testing::ImageMount card("ext4", std::string("-q -U ") + kCardUuid, point);
  ASSERT_TRUE(card.mounted()) << card.why_not();
  resume_half_done_transfers(&app, memory, runners);
  EXPECT_EQ(restarts, 1);
}

// Clips on one of the computer's own disks that has no file-system identity
// (a tmpfs /tmp, and so on): the export waits for its pulled target card and
// goes on when that card is back, the unidentified source blocking nothing.
TEST(ResumeOnRealVolumes, AnUnidentifiedSourceOnTheComputersOwnDiskDoesNotBlock) {
  testing::TempHome home;
  makine::reset_pause_bits();
  testing::TmpfsMount clips("1M");
  if (!clips.mounted()) GTEST_SKIP() << "mounting tmpfs needs root";
  const fs::path point =
      fs::path("/media") / ("corvak-devam-" + std::to_string(::getpid())) / "HEDEF";
  {
    auto registry = transfer_registry().lock();
    (*registry)->jobs.clear();
    (*registry)->journal_folder = home.path() / "aktarim-isleri";
    TransferJob job = new_transfer_job("1-1-2", "export_apply", json::object(), point.string(), 1);
    job.hal = TransferState::Bekliyor;
    job.kopan = "HEDEF";
    job.volumes = {Birim{point.string(), kCardUuid, "HEDEF", true},
                   Birim{clips.path().string(), std::nullopt, "vol", false}};
    (*registry)->jobs.push_back(std::move(job));
  }
  int restarts = 0;
  RestartRunners runners;
  runners.export_apply = [&](const lib::App*, const json&) -> RestartRunners::Result {
    ++restarts;
    return json::object();
  };
  std::vector<json> lists;
  lib::App app([&](const std::string& name, const json& payload) {
    if (name == "yarim-aktarim") lists.push_back(payload);
  });
  ResumeMemory memory;
  resume_half_done_transfers(&app, memory, runners);
  EXPECT_EQ(restarts, 0);  // the target is still out
  testing::ImageMount card("ext4", std::string("-q -U ") + kCardUuid, point);
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  resume_half_done_transfers(&app, memory, runners);
  EXPECT_EQ(restarts, 1);
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists.back()[0]["engel"], nullptr) << lists.back().dump();
}

}  // namespace
}  // namespace corvak::transfer
