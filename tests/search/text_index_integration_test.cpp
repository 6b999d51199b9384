// The text index worker over a migrated catalogue and the fake text engine:
// batches of eight, the gate and its published states, moments that change
// or fail, and the crash recovery.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/panic_hook.h"
#include "db/settings.h"
#include "makine/channel_state.h"
#include "makine/gates.h"
#include "makine/generations.h"
#include "makine/pause_bits.h"
#include "makine/worker_gate.h"
#include "metin_motoru/text_engine_support.h"
#include "metin_vektor.h"
#include "search/text_index.h"
#include "support/catalogue_state.h"

namespace corvak::search {
namespace {

using namespace std::chrono_literals;
using corvak::testing::read_file;

// Each test puts moments in the catalogue, runs one or more index cycles by hand and checks three
// things: the returned cycle, the rows in metin_embeddings and the published state of the "metin"
// channel. SetUp opens every gate the tests later close, so a cycle that stores nothing has a
// cause the test itself set. The fake engine writes the texts it receives to a "requests" file and
// follows a plan that can delay it or make it fail.
class TextIndexTest : public corvak::testing::CatalogueStateTest {
 protected:
  // The base SetUp comes first because the switches and the file row are written through state_.
  // The file's id is kept for moment(), whose rows refer to it.
  void SetUp() override {
    CatalogueStateTest::SetUp();
    metin_motoru::reset_text_engine_for_tests();
    corvak::testing::install_text_model();
    corvak::testing::use_fake_text_engine();
    makine::reset_pause_bits();
    makine::reset_channel_states();
    reset_text_index_for_tests();
    // An empty battery reading keeps the charge of the machine that runs the tests from closing
    // the gate.
    makine::set_battery_reader([] { return BatteryState{}; });
    switches(true, true);
    file_ = add_file("/v/a.mov", 1);
  }
  // Pauses, gates and the reset flag belong to the process and not to the fixture, so a test that
  // stopped halfway would hold back the next one.
  void TearDown() override {
    corvak::testing::end_text_engine_test();
    makine::reset_gates();
    makine::reset_pause_bits();
    makine::set_catalogue_reset_running(false);
  }

  // The catalogue lock ends with the call, so a cycle run afterwards can take it.
  void switches(bool speech, bool text) {
    auto db = state_->catalogue.lock();
    ASSERT_TRUE(db::write_setting(**db, "plugin.speech.enabled", speech ? "1" : "0"));
    ASSERT_TRUE(db::write_setting(**db, "plugin.text.enabled", text ? "1" : "0"));
  }
  std::int64_t moment(const std::string& text, const std::string& kind = "transcript") {
    auto db = state_->catalogue.lock();
    EXPECT_TRUE(
        (**db).execute("INSERT INTO moments (file_id, start_ms, kind, text) VALUES (?1, "
                       "0, ?2, ?3)",
                       file_, kind, text));
    return (**db).last_insert_rowid();
  }
  // The condition is pasted into the SQL as it stands and may use e for the vector and m for its
  // moment; the default "1" counts all rows. A failed query gives -1, which cannot pass for an
  // empty table.
  std::int64_t embedded(const std::string& where = "1") {
    auto db = state_->catalogue.lock();
    return (**db)
        .query_int64(
            "SELECT COUNT(*) FROM metin_embeddings e JOIN moments m ON m.id = "
            "e.moment_id WHERE " +
            where)
        .value_or(-1);
  }
  // Gives the state and its reason. A missing reason, or a channel with no state yet, becomes an
  // empty string.
  static std::pair<std::string, std::string> channel() {
    auto s = makine::channel_state_of("metin");
    if (!s) return {"", ""};
    return {s->hal, s->neden.value_or("")};
  }

  std::int64_t file_ = 0;
};

// Ten moments take two cycles, 8 and then 2, and a third finds nothing. A cycle that stored
// something asks for a pause of 1 s even when its batch was not full; the idle one asks for 30 s.
TEST_F(TextIndexTest, TenPendingMomentsGoAsEightThenTwoAfterASecond) {
  for (int i = 0; i < 10; ++i) moment("cümle " + std::to_string(i));
  const std::uint64_t before = makine::search_data_generation().load();
  const TextIndexCycle first = run_text_index_cycle(*state_);
  EXPECT_EQ(first.stored, 8u);
  EXPECT_FALSE(first.error.has_value());
  EXPECT_EQ(first.sleep, 1s);
  // New vectors must move the search data generation, so that a change in the data can be noticed.
  EXPECT_GT(makine::search_data_generation().load(), before);
  const TextIndexCycle second = run_text_index_cycle(*state_);
  EXPECT_EQ(second.stored, 2u);
  EXPECT_EQ(second.sleep, 1s);
  const TextIndexCycle idle = run_text_index_cycle(*state_);
  EXPECT_EQ(idle.stored, 0u);
  EXPECT_EQ(idle.sleep, 30s);
  // 384 floats of 4 bytes make 1536 bytes.
  EXPECT_EQ(embedded("length(e.vec) = 1536 AND e.dim = 384"), 10);
  EXPECT_EQ(corvak::testing::text_engine_starts(), 2u)
      << "the end of each cycle closes the idle engine unless a search used it lately";
  EXPECT_EQ(channel(), (std::pair<std::string, std::string>{"bosta", ""}));
  // The count of running passes must be back at zero once the cycles are over.
  EXPECT_EQ(state_->catalogue_passes_running.load(), 0u);
}

TEST_F(TextIndexTest, BlankTextsAreNeverEmbeddedAndNeverBlock) {
  const std::int64_t blank = moment(" \t ");
  moment("deniz");
  EXPECT_EQ(run_text_index_cycle(*state_).stored, 1u);
  EXPECT_EQ(run_text_index_cycle(*state_).stored, 0u);
  EXPECT_EQ(embedded("m.id = " + std::to_string(blank)), 0);
  // A tab is written as a backslash and a t in the request, so finding that pair would mean the
  // blank text had reached the engine.
  EXPECT_EQ(read_file(corvak::testing::text_model_folder() / "requests").find("\\t"),
            std::string::npos);
}

TEST_F(TextIndexTest, OnlyTheSwitchedOnKindsAreSelected) {
  moment("söz", "transcript");
  moment("yazı", "ocr");
  // With speech off, only the ocr moment remains a candidate; the transcript stays in the
  // catalogue without a vector.
  switches(false, true);
  EXPECT_EQ(run_text_index_cycle(*state_).stored, 1u);
  EXPECT_EQ(embedded("m.kind = 'ocr'"), 1);
  EXPECT_EQ(run_text_index_cycle(*state_).stored, 0u) << "transcripts are never selected";
  // With both kinds off the channel reports itself as closed, not as idle.
  switches(false, false);
  EXPECT_EQ(run_text_index_cycle(*state_).stored, 0u);
  EXPECT_EQ(channel(), (std::pair<std::string, std::string>{"bekliyor", "kapali"}));
}

TEST_F(TextIndexTest, TheGateYieldsAndSaysWhy) {
  moment("deniz");
  // Each row closes the gate in one way, names the state and reason the channel must then show,
  // and undoes the change. The callbacks get the application state, which rows that change a
  // process-wide setting ignore.
  struct Case {
    const char* name;
    std::function<void(app::AppState&)> set, clear;
    std::pair<std::string, std::string> state;
  };
  const Case cases[] = {
      {"both pauses",
       [](auto&) { makine::set_pause_bits(makine::kPauseKonusma | makine::kPauseOcr); },
       [](auto&) { makine::reset_pause_bits(); },
       {"durdu", ""}},
      {"reset",
       [](auto&) { makine::set_catalogue_reset_running(true); },
       [](auto&) { makine::set_catalogue_reset_running(false); },
       {"bekliyor", "sifirlama"}},
      {"stop",
       [](auto& s) { s.stop_passes = true; },
       [](auto& s) { s.stop_passes = false; },
       {"bekliyor", "sifirlama"}},
      {"battery",
       [](auto&) {
         makine::set_battery_reader([] { return BatteryState{std::nullopt, 12, true}; });
       },
       [](auto&) { makine::set_battery_reader([] { return BatteryState{}; }); },
       {"bekliyor", "pil"}},
      {"preview",
       [](auto& s) { ++s.foreground_requests; },
       [](auto& s) { --s.foreground_requests; },
       {"bekliyor", "onizleme"}},
      {"import",
       [](auto& s) { ++s.user_jobs_running; },
       [](auto& s) { --s.user_jobs_running; },
       {"bekliyor", "tasima"}},
      {"mutation",
       [](auto& s) { s.mutation_running = true; },
       [](auto& s) { s.mutation_running = false; },
       {"bekliyor", "tasima"}},
      {"turn",
       [](auto& s) { ++s.analysis_rounds_running; },
       [](auto& s) { --s.analysis_rounds_running; },
       {"bekliyor", "sira"}},
      {"model",
       [](auto&) { std::filesystem::remove(corvak::testing::text_model_folder() / "model.onnx"); },
       [](auto&) { corvak::testing::install_text_model(); },
       {"bekliyor", "kapali"}},
  };
  // One pending moment serves all the rows. A row that did not clear its change fully would leave
  // two causes for the next, and the published reason might be the wrong one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(*state_);
    const TextIndexCycle cycle = run_text_index_cycle(*state_);
    EXPECT_EQ(cycle.stored, 0u);
    EXPECT_EQ(channel(), c.state);
    c.clear(*state_);
  }
  EXPECT_EQ(embedded(), 0);
  // A closed gate must stop the cycle before the engine is started, not merely before vectors are
  // stored.
  EXPECT_EQ(corvak::testing::text_engine_starts(), 0u);
  // With everything cleared the same moment is stored, which shows that the gate alone had held it
  // back.
  EXPECT_EQ(run_text_index_cycle(*state_).stored, 1u);
}

TEST_F(TextIndexTest, AMomentChangedDuringTheEmbeddingGetsNoVectorUntilTheNextCycle) {
  const std::int64_t id = moment("eski metin");
  // The half second of delay leaves time to change the text while the engine is still working on
  // it.
  corvak::testing::text_engine_plan(R"({"delay":0.5})");
  auto cycle = std::async(std::launch::async, [&] { return run_text_index_cycle(*state_); });
  // Waits up to 3 s (300 times 10 ms) for the old text to reach the engine. A change made earlier
  // could be picked up by the cycle's own selection and would prove nothing.
  for (int i = 0; i < 300; ++i) {
    if (read_file(corvak::testing::text_model_folder() / "requests").find("eski") !=
        std::string::npos)
      break;
    std::this_thread::sleep_for(10ms);
  }
  {
    auto db = state_->catalogue.lock();
    // The update needs the catalogue lock while the engine works. If the cycle held it throughout,
    // the update would wait and the old text's vector would be stored first.
    ASSERT_TRUE((**db).execute("UPDATE moments SET text = 'yeni metin' WHERE id = ?1", id));
  }
  // The vector belongs to the old text and is dropped. The moment stays pending, and the next
  // cycle embeds the new text.
  EXPECT_EQ(cycle.get().stored, 0u);
  EXPECT_EQ(embedded(), 0);
  EXPECT_EQ(run_text_index_cycle(*state_).stored, 1u);
  EXPECT_EQ(embedded("m.text = 'yeni metin'"), 1);
}

// One bad text must not cost its batch: of three moments two are stored and one is skipped, and
// the cycle reports no error.
TEST_F(TextIndexTest, AMomentThatFailsAloneIsSkippedAndTheOthersAreStored) {
  moment("bir");
  const std::int64_t bad = moment("bozuk");
  moment("üç");
  corvak::testing::text_engine_plan(R"({"fail_text":"bozuk"})");
  const TextIndexCycle first = run_text_index_cycle(*state_);
  EXPECT_EQ(first.stored, 2u);
  EXPECT_EQ(first.skipped, 1u);
  EXPECT_FALSE(first.error.has_value());
  const TextIndexCycle second = run_text_index_cycle(*state_);
  EXPECT_EQ(second.stored, 0u);
  EXPECT_EQ(second.skipped, 0u) << "left out for the run, not tried again";
  EXPECT_EQ(embedded(), 2);
  // The log line appears once although two cycles ran.
  EXPECT_EQ(count_of(log_text(), "metin indeksi: moment " + std::to_string(bad) +
                                     " bu çalışmada atlanıyor: metin motoru: çıkarım başarısız"),
            1u);
}

// An engine that never becomes ready is an error of the whole cycle, unlike a single bad text: no
// moment is skipped for it, and the next try is 30 s away.
TEST_F(TextIndexTest, AnEngineThatCannotStartFailsTheCycle) {
  moment("deniz");
  corvak::testing::text_engine_plan(R"({"ready":"bad"})");
  const TextIndexCycle cycle = run_text_index_cycle(*state_);
  ASSERT_TRUE(cycle.error.has_value());
  EXPECT_EQ(*cycle.error, "metin motoru hazır değil");
  EXPECT_EQ(cycle.sleep, 30s);
  EXPECT_EQ(channel(), (std::pair<std::string, std::string>{"bekliyor", "ariza"}));
  EXPECT_EQ(count_of(log_text(), "[uyarı] metin indeksi: metin motoru hazır değil"), 1u);
}

// Times are in milliseconds. Crashes 1 s apart double the wait from 30 s to 480 s; the next
// doubling would be 960 s and is cut to 600 s.
TEST(CrashBackoff, DoublesUpToTenMinutesAndStartsOverAfterQuiet) {
  makine::CrashBackoff backoff;
  std::uint64_t now = 1'000'000;
  std::vector<std::uint64_t> waits;
  for (int i = 0; i < 7; ++i) waits.push_back(backoff.record(now += 1000).seconds);
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{30, 60, 120, 240, 480, 600, 600}));
  // A gap of 600,001 ms is just over ten minutes, so the row of crashes starts again at 1.
  const makine::CrashWait fresh = backoff.record(now + 600'001);
  EXPECT_EQ(fresh.seconds, 30u);
  EXPECT_EQ(fresh.in_a_row, 1u);
}

TEST_F(TextIndexTest, ACrashIsLoggedAndTheChannelReset) {
  makine::CrashBackoff backoff;
  // Leaves the channel as a worker that died in the middle of its work would.
  makine::set_channel_state("metin", "calisiyor");
  app::panic_hook("dizin taşması", "text_index.cpp:1");
  const makine::CrashWait first = recover_text_index_crash(backoff);
  EXPECT_EQ(first.seconds, 30u);
  EXPECT_EQ(channel(), (std::pair<std::string, std::string>{"bosta", ""}));
  // No panic was reported since the first recovery, which used up the message, so this one logs an
  // unknown cause. The backoff still counts it as the second in a row.
  const makine::CrashWait second = recover_text_index_crash(backoff);
  EXPECT_EQ(second.seconds, 60u);
  const std::string log = log_text();
  EXPECT_NE(log.find("[uyarı] metin işçisi çöktü (dizin taşması @ text_index.cpp:1); kanal "
                     "durumu sıfırlandı, 30 sn sonra yeniden kuruluyor (art arda 1. kez)"),
            std::string::npos);
  EXPECT_NE(log.find("metin işçisi çöktü (sebep bilinmiyor); kanal durumu sıfırlandı, 60 sn sonra "
                     "yeniden kuruluyor (art arda 2. kez)"),
            std::string::npos);
}

}  // namespace
}  // namespace corvak::search
