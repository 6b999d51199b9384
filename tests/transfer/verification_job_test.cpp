/*
 * Takes a file already copied to its temporary name through the verification job and checks what
 * comes out: the final file, the path sent on, the stage reports and the progress events. The
 * fixture installs an environment whose callbacks record into one shared store, and each job is
 * built around a real temporary copy, so the source must be written before the job is made. A last
 * test checks the progress payload by itself, as exact text.
 */
#include "transfer/verification_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <vector>

#include "support/temp_dir.h"
#include "transfer/environment.h"

namespace corvak::transfer {
namespace {
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The lock lets the callbacks record from a thread other than the test's.
struct Seen {
  std::mutex m;
  std::vector<std::string> stages;
  std::vector<nlohmann::json> events;
};

class VerificationJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Environment env;
    env.report_stage = [this](const std::string& name, std::string_view word, std::uint64_t done,
                              std::uint64_t total) {
      std::lock_guard l(seen_.m);
      seen_.stages.push_back(name + ":" + std::string(word) + ":" + std::to_string(done) + "/" +
                             std::to_string(total));
    };
    env.emit_event = [this](std::string_view name, const nlohmann::json& p) {
      std::lock_guard l(seen_.m);
      if (name == "iceaktar-ilerleme") seen_.events.push_back(p);
    };
    set_environment(std::move(env));
  }
  // The callbacks hold the fixture's address, so the environment is replaced before the fixture
  // goes away; the verify hook is cleared so that it cannot act on the next test's copy.
  void TearDown() override {
    verified_copy_detail::set_before_verify_hook({});
    set_environment({});
  }

  // Expects src.mov to hold five bytes, to match the size set below. The flag says whether a
  // following copy is already running.
  VerificationJob job_for(const fs::path& final, bool copy_in_progress) {
    auto pending = copy_file_to_temp(
        dir_ / "src.mov", final, [](std::uint64_t) {}, [] { return false; });
    EXPECT_TRUE(pending) << pending.error();
    VerificationJob job{
        .size = 5,
        .copy = std::move(*pending),
        .root = std::make_shared<TransferRootContext>(TransferRootContext{"/kart", 3, 0, 1, 15}),
        .counters = std::make_shared<TransferRunCounters>(),
        .display_name = "src.mov",
        .final_text = final.string(),
        .copy_in_progress = std::make_shared<std::atomic<bool>>(copy_in_progress),
        .cancel = std::make_shared<std::atomic<bool>>(false),
        .send_final_path = [this](std::string p) { sent_.push_back(std::move(p)); },
        .is_video = true};
    job.counters->done = 1;
    job.counters->source_bytes_before = 5;
    return job;
  }

  TempDir dir_;
  Seen seen_;
  std::vector<std::string> sent_;
};

TEST_F(VerificationJobTest, CommitsReportsStagesAndSendsTheVideoOn) {
  write_file(dir_ / "src.mov", "12345");
  const auto result = run_verification_job(job_for(dir_ / "out.mov", false));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(dir_ / "out.mov"), "12345");
  EXPECT_EQ(sent_, std::vector<std::string>{(dir_ / "out.mov").string()});
  ASSERT_FALSE(seen_.stages.empty());
  EXPECT_TRUE(
      std::ranges::any_of(seen_.stages, [](auto& s) { return s.starts_with("src.mov:disk:"); }));
  EXPECT_TRUE(std::ranges::any_of(seen_.stages,
                                  [](auto& s) { return s.starts_with("src.mov:dogrulama:"); }));
  ASSERT_FALSE(seen_.events.empty());
  const auto& last = seen_.events.back();
  EXPECT_EQ(last["asama"], "dogrulama");
  // The 5 source bytes counted before this file plus its own 5 make 10.
  EXPECT_EQ(last["kaynak_bayt_biten"], 10);
  EXPECT_EQ(last["done"], 1);
  EXPECT_EQ(last["total"], 3);
}

TEST_F(VerificationJobTest, TheNextCopyOwnsTheDisplayAndACorruptCopyIsNeverNamed) {
  write_file(dir_ / "src.mov", "12345");
  // Overwrites the copy's first byte, '1', with 'X' after the copy and before the check, so the
  // length still matches and the content does not.
  verified_copy_detail::set_before_verify_hook([](const fs::path&, const fs::path& temp) {
    std::fstream f(temp, std::ios::in | std::ios::out | std::ios::binary);
    f.put('X');
  });
  const auto result = run_verification_job(job_for(dir_ / "out.mov", true));
  EXPECT_FALSE(result);
  EXPECT_FALSE(fs::exists(dir_ / "out.mov"));
  EXPECT_TRUE(sent_.empty());
  // The comparison reports its own stage; the commit's stages stay silent.
  EXPECT_FALSE(std::ranges::any_of(seen_.stages, [](auto& s) {
    return s.starts_with("src.mov:disk:") || s.starts_with("src.mov:dogrulama:");
  }));
}

TEST(TransferProgressPayload, KeysInOrderAndCurrentFileCapped) {
  const TransferRootContext root{"/kart", 4, 1, 2, 100};
  EXPECT_EQ(
      transfer_progress_payload(root, 2, 1, 30, std::nullopt).dump(),
      R"({"kaynak":"/kart","done":2,"total":4,"sira":1,"adet":2,"atlandi":false,"basarisiz":1,)"
      R"("kaynak_bayt_biten":30,"kaynak_bayt_toplam":100})");
  // The 70 bytes done are capped at the file's 50, so the source sum is 30 + 50 = 80; an uncapped
  // 70 would give 100.
  EXPECT_EQ(
      transfer_progress_payload(root, 2, 0, 30, CurrentFile{"a.mov", "kopya", 70, 50, 60}).dump(),
      R"({"kaynak":"/kart","done":2,"total":4,"sira":1,"adet":2,"atlandi":false,"basarisiz":0,)"
      R"("bayt_biten":50,"bayt_toplam":50,"dosya":"a.mov","asama":"kopya",)"
      R"("kaynak_bayt_biten":80,"kaynak_bayt_toplam":100})");
}

}  // namespace
}  // namespace corvak::transfer
