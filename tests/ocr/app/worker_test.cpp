/*
 * Runs whole OCR rounds over a test catalogue, with shell scripts in place of the frame extractor
 * and the text reader. run_ocr_round picks clips, has their frames read and stores text and
 * record; the tests then compare its count with the log and the database rows. Gates, pauses,
 * clocks, the priority list and the reader are shared state, reset around each test. Where
 * something must change in the middle of a reading, the script creates one file and waits for
 * another while a second thread acts.
 */
#include "ocr/worker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "app/app_state.h"
#include "makine/bookkeeping.h"
#include "makine/channel_state.h"
#include "makine/failures.h"
#include "makine/gates.h"
#include "makine/machine_clock.h"
#include "makine/pause_bits.h"
#include "makine/stage_counters.h"
#include "ocr/text_reader.h"
#include "sense/front_of_queue.h"
#include "support/catalogue_state.h"
#include "support/fake_helpers.h"

namespace corvak::ocr {
namespace {

namespace fs = std::filesystem;

class OcrRound : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    // The base class comes first, since the settings written below need its database.
    CatalogueStateTest::SetUp();
    reset_text_reader_for_tests();
    makine::reset_gates();
    makine::reset_pause_bits();
    // Clips an earlier test could not read are not this test's.
    makine::forget_unreachable_clips();
    makine::clear_channel_rest_marks();
    // A fixed battery state keeps the power state of the test machine from influencing the round.
    makine::set_battery_reader([] { return BatteryState{}; });
    // Two minutes past the first look at the user's activity, so the round
    // does not yield to the visual backlog of these clips.
    const std::uint64_t now = makine::user_activity_reference_ms();
    // The value is captured once, so the wall clock stands still ten minutes after the reference
    // for the whole test.
    makine::set_wall_clock([now] { return now + 600'000; });
    helpers_.emplace(root() / "bin");
    // Refusing every mode but --kareler makes the scan fail, so frames reach the reader as
    // extracted pictures.
    helpers_->program("corvak-atlas",
                      "[ \"$1\" = --kareler ] || exit 1\n"
                      "i=0; for t in $(echo \"$5\" | tr ',' ' '); do echo x > \"$3/$i.jpg\"; "
                      "printf '%s\\t%s\\n' \"$3/$i.jpg\" $t; "
                      "i=$((i+1)); done\n");
    reader("");
    must(db().execute(
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('speech.language', 'tr,en')"));
    // No model is installed here, so screen text follows its switch.
    must(db().execute(
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('plugin.text.enabled', '1')"));
  }
  void TearDown() override {
    **sense::front_of_queue().lock() = {};
    // The reader is closed before the folder object that holds its script is released.
    reset_text_reader_for_tests();
    helpers_.reset();
    makine::reset_clocks();
    makine::reset_gates();
    makine::reset_pause_bits();
  }
  // Detection requests find nothing; each reading request runs `before`
  // and then reads "YAZI".
  void reader(const std::string& before) {
    // `before` is pasted in front of the echo command, so it must be empty or end with a
    // semicolon. Detection requests never run it, which lets a test delay or break the actual
    // reading only.
    const fs::path p = helpers_->program(
        "fake-ocr", "while IFS= read -r l; do case \"$l\" in tespit:*) echo '{}';; *) " + before +
                        " echo '{\"text\":\"YAZI\",\"dil\":\"tr\"}';; esac; done\n");
    set_text_reader_environment({[p] { return p.string(); }, [] { return false; }});
  }
  std::vector<std::int64_t> clips(int n) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < n; ++i) {
      // One byte is enough content, because the scripted extractor never opens the clip.
      const fs::path clip = root() / ("klip" + std::to_string(i) + ".mp4");
      std::ofstream(clip) << "x";
      ids.push_back(add_file(clip.string(), 1));
    }
    return ids;
  }
  // The clips in the order their text was stored.
  std::vector<std::int64_t> read_order() {
    std::vector<std::int64_t> ids;
    // Row ids grow as text is stored, so the smallest id of each file gives the reading order. A
    // clip without stored text does not appear.
    auto stmt = db().prepare(
        "SELECT file_id FROM moments WHERE kind = 'ocr' GROUP BY file_id ORDER BY MIN(id)");
    while (stmt && *stmt->step()) ids.push_back(stmt->column_int64(0));
    return ids;
  }
  std::optional<testing::FakeHelpers> helpers_;
};

TEST_F(OcrRound, NoCandidateAnswersZeroWithoutProgressOrSummary) {
  auto found = run_ocr_round(app_.get(), *state_, "", std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, 0u);
  EXPECT_EQ(log_text().find("klipte yazı bulundu"), std::string::npos);
  // An empty round has to stay silent, so no progress event may be sent at all.
  for (const auto& [name, payload] : events()) EXPECT_NE(name, "progress") << payload.dump();
}

TEST_F(OcrRound, ALimitedRoundReadsAndStoresItsClipsOnly) {
  const auto ids = clips(5);
  // The limit of 2 leaves three of the five clips unread, and they get neither text nor record.
  auto found = run_ocr_round(app_.get(), *state_, "", 2);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, 2u);
  EXPECT_NE(log_text().find("2 klipte yazı bulundu (2 klip tarandı)"), std::string::npos)
      << log_text();
  EXPECT_EQ(
      count("SELECT COUNT(DISTINCT file_id) FROM moments WHERE kind = 'ocr' AND text = 'YAZI' "
            "AND model = 'vision-en,tr' AND source = 'ai'"),
      2);
  // 'yedek' is the method here because detection found no boxes. The language used comes from the
  // reply's "dil", while the requested ones come from the settings and the interface language.
  EXPECT_EQ(count("SELECT COUNT(*) FROM yazi_cozumu WHERE yontem = 'yedek' AND kullanilan = 'tr' "
                  "AND istenen = 'en,tr'"),
            2);
  // The interface language (English here) comes first.
  EXPECT_EQ(ocr_languages(), (std::vector<std::string>{"en", "tr"}));
  (void)ids;
}

TEST_F(OcrRound, APauseEndsTheRoundBeforeTheNextClip) {
  clips(2);
  makine::set_pause_bits(makine::kPauseOcr);
  auto found = run_ocr_round(app_.get(), *state_, "", std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, 0u);
  EXPECT_NE(log_text().find("yazı işi kullanıcı isteğiyle duraklatıldı"), std::string::npos);
  // A pause is not a failure: the clips get no record and no error count.
  EXPECT_EQ(count("SELECT COUNT(*) FROM yazi_cozumu"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cozum_hatasi"), 0);
}

TEST_F(OcrRound, AResultReadUnderAReplacedCatalogueIsNotWritten) {
  clips(1);
  const fs::path asked = root() / "asked", go_on = root() / "go-on";
  // The reader announces the request through one file and then holds its answer until the other
  // exists, so the reading is certain to be under way when the catalogue changes.
  reader("touch '" + asked.string() + "'; while [ ! -f '" + go_on.string() +
         "' ]; do sleep 0.05; done;");
  std::thread replace([&] {
    while (!fs::exists(asked)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The generation must change before the reader is released; in the other order the result
    // could be stored before the change.
    state_->catalogue_generation.fetch_add(1);
    std::ofstream(go_on) << "";
  });
  auto found = run_ocr_round(app_.get(), *state_, "", std::nullopt);
  // Joined before the first assertion, because an ASSERT that fails returns at once, and
  // destroying a thread that is still joinable ends the program.
  replace.join();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, 0u);
  EXPECT_NE(log_text().find("yazı: katalog sıfırlandı, yolda olan sonuç yazılmadı"),
            std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments WHERE kind = 'ocr'"), 0);
}

TEST_F(OcrRound, AnUnreadableClipIsCountedAsAFailure) {
  clips(1);
  // The process answers detection and exits only at the reading request, so the failure falls on
  // the clip's own reading. The round itself still succeeds with a count of zero.
  reader("exit 1;");
  auto found = run_ocr_round(app_.get(), *state_, "", std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, 0u);
  EXPECT_NE(log_text().find("bu oturumda yeniden denenmeyecek"), std::string::npos);
  EXPECT_EQ(count("SELECT sayi FROM cozum_hatasi WHERE kanal = 'ocr'"), 1);
}

TEST_F(OcrRound, PriorityClipsAreReadFirstAndAPriorityGivenMidRoundCountsAtTheNextClip) {
  // Before the round: the newest clip of three goes first, the others keep
  // their order.
  auto ids = clips(3);
  **sense::front_of_queue().lock() = {ids[2]};
  ASSERT_TRUE(run_ocr_round(app_.get(), *state_, "", std::nullopt));
  // The prioritised clip moves to the front and the other two keep their order behind it.
  EXPECT_EQ(read_order(), (std::vector<std::int64_t>{ids[2], ids[0], ids[1]}));

  // During the round: the list changes while the first clip is read.
  must(db().execute("DELETE FROM moments"));
  // Text and records are both removed, so the three clips are candidates again for the second
  // round.
  must(db().execute("DELETE FROM yazi_cozumu"));
  **sense::front_of_queue().lock() = {};
  reset_text_reader_for_tests();  // the first round's reader would not wait
  const fs::path asked = root() / "asked", go_on = root() / "go-on";
  reader("touch '" + asked.string() + "'; while [ ! -f '" + go_on.string() +
         "' ]; do sleep 0.05; done;");
  std::thread prioritise([&] {
    // The wait is bounded: if no request arrives within 30 seconds the thread goes on, and join
    // cannot hang on it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(asked) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    **sense::front_of_queue().lock() = {ids[2]};
    std::ofstream(go_on) << "";
  });
  auto found = run_ocr_round(app_.get(), *state_, "", std::nullopt);
  prioritise.join();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, 3u);
  // The first clip was already being read when the list changed, so it finishes first. The new
  // priority is picked up at the next choice and ids[2] overtakes ids[1]. The release file stays
  // in place, so only the first reading waits.
  EXPECT_EQ(read_order(), (std::vector<std::int64_t>{ids[0], ids[2], ids[1]}));
}

TEST_F(OcrRound, EachReadingIsTimedAndEveryRoundAddsToTheBusyTime) {
  // The counters are shared by the whole test program, so the totals below hold only when they
  // start from zero.
  makine::reset_perf_counters();
  clips(2);
  reset_text_reader_for_tests();
  reader("sleep 0.1;");
  ASSERT_TRUE(run_ocr_round(app_.get(), *state_, "", std::nullopt));
  const auto ocr = makine::performance_ledger_totals("ocr");
  EXPECT_EQ(ocr.a, 2u) << "one run per clip read";
  // Each of the two readings sleeps 0.1 seconds, so together they last at least 200 milliseconds.
  EXPECT_GE(ocr.b, 200u);
  const std::uint64_t busy = makine::text_worker_busy_ms().load();
  EXPECT_GE(busy, ocr.b) << "the round spans its readings";
  // The per-clip rows of the other stages stay untouched.
  EXPECT_EQ(makine::performance_ledger_totals("visual"), makine::LedgerTotals{});

  // Cleared again so later tests do not inherit these totals.
  makine::reset_perf_counters();
}

}  // namespace
}  // namespace corvak::ocr
