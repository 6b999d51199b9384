// A worker's side: failure streaks and rests, re-analysis requests, the
// exclusion clause, vector checks, the thread stop test, the turn rules and
// the memory description of the monitor.
#include "machine_fixture.h"

#include <thread>

#include "../lib/lib_test_support.h"

#include "app/outcome_counts.h"
#include "makine/bookkeeping.h"
#include "makine/failures.h"
#include "makine/monitor.h"
#include "makine/thread_stop.h"
#include "makine/vectors.h"
#include "makine/worker_gate.h"
#include "runtime/usage_counts.h"

namespace corvak::makine {
namespace {
using testing::MachineTest;

// Adds clips straight to the database and reads back their failure counts, so the tests can check
// what a worker recorded without running a real analysis.
class WorkerSideTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Channel rests and the worker gate are kept outside the fixture. Without these two calls, a
    // rest or a waiting period from one test would change the next.
    clear_channel_rest_marks();
    reset_worker_gate();
  }
  std::int64_t add_file(const std::filesystem::path& path) {
    return with_db([&](db::Connection& db) {
      // The full path also serves as the file name. The row does not need a file on disk, which
      // lets tests add clips that cannot be reached.
      EXPECT_TRUE(
          db.execute("INSERT INTO files (path, file_name, size, created_at) VALUES (?1, ?1, 1, 0)",
                     path.string()));
      return db.query_int64("SELECT id FROM files WHERE path = ?1", path.string()).value();
    });
  }
  std::int64_t failures_of(std::int64_t id) {
    return with_db([&](db::Connection& db) {
      // SUM over no rows is NULL, so COALESCE turns a clip without failures into 0. The sum runs
      // over all channels of the clip.
      return db
          .query_int64("SELECT COALESCE(SUM(sayi), 0) FROM cozum_hatasi WHERE file_id = ?1", id)
          .value();
    });
  }
};

// The fifth failure in a row is held against the channel and not against the clips: the call
// returns true, the channel rests, and the counts already stored for the five clips are removed.
TEST_F(WorkerSideTest, FiveFailuresInARowRestTheChannelAndTakeTheCountsBack) {
  FailureStreak streak{"gorsel", {}};
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i)
    ids.push_back(add_file(write_file("c" + std::to_string(i) + ".mov", "x")));
  // The first four failures are ordinary ones. Each returns false and leaves a count of 1 on its
  // clip.
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(record_analysis_failure(
        *state_, streak, ids[i], root() / ("c" + std::to_string(i) + ".mov"), "kare kodlanamadı"));
  EXPECT_EQ(failures_of(ids[0]), 1);
  EXPECT_TRUE(
      record_analysis_failure(*state_, streak, ids[4], root() / "c4.mov", "kare kodlanamadı"));
  EXPECT_EQ(count_of(log_text(),
                     "[hata] gorsel: motor 5 klipte art arda düştü — kanal bu oturumda durdu"),
            1u);
  for (auto id : ids) EXPECT_EQ(failures_of(id), 0) << id;
  EXPECT_TRUE(streak.failed_ids.empty());
  EXPECT_TRUE(channel_resting("gorsel"));
  // The rest lasts 600,000 ms. One millisecond earlier the channel still rests, which fixes the
  // boundary as inclusive.
  advance_ms(599'999);
  EXPECT_TRUE(channel_resting("gorsel"));
  advance_ms(1);
  // The first query after the rest has run out turns it into a retry and logs that. The second
  // must neither rest the channel again nor log a second time.
  EXPECT_FALSE(channel_resting("gorsel")) << "one retry at 600 s";
  EXPECT_FALSE(channel_resting("gorsel")) << "while the retried pass runs";
  EXPECT_EQ(count_of(log_text(), "[bilgi] gorsel: kanal süre sonunda yeniden deneniyor"), 1u);
  // Ending the retry without a success puts the channel back to rest. Another 600 s does not
  // release it, so a channel gets a single automatic retry.
  end_channel_retry("gorsel");
  advance_ms(600'000);
  EXPECT_TRUE(channel_resting("gorsel")) << "only once";
}

TEST_F(WorkerSideTest, AFailedAnalysisIsAnOutcomeOfItsSenseStage) {
  // Outcome events and usage counts may be left over from earlier work. Both are emptied so that
  // the exact counts below belong to this test.
  app::outcome_detail::reset_for_tests();
  (void)take_usage_counts();
  struct Row {
    const char* kanal;
    OcrTimeout mark;
    const char* key;
    const char* code;
  };
  // The channel decides the stage part of the key, and "ocr" is reported under a different stage
  // name. A plain timeout mark replaces the engine's error code with the timeout code.
  const Row rows[] = {
      {"gorsel", OcrTimeout::None, "hata.sense_gorsel.basarisiz.hevc_10_420", "vision.motor"},
      {"konusma", OcrTimeout::None, "hata.sense_konusma.basarisiz.hevc_10_420", "whisper.motor"},
      {"ocr", OcrTimeout::Plain, "hata.sense_yazi.basarisiz.hevc_10_420", "zaman_asimi"},
  };
  const auto id = add_file(write_file("o.mov", "x"));
  with_db([&](db::Connection& db) {
    // The last part of the key comes from these columns: codec hevc with yuv420p10le becomes
    // "hevc_10_420". They must be set before the failure is recorded.
    EXPECT_TRUE(
        db.execute("UPDATE files SET codec = 'hevc', pix_fmt = 'yuv420p10le' WHERE id = ?1", id));
    return 0;
  });
  for (const Row& row : rows) {
    // A new streak for each row keeps the failures of the three channels apart, although they
    // concern the same clip.
    FailureStreak streak{row.kanal, {}};
    set_ocr_timeout_mark(row.mark);
    record_analysis_failure(*state_, streak, id, root() / "o.mov", "olmadı");
    const auto counts = take_usage_counts();
    EXPECT_EQ(counts.count(row.key), 1u) << row.kanal;
    EXPECT_EQ(counts.count(std::string(row.kanal) + ".cozulemedi"), 1u) << row.kanal;
    app::PendingOutcomeEvents events;
    app::with_pending_outcome_events(
        [&](app::PendingOutcomeEvents& q) { events = std::exchange(q, {}); });
    ASSERT_EQ(events.size(), 1u) << row.kanal;
    const auto event = nlohmann::json::parse(events[0].second);
    EXPECT_EQ(event["hata_kodu"], row.code);
    // The clip's content is a single letter, so the container is taken from its name and not by
    // probing the file.
    EXPECT_EQ(event["medya"]["kapsayici"], "mov");
  }
  app::outcome_detail::reset_for_tests();
}

// A request by the user to retry overrides the timed rest. The command must also drop the notes on
// unreachable clips, or those clips would stay marked despite the request.
TEST_F(WorkerSideTest, RetryingGivenUpClipsEndsTheRestsAndForgetsUnreachableClips) {
  FailureStreak streak{"ocr", {}};
  for (int i = 0; i < 5; ++i) {
    const auto name = "r" + std::to_string(i) + ".mov";
    record_analysis_failure(*state_, streak, add_file(write_file(name, "x")), root() / name,
                            "yazı okunamadı");
  }
  ASSERT_TRUE(channel_resting("ocr"));
  note_unreachable_clip("gorsel", 7);
  ASSERT_TRUE(is_unreachable_noted("gorsel", 7));

  const auto answer = lib::testing::call_command(app_, "cozulemeyenleri_yeniden_dene");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_FALSE(channel_resting("ocr"));
  EXPECT_FALSE(is_unreachable_noted("gorsel", 7));
}

TEST_F(WorkerSideTest, AnUnreachableOrSucceededClipIsNotCounted) {
  FailureStreak streak{"ocr", {}};
  // The row exists but the file was never written. Such a failure says nothing about the clip's
  // content, so it is noted as unreachable and neither counted nor added to the streak.
  const auto gone = add_file(root() / "missing.mov");
  EXPECT_FALSE(
      record_analysis_failure(*state_, streak, gone, root() / "missing.mov", "yazı okunamadı"));
  EXPECT_EQ(failures_of(gone), 0);
  EXPECT_TRUE(streak.failed_ids.empty());
  EXPECT_TRUE(is_unreachable_noted("ocr", gone));

  const auto here = add_file(write_file("here.mov", "x"));
  // The excuse covers one failure. The first call uses it up and counts nothing; the second, with
  // no new mark, raises the count to 1.
  set_ocr_timeout_mark(OcrTimeout::Excused);
  EXPECT_FALSE(
      record_analysis_failure(*state_, streak, here, root() / "here.mov", "yazı okunamadı"));
  EXPECT_EQ(failures_of(here), 0);
  EXPECT_FALSE(
      record_analysis_failure(*state_, streak, here, root() / "here.mov", "yazı okunamadı"));
  EXPECT_EQ(failures_of(here), 1);
  with_db([&](db::Connection& db) {
    // A success removes the stored count and also takes the clip out of the streak, so it no
    // longer counts toward the five in a row.
    clear_analysis_failure(db, streak, here);
    return 0;
  });
  EXPECT_EQ(failures_of(here), 0);
  EXPECT_TRUE(streak.failed_ids.empty());
}

TEST_F(WorkerSideTest, ReanalysisRequestsSkipRemovedFiles) {
  const auto a = add_file("/m/7.mov");
  const auto b = add_file("/m/8.mov");
  with_db([&](db::Connection& db) {
    // A removed file keeps its row and is marked by a deletion time. Of the two ids requested
    // below, just the unmarked one is counted.
    return db.execute("UPDATE files SET deleted_at = 1 WHERE id = ?1", b);
  });
  EXPECT_EQ(with_db([&](db::Connection& db) {
              return request_reanalysis(db, {a, b}, "konusma", "dil").value();
            }),
            1);
  // An empty list opens no savepoint: nothing commits.
  auto commits_of = [&](std::vector<std::int64_t> ids) {
    return with_db([&](db::Connection& db) {
      int commits = 0;
      auto hooks = std::make_unique<db::ConnectionHooks>();
      // The hook counts real commits, which tells a call that does nothing apart from one that
      // opens and closes an empty savepoint.
      hooks->on_commit = [&] { ++commits; };
      db.set_hooks(std::move(hooks));
      EXPECT_EQ(request_reanalysis(db, ids, "konusma", "dil").value(),
                static_cast<std::int64_t>(ids.size()));
      // The hook refers to the local counter, so it must be detached before this function returns.
      db.set_hooks(nullptr);
      return commits;
    });
  };
  EXPECT_EQ(commits_of({}), 0);
  EXPECT_EQ(commits_of({a}), 1);
  // The same clip has been requested twice by now, and its row still gives the reason that was
  // passed.
  EXPECT_EQ(with_db([&](db::Connection& db) {
              return db
                  .query_optional_text("SELECT neden FROM yenileme_istegi WHERE file_id = ?1", a)
                  .value();
            }),
            "dil");
}

TEST_F(WorkerSideTest, TheExclusionClauseDoublesQuotesAndCountsCharacters) {
  // The length is that of the folder with its closing slash and with the apostrophe counted once:
  // "/media/kart/it's/" has 17 characters, although the SQL literal shows 18. A path made of
  // slashes alone adds no condition, as it would otherwise exclude everything.
  EXPECT_EQ(exclusion_clause({"/media/kart/it's", "///"}, {3, 5}),
            " AND substr(path, 1, 17) <> '/media/kart/it''s/' AND id NOT IN (3,5)");
  // A trailing slash in the input makes no difference, and an empty id list leaves out the NOT IN
  // part.
  EXPECT_EQ(exclusion_clause({"/media/kart/it's/"}, {}),
            " AND substr(path, 1, 17) <> '/media/kart/it''s/'");
  // SQLite's substr counts characters in text, not bytes. "/mnt/Çekim/" has 11 characters but 12
  // bytes in UTF-8, so a byte length would never match the folder.
  EXPECT_EQ(exclusion_clause({"/mnt/Çekim"}, {}), " AND substr(path, 1, 11) <> '/mnt/Çekim/'");
  // The clause really excludes only paths inside the folder, in SQLite.
  add_file("/media/kart/it's/a.mov");
  // This path starts with the folder's name but lies beside it. Its first 17 characters end in "x"
  // instead of a slash, so it stays in the result and the count is 1.
  add_file("/media/kart/it'sx.mov");
  EXPECT_EQ(with_db([](db::Connection& db) {
              return db
                  .query_int64("SELECT COUNT(*) FROM files WHERE 1" +
                               exclusion_clause({"/media/kart/it's"}, {}))
                  .value();
            }),
            1);
}

TEST_F(WorkerSideTest, VectorsAreCheckedBeforeUse) {
  auto of = [](std::size_t n, nlohmann::json v) {
    return nlohmann::json(std::vector<nlohmann::json>(n, v));
  };
  // This vector is both one element short and has a text element. The expected error names the
  // element, so element types are checked before the size.
  auto long_bad = of(767, 0.5);
  long_bad[3] = "x";
  auto huge = of(768, 0.5);
  // 1e39 is a valid double but beyond the largest float, about 3.4e38. The check must therefore
  // apply to the value after narrowing.
  huge[7] = 1e39;
  struct Case {
    nlohmann::json vec;
    std::string error;
  };
  for (const auto& c :
       {Case{of(767, 0.5), "boyut 767, beklenen 768"}, Case{huge, "sonlu olmayan eleman"},
        Case{of(768, 0), "sıfır norm"}, Case{long_bad, "sayı olmayan eleman"},
        Case{nlohmann::json::array(), "boş vektör"}}) {
    auto got = parse_vector(c.vec, 768);
    ASSERT_FALSE(got.has_value()) << c.error;
    EXPECT_EQ(got.error(), c.error);
  }
  // Whole numbers are accepted as elements too, since JSON does not always write a decimal point.
  auto good = of(768, 1);
  EXPECT_EQ(parse_vector(good, 768)->size(), 768u);
  EXPECT_TRUE(image_engine_vector({{"ok", true}, {"vec", good}}).has_value());
  // The engine reply goes through the same checks, and here a refused vector is logged as well.
  EXPECT_FALSE(image_engine_vector({{"ok", true}, {"vec", of(768, 0)}}).has_value());
  EXPECT_EQ(count_of(log_text(), "görüntü motoru geçersiz vektör döndü: sıfır norm"), 1u);
}

// With no scope open the test answers false. An inner scope replaces the outer test instead of
// being combined with it, and its end brings the outer one back.
TEST_F(WorkerSideTest, ThreadStopTestsNestAndStayOnTheirThread) {
  EXPECT_FALSE(thread_stop_check());
  {
    ThreadStopScope outer([] { return true; });
    EXPECT_TRUE(thread_stop_check());
    {
      ThreadStopScope inner([] { return false; });
      EXPECT_FALSE(thread_stop_check());
    }
    EXPECT_TRUE(thread_stop_check());
    // Starting from true shows that the other thread really wrote its answer. The join must come
    // before the read.
    bool other = true;
    std::thread([&] { other = thread_stop_check(); }).join();
    EXPECT_FALSE(other);
    // A superseded search gets no ticket.
    HeavySlotTable table(1);
    table.set_engine_closer([](HeavyKind, std::uint64_t) { return false; });
    // Nothing has been taken from this new table, so the refusal comes from the stop test and not
    // from a lack of slots.
    EXPECT_FALSE(table.acquire(HeavyKind::Gorsel, [] { return thread_stop_check(); }).has_value());
  }
  EXPECT_FALSE(thread_stop_check());
}

TEST_F(WorkerSideTest, IdleAfterTwoMinutesAndTextRecognitionYieldsForTenMinutes) {
  note_user_interaction();
  // The idle limit is 120,000 ms and is inclusive: 119,999 is not enough, and one more millisecond
  // is.
  advance_ms(119'999);
  EXPECT_FALSE(user_is_idle());
  advance_ms(1);
  EXPECT_TRUE(user_is_idle());

  // The first call starts the waiting period. After 600,000 ms one call returns false to let a
  // pass through, and the call after it starts a new period.
  EXPECT_TRUE(keep_yielding("ocr"));
  advance_ms(599'999);
  EXPECT_TRUE(keep_yielding("ocr"));
  advance_ms(1);
  EXPECT_FALSE(keep_yielding("ocr")) << "it gets its pass";
  EXPECT_TRUE(keep_yielding("ocr")) << "a new period starts";

  // Each measured run uses up one of three warm-up runs: the allowance reads 3, 2, 1 and then is
  // empty.
  for (std::uint64_t n = 0; n < 4; ++n) {
    EXPECT_EQ(warmup_allowance("gorsel"),
              n < 3 ? std::optional<std::uint64_t>(3 - n) : std::nullopt)
        << n;
    measure_channel_run("gorsel", 100);
  }
  push_exclusive_job("kopya");
  EXPECT_EQ(busy_worker_name(), "kopya");
  // An exclusive job is named while no channel is running. Once a channel is marked as running,
  // its name comes first.
  set_channel_state("konusma", "calisiyor");
  EXPECT_EQ(busy_worker_name(), "konusma");
  pop_exclusive_job("kopya");
}

// The closing report sets the total to what was done, so 3 of 10 becomes 3 of 3. A pass that ends
// early thus does not leave a half-filled progress display.
TEST_F(WorkerSideTest, AClosedPassReportsWhatItDidAndGoesIdle) {
  report_progress(app_.get(), {"x", "ocr", 3, 10});
  report_worker_progress(*state_, "ocr");
  const auto sent = events("progress");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].payload["done"], 3);
  EXPECT_EQ(sent[1].payload["total"], 3);
  EXPECT_EQ(channel_state_of("ocr")->hal, "bosta");
}

TEST_F(WorkerSideTest, MemoryIsGroupedAndDescribedInGigabytes) {
  // The rows hold process id, parent id, memory in KB and name. From 100, children and
  // grandchildren count, but process 105 is one level too deep and 200 is not a descendant. The
  // sum is 1200 + 600 + 500 + 2 + 43 = 2345 MB.
  const std::vector<ProcessRow> rows = {{100, 1, 1200 * 1024, "corvak"},
                                        {101, 100, 600 * 1024, "corvak-embedder"},
                                        {102, 100, 500 * 1024, "corvak-embedder"},
                                        {103, 100, 2 * 1024, "ps"},
                                        {104, 102, 43 * 1024, "grandchild"},
                                        {105, 104, 999 * 1024, "too-deep"},
                                        {200, 1, 5000 * 1024, "other"}};
  const auto groups = group_helper_memory(rows, 100);
  // The two embedder processes share one group, which gives four groups in all: the app, the
  // embedder, "ps" and the grandchild.
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].ad, "Corvak");
  EXPECT_EQ(groups[1].adet, 2u);
  // The total covers every group, but the small ones of 2 and 43 MB are left out of the text.
  // Figures use a decimal comma.
  EXPECT_EQ(describe_helper_memory(2345, groups),
            "2,3 GB — Corvak 1,2 GB · corvak-embedder ×2 1,1 GB");
  std::uint64_t now = 1'000'000;
  set_wall_clock([&] { return now; });
  int reads = 0;
  // Counting the calls shows whether the process table was read, which the log alone could not
  // tell.
  const auto read_rows = [&] {
    ++reads;
    return rows;
  };
  measure_helper_memory(read_rows, 100);
  EXPECT_EQ(count_of(log_text(), "bellek tepe: 2,3 GB — Corvak 1,2 GB · corvak-embedder ×2 1,1 GB"),
            1u);
  EXPECT_EQ(memory_peak_mb(), 2345u);
  // Within 4000 ms of a measurement nothing is read at all.
  now += 3999;
  measure_helper_memory(read_rows, 100);
  EXPECT_EQ(reads, 1);
  // At exactly 4000 ms after the last measurement the table is read again. The skipped call at
  // 3999 ms must not have moved that starting point.
  now += 1;
  measure_helper_memory(read_rows, 100);
  EXPECT_EQ(reads, 2);
  // The real reader has to return at least one row, since this test is itself a running process.
  EXPECT_FALSE(read_process_table().empty());
}

}  // namespace
}  // namespace corvak::makine
