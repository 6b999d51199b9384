/*
 * Checks the worker side of a pass: how many workers start, the JSON line sent for a job, the
 * replies accepted, and what happens when a worker breaks, falls silent or is told to stop. The
 * process tests run a fake program whose behaviour is picked through an environment variable and
 * which leaves its job lines, process ids and number of starts in a notes folder. run() collects
 * the replies, while jobs_read() and the notes show what really reached a process, so the two can
 * be compared. Most of these tests end by checking that no child process is left.
 */
#include "atlas/worker.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/catalogue_state.h"
#include "support/fuse_view.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace corvak::atlas {
namespace {

namespace fs = std::filesystem;
using corvak::testing::read_file;
using corvak::testing::ScopedEnv;

std::string fake_atlas() { return CORVAK_BINARY_DIR + "/tests/fake_atlas/corvak-atlas"; }

// The optional paths stay unset, so kapak, model and alt are sent as null.
AtlasJob job(std::int64_t id) {
  AtlasJob j;
  j.src = "/clips/c" + std::to_string(id) + ".mp4";
  j.out = "/data/atlas/" + std::to_string(id) + ".jpg";
  j.id = id;
  return j;
}

TEST(AtlasWorkerCount, FollowsTheProcessorsWithinTwoToEightAndNeverPassesTheJobs) {
  struct Row {
    std::size_t jobs;
    unsigned processors;
    std::size_t workers;
  };
  // The processor count is held between 2 and 8 and then capped by the number of jobs. A count of
  // 0, which the standard library reports when it does not know, stands for 4: 20 jobs give 4
  // workers and 3 jobs give 3. No jobs need no worker.
  for (const Row& r : {Row{1, 10, 1}, Row{20, 10, 8}, Row{20, 1, 2}, Row{20, 0, 4}, Row{3, 0, 3},
                       Row{20, 5, 5}, Row{0, 4, 0}})
    EXPECT_EQ(atlas_worker_count(r.jobs, r.processors), r.workers)
        << r.jobs << " jobs, " << r.processors << " processors";
}

TEST(AtlasRequestLine, HasTheSixMembersInByteOrderWithNullsAndEscapes) {
  AtlasJob j;
  j.src = "/kart/\"Düğün\" 1.mp4";
  j.out = "/d/atlas/k.jpg";
  j.kapak = "/d/thumbs/k.jpg";
  j.model = "/d/atlas/model/k";
  j.id = 7;
  // All six members are present, unset ones as null, and sorted by name. Quotes are escaped but
  // UTF-8 letters go out as they are. The newline ends the request, so it belongs to the line.
  EXPECT_EQ(atlas_request_line(j),
            "{\"alt\":null,\"id\":7,\"kapak\":\"/d/thumbs/k.jpg\",\"model\":\"/d/atlas/model/k\","
            "\"out\":\"/d/atlas/k.jpg\",\"src\":\"/kart/\\\"Düğün\\\" 1.mp4\"}\n");
  AtlasJob bare = job(-3);
  bare.alt = "/alt.mov";
  EXPECT_EQ(atlas_request_line(bare),
            "{\"alt\":\"/alt.mov\",\"id\":-3,\"kapak\":null,\"model\":null,\"out\":\"/data/atlas/"
            "-3.jpg\",\"src\":\"/clips/c-3.mp4\"}\n");
}

TEST(AtlasReply, ReadsObjectsAndElevenValueArraysAndRefusesOtherShapes) {
  // Space around the object and a CRLF end are accepted, and the unknown member "yeni" is ignored.
  // A cell is either an object, from which gercek is taken and not istenen, or an array with one
  // number.
  const auto full = read_sonuc(
      " {\"id\":4,\"ok\":true,\"ms\":12,\"hata\":null,\"sure\":10.5,\"hucreler\":[{\"istenen\":0,"
      "\"gercek\":0.4},[9.1]],\"hucreW\":160,\"hucreH\":90,\"sutun\":4,\"kapak\":true,\"kapakSn\":"
      "5.25,\"yeni\":1}\r\n");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->id, 4);
  EXPECT_TRUE(full->ok);
  EXPECT_EQ(full->ms, 12);
  EXPECT_EQ(full->hata, std::nullopt);
  EXPECT_EQ(full->sure, 10.5);
  EXPECT_EQ(full->hucreler, (std::vector<double>{0.4, 9.1}));
  EXPECT_EQ(full->hucre_w, 160);
  EXPECT_EQ(full->hucre_h, 90);
  EXPECT_EQ(full->sutun, 4);
  EXPECT_EQ(full->kapak, true);
  EXPECT_EQ(full->kapak_sn, 5.25);

  // The array form goes by position alone, in the order of the object above: id, ok, ms, hata,
  // sure, the cells, three geometry values, kapak and its time. It must have all eleven values;
  // one with ten is refused below.
  const auto array =
      read_sonuc("[9,false,3,\"atlas_yazilamadi\",null,null,null,null,null,false,null]\n");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->id, 9);
  EXPECT_FALSE(array->ok);
  EXPECT_EQ(array->hata, "atlas_yazilamadi");
  EXPECT_EQ(array->hucreler, std::nullopt);
  EXPECT_EQ(array->kapak, false);

  const auto minimal = read_sonuc("{\"id\":1,\"ok\":false,\"ms\":0}");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->sure, std::nullopt);

  // Types are strict: 1 is no boolean, 1.5 no count of milliseconds, and "10" no length. A cell
  // without gercek or with two numbers refuses the whole reply, as does text after the object.
  // Plain diagnostic text is refused too, which is how a worker that prints such a line is
  // noticed.
  for (const char* bad :
       {"kodek hazırlanıyor\n", "", "{\"ok\":true,\"ms\":1}", "{\"id\":\"7\",\"ok\":true,\"ms\":1}",
        "{\"id\":7,\"ok\":1,\"ms\":1}", "{\"id\":7,\"ok\":true,\"ms\":1.5}",
        "{\"id\":7,\"ok\":true,\"ms\":1,\"sure\":\"10\"}",
        "{\"id\":7,\"ok\":true,\"ms\":1,\"hucreler\":[{\"istenen\":1}]}",
        "{\"id\":7,\"ok\":true,\"ms\":1,\"hucreler\":[[1,2]]}",
        "{\"id\":7,\"ok\":true,\"ms\":1,\"sutun\":4.5}",
        "[9,false,3,null,null,null,null,null,null,false]", "42",
        "{\"id\":7,\"ok\":true,\"ms\":1} x"})
    EXPECT_FALSE(read_sonuc(bad)) << bad;
}

// The worker runs against the fake program; what it read and who it was is
// left in a folder.
class AtlasWorkers : public corvak::testing::CatalogueStateTest {
 protected:
  corvak::testing::TempDir notes;
  // Must come after notes, whose path it uses. Members are destroyed in reverse order, so the
  // variable is restored before the folder goes.
  std::optional<ScopedEnv> dir_env{std::in_place, "FAKE_ATLAS_DIR", notes.path().string()};
  std::optional<ScopedEnv> scenario_env;

  // Call it before run(). emplace destroys the previous ScopedEnv first, so a loop over scenarios
  // swaps the value and does not stack up settings.
  void scenario(const std::string& name) { scenario_env.emplace("FAKE_ATLAS_SCENARIO", name); }

  std::vector<Sonuc> run(const std::vector<AtlasJob>& jobs, std::size_t workers,
                         std::chrono::milliseconds deadline = kAtlasReplyDeadline,
                         std::function<void(const Sonuc&)> also = {}) {
    std::vector<Sonuc> replies;
    // The replies are kept in the order they arrive. The callback appends without a lock, so
    // run_atlas_jobs has to call it one at a time even with several workers.
    const bool ran = run_atlas_jobs(jobs, workers, *state_,
                                    [&](const Sonuc& s) {
                                      replies.push_back(s);
                                      if (also) also(s);
                                    },
                                    {.program = fake_atlas(), .deadline = deadline});
    EXPECT_TRUE(ran);
    return replies;
  }

  // "pid line" per job line the fake read.
  std::vector<std::pair<std::string, std::string>> jobs_read() {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(read_file(notes / "jobs"));
    for (std::string line; std::getline(in, line);) {
      // Splits at the first space only, because the job line itself may contain more.
      const auto space = line.find(' ');
      out.emplace_back(line.substr(0, space), line.substr(space + 1));
    }
    return out;
  }

  void expect_no_child_left() {
    std::istringstream in(read_file(notes / "pids"));
    for (pid_t pid; in >> pid;) {
      errno = 0;
      // Signal 0 delivers nothing and just asks whether the process exists. A child that has
      // exited but was not waited for still exists, so ESRCH shows that it was reaped as well.
      EXPECT_EQ(::kill(pid, 0), -1) << "pid " << pid << " still there";
      EXPECT_EQ(errno, ESRCH) << pid;
    }
  }
};

// Clips on a share that stops answering: the deadline is waited out once,
// the share's clips get no record (they stay candidates of a later pass)
// and the clips elsewhere are still answered.
TEST_F(AtlasWorkers, ClipsOnAShareThatStopsAnsweringWaitForALaterPass) {
  fs::create_directories(root() / "share");
  fs::create_directories(root() / "local");
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
    corvak::testing::write_file(root() / "share" / name, "frames");
  corvak::testing::write_file(root() / "local" / "d.mp4", "frames");
  corvak::testing::FuseView share(root() / "share", root() / "NAS");
  // Without a working FUSE mount the share cannot be made to hang, so the test is skipped and not
  // failed.
  if (!share.mounted()) GTEST_SKIP() << share.why_not();
  std::vector<AtlasJob> jobs;
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
    jobs.push_back(job(static_cast<std::int64_t>(jobs.size() + 1)));
    jobs.back().src = (share / name).string();
  }
  jobs.push_back(job(4));
  jobs.back().src = (root() / "local" / "d.mp4").string();
  scenario("reads");
  // The share stops after the files are in place and before the run, so the hang is met by the
  // worker and not by the setup. A single worker has to get past the three share clips to reach
  // the local one.
  ASSERT_TRUE(share.stop());
  const auto began = std::chrono::steady_clock::now();
  const auto replies = run(jobs, 1, std::chrono::seconds(2));
  const auto took = std::chrono::steady_clock::now() - began;
  // Resumed before the first ASSERT, which would leave the test early and keep the share stopped.
  share.resume();
  EXPECT_LT(took, std::chrono::seconds(15));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].id, 4);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_NE(log_text().find("NAS yanıt vermiyor, klipleri sonraki geçişe kaldı"), std::string::npos)
      << log_text();
}

TEST_F(AtlasWorkers, ABrokenWorkerIsRestartedAndItsJobSentOnceMore) {
  for (const char* broken : {"diagnostic_once", "exit_once", "utf8_once"}) {
    SCOPED_TRACE(broken);
    // The fake adds to these notes, so they are removed for each scenario; otherwise the counts
    // below would include earlier rounds.
    std::filesystem::remove(notes / "jobs");
    std::filesystem::remove(notes / "starts");
    scenario(broken);
    const auto replies = run({job(1), job(2)}, 1);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].id, 1);
    EXPECT_TRUE(replies[0].ok);
    EXPECT_EQ(replies[1].id, 2);
    const auto read = jobs_read();
    ASSERT_EQ(read.size(), 3u);
    // The notes are read line by line without the newline, which is added back for the comparison.
    // The expected course is job 1 on the first process, job 1 again on a second, then job 2 on
    // that same second process.
    EXPECT_EQ(read[0].second + "\n", atlas_request_line(job(1)));
    EXPECT_EQ(read[1].second, read[0].second) << "the same job once more";
    EXPECT_NE(read[1].first, read[0].first) << "on a new process";
    EXPECT_EQ(read[2].first, read[1].first);
    EXPECT_EQ(read_file(notes / "starts"), "2");
  }
  const std::string log = log_text();
  std::size_t lines = 0;
  // One restart line per scenario is expected, three in all. A second restart inside a scenario
  // would show up here.
  for (auto at = log.find("atlas işçisi yanıt vermedi, yeniden başlatılıyor");
       at != std::string::npos;
       at = log.find("atlas işçisi yanıt vermedi, yeniden başlatılıyor", at + 1))
    ++lines;
  EXPECT_EQ(lines, 3u);
  expect_no_child_left();
}

TEST_F(AtlasWorkers, ABrokenWorkerGetsOneMoreTryOnly) {
  scenario("exit");
  // The first process reads job 1 and exits, and the second does the same on the retry. Job 2 then
  // meets a dead worker, and its retry goes to a third process. That makes three lines read and
  // three starts for four tries.
  const auto replies = run({job(1), job(2)}, 1);
  EXPECT_TRUE(replies.empty()) << "two tries per job, no record";
  // The second job finds the worker gone, so only its retry reaches a process.
  const auto read = jobs_read();
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[2].second + "\n", atlas_request_line(job(2)));
  EXPECT_EQ(read_file(notes / "starts"), "3");
  expect_no_child_left();
}

TEST_F(AtlasWorkers, ASilentWorkerIsKilledAndTheNextJobGoesToItsReplacement) {
  scenario("silent_once");
  // Long enough for a start and a reply on a loaded machine, short for a test.
  const auto replies = run({job(1), job(2)}, 1, std::chrono::seconds(5));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].id, 1);
  // Unlike a broken worker, a silent one costs its job the second try: the job is recorded as
  // failed, and sending it again could use up another whole deadline.
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(replies[0].hata, "yanit_vermedi");
  // The record and the log line name 120 s although this run waits just 5 s, so the value is fixed
  // and not measured.
  EXPECT_EQ(replies[0].ms, 120000);
  EXPECT_EQ(replies[0].sure, std::nullopt);
  EXPECT_EQ(replies[0].kapak, std::nullopt);
  EXPECT_EQ(replies[1].id, 2);
  EXPECT_TRUE(replies[1].ok);
  const auto read = jobs_read();
  ASSERT_EQ(read.size(), 2u) << "the silent job is not sent again";
  EXPECT_NE(read[1].first, read[0].first);
  EXPECT_NE(log_text().find("atlas işçisi 120 sn içinde yanıt vermedi, öldürüldü: id=1"),
            std::string::npos);
  expect_no_child_left();
}

TEST_F(AtlasWorkers, AMissingProgramSendsNothingAndSaysSoOnce) {
  std::vector<Sonuc> replies;
  // Called directly, since run() expects the jobs to have been started. Two workers are asked for,
  // yet the log may hold the line once: the second search begins just after the first hit.
  EXPECT_FALSE(run_atlas_jobs({job(1), job(2)}, 2, *state_,
                              [&](const Sonuc& s) { replies.push_back(s); },
                              {.program = (notes / "corvak-atlas").string()}));
  EXPECT_TRUE(replies.empty());
  const std::string log = log_text();
  const std::string line = "atlas yardımcısı yok — eski küçük resim yoluna düşülüyor";
  ASSERT_NE(log.find(line), std::string::npos);
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);
}

TEST_F(AtlasWorkers, TheStopFlagLetsCurrentJobsFinishThenEveryWorkerIsReaped) {
  scenario("slow");
  std::vector<AtlasJob> jobs;
  for (int i = 1; i <= 8; ++i) jobs.push_back(job(i));
  // The flag goes up while both workers are inside a job.
  std::jthread raise([&](std::stop_token stop) {
    // Waits until two job lines were read, which means both workers are busy. A flag raised
    // earlier could end the run before any job was taken.
    while (!stop.stop_requested() && jobs_read().size() < 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state_->stop_passes.store(true);
  });
  const auto replies = run(jobs, 2);
  // Ends the waiting loop even if two jobs were never read; otherwise the jthread would block in
  // its destructor.
  raise.request_stop();
  EXPECT_GE(replies.size(), 2u) << "the jobs in hand are finished";
  EXPECT_LT(replies.size(), jobs.size()) << "no further job is taken";
  // A job that was read but not answered, or answered without being read, would make these numbers
  // differ.
  EXPECT_EQ(jobs_read().size(), replies.size());
  for (const auto& r : replies) EXPECT_TRUE(r.ok);
  expect_no_child_left();
}

TEST_F(AtlasWorkers, EveryJobIsTakenByExactlyOneWorker) {
  scenario("good");
  std::vector<AtlasJob> jobs;
  for (int i = 1; i <= 12; ++i) jobs.push_back(job(i));
  auto replies = run(jobs, 3);
  std::vector<std::int64_t> ids;
  for (const auto& r : replies) ids.push_back(r.id);
  // Three workers answer in no fixed order, so the ids are sorted. Comparing with the full list
  // then finds both a job taken twice and one left out.
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // One start per worker: a worker keeps its process from job to job, and none had to be
  // restarted.
  EXPECT_EQ(read_file(notes / "starts"), "3");
  expect_no_child_left();
}

}  // namespace
}  // namespace corvak::atlas
