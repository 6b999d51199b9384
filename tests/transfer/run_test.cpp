// The transfer frame: registration, the one-at-a-time queue with its job-table
// rows, the start or take-over of a job and its end.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "makine/job_table.h"
#include "support/temp_dir.h"
#include "transfer/registry.h"
#include "transfer/run.h"

namespace corvak::transfer {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using makine::JobKind;

// Drives the transfer queue, the job registry and the journals on disk through their public
// functions, with journals written under a temporary home. A turn from wait_transfer_turn adds a
// job-table row and sets the running flag; begin_transfer_job then makes a job or takes over one
// with the same command and arguments, and finish_transfer_job records how it ended. The registry
// and the job table are shared by the whole process, so both are emptied before each test, while
// the two flags and the home are new for each one.
class TransferFrame : public ::testing::Test {
 protected:
  // Jobs left by an earlier test (ApprovalMakesADifferentJob registers two and releases neither)
  // would count in jobs() and could be taken over by equal arguments. The journal folder must
  // match the one journal() builds.
  void SetUp() override {
    makine::reset_job_table();
    auto registry = transfer_registry().lock();
    ASSERT_TRUE(registry);
    (*registry)->jobs.clear();
    (*registry)->journal_folder = home_.path() / "aktarim-isleri";
  }
  fs::path journal(const std::string& id) const {
    return home_.path() / "aktarim-isleri" / (id + ".jsonl");
  }
  // The guard is a temporary, so the lock lasts only for this expression. Tests call it after
  // their own registry guard has gone out of scope.
  std::size_t jobs() { return (*transfer_registry().lock())->jobs.size(); }
  std::size_t rows() { return (*makine::machine_state().lock())->jobs.size(); }

  testing::TempHome home_;
  std::atomic<bool> running_{false}, stop_{false};
  const json args_ = {{"kokler", json::array({json::array({"/media/u/CARD", nullptr})})},
                      {"hedef", "/srv/copies"}};
};

TEST_F(TransferFrame, AFinishedJobLeavesNoJournalRowOrToken) {
  auto id = register_transfer_job("offload_apply", args_, "/srv/copies", {}, std::nullopt);
  ASSERT_TRUE(id);
  // Copied because release_transfer_job empties the optional, and the journal's path is still
  // needed after that.
  const std::string registered = *id;
  EXPECT_NE(testing::read_file(journal(*id)).find("\"sirada\":true"), std::string::npos);
  // The same command with equal arguments makes no second job.
  EXPECT_FALSE(register_transfer_job("offload_apply", args_, "/srv/copies", {}, std::nullopt));
  stop_ = true;
  {
    // The turn owns the token and the row: both are still there after finish_transfer_job and go
    // when this block ends.
    auto turn = wait_transfer_turn(running_, stop_, JobKind::DiskeAlma, "CARD → copies", 0);
    ASSERT_TRUE(turn) << turn.error();
    EXPECT_TRUE(running_);
    EXPECT_FALSE(stop_) << "a stop aimed at an earlier transfer was kept";
    TransferRun run = begin_transfer_job(nullptr, "offload_apply", args_, "/srv/copies");
    EXPECT_EQ(run.id(), *id) << "the registered job is taken over";
    finish_transfer_job(run, std::nullopt, 3);
    EXPECT_EQ(rows(), 1u);
  }
  EXPECT_FALSE(running_);
  EXPECT_EQ(rows(), 0u);
  release_transfer_job(id);
  EXPECT_FALSE(id);
  EXPECT_EQ(jobs(), 0u);
  EXPECT_FALSE(fs::exists(journal(registered)));
}

TEST_F(TransferFrame, AnInterruptedJobStaysHalfDoneAndIsTakenOverWithItsId) {
  std::string first;
  {
    auto turn = wait_transfer_turn(running_, stop_, JobKind::DiskeAlma, "x", 0);
    ASSERT_TRUE(turn);
    TransferRun run = begin_transfer_job(nullptr, "offload_apply", args_, "/srv/copies");
    first = run.id();
    // A source name in place of nullopt marks the job as broken off there: it stays registered and
    // waiting, with 30 files done, instead of ending.
    finish_transfer_job(run, std::string("CARD"), 30);
  }
  {
    // The job pointer leads into the registry, so it is used only while this guard lives; the
    // block ends before the next begin_transfer_job.
    auto registry = transfer_registry().lock();
    const TransferJob* job = (*registry)->find(first);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->hal, TransferState::Bekliyor);
    EXPECT_EQ(job->kopan, "CARD");
    EXPECT_EQ(job->biten, 30u);
  }
  EXPECT_NE(testing::read_file(journal(first)).find("\"kopan\":\"CARD\""), std::string::npos);
  {
    TransferRun again = begin_transfer_job(nullptr, "offload_apply", args_, "/srv/copies");
    EXPECT_EQ(again.id(), first);
    // Dropped unfinished: the job ends and its journal goes.
  }
  EXPECT_EQ(jobs(), 0u);
  EXPECT_FALSE(fs::exists(journal(first)));
}

TEST_F(TransferFrame, ApprovalMakesADifferentJob) {
  json args = args_;
  // An empty approval adds no key at all, so the arguments still equal those of a job registered
  // without one.
  source_approval_into_args({}, args);
  EXPECT_EQ(args, args_);
  source_approval_into_args({{"/media/u/CARD/a.mov"}, {}}, args);
  EXPECT_EQ(args["kaynak_onayi"],
            json::parse(R"({"atlanan_yollar":["/media/u/CARD/a.mov"],"tasima_onayi":[]})"));
  EXPECT_TRUE(register_transfer_job("offload_apply", args_, "/srv", {}, std::nullopt));
  EXPECT_TRUE(register_transfer_job("offload_apply", args, "/srv", {}, std::nullopt));
}

TEST_F(TransferFrame, ASecondTransferQueuesOnceAndStartsAfterTheFirst) {
  auto first = wait_transfer_turn(running_, stop_, JobKind::DiskeAlma, "first", 0);
  ASSERT_TRUE(first);
  std::atomic<int> queued_calls{0};
  std::optional<JobKind> seen;
  std::atomic<bool> started{false};
  auto second = std::async(std::launch::async, [&] {
    auto turn = wait_transfer_turn(running_, stop_, JobKind::IceAktarma, "second", 7,
                                   [&](std::optional<JobKind> now) {
                                     ++queued_calls;
                                     seen = now;
                                   });
    started = true;
    return turn;
  });
  // Long enough for the second call to reach the queue; the callback count of 1 checked later
  // shows it is told once per wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(started);
  {
    auto state = makine::machine_state().lock();
    ASSERT_EQ((*state)->jobs.size(), 2u);
    EXPECT_TRUE((*state)->jobs[1].queued);
    EXPECT_EQ((*state)->jobs[1].queue_count, 7u);
  }
  first->end();
  auto turn = second.get();
  ASSERT_TRUE(turn);
  EXPECT_EQ(queued_calls, 1);
  // A plain optional is enough for seen: the other thread writes it before returning, and
  // second.get() comes before this read.
  EXPECT_EQ(seen, JobKind::DiskeAlma);
  EXPECT_TRUE(running_);
  turn->end();
  EXPECT_FALSE(running_);
}

TEST_F(TransferFrame, AGivenUpWaitLeavesNothingBehind) {
  auto first = wait_transfer_turn(running_, stop_, JobKind::DiskeAlma, "first", 0);
  ASSERT_TRUE(first);
  auto id = register_transfer_job("offload_apply", args_, "/srv/copies", {}, std::nullopt);
  ASSERT_TRUE(id);
  const std::string registered = *id;
  auto second = std::async(std::launch::async, [&] {
    return wait_transfer_turn(running_, stop_, JobKind::DiskeAlma, "second", 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Row 2 is the second transfer: the first took row 1 of the reset table, and registering a job
  // adds no row.
  ASSERT_TRUE(makine::request_job_cancel(2));
  auto turn = second.get();
  ASSERT_FALSE(turn);
  EXPECT_NE(turn.error().find("error.backend.queue_cancelled"), std::string::npos);
  release_transfer_job(id);
  EXPECT_EQ(jobs(), 0u);
  EXPECT_FALSE(fs::exists(journal(registered)));
  EXPECT_EQ(rows(), 1u);
  EXPECT_TRUE(running_) << "the first transfer still holds the token";
}

TEST_F(TransferFrame, ACatalogueWriteHoldsTheQueueBack) {
  begin_catalogue_write();
  auto waiting = std::async(std::launch::async, [&] {
    // The turn is reduced to a bool inside the task, so it is given back there and never reaches
    // the test's thread.
    return wait_transfer_turn(running_, stop_, JobKind::MhlDogrulama, "mhl", 0).has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(running_);
  finish_catalogue_write();
  EXPECT_TRUE(waiting.get());
}

}  // namespace
}  // namespace corvak::transfer
