/*
 * Runs whole face count rounds against a catalogue in a temporary home, with a shell script
 * answering as corvak-atlas. A round takes the clips whose sheet qualifies, runs the program on
 * each and checks the answer. It then stores a row in yuz_olcumleri or a reason in cozum_hatasi.
 * Gates are watched before and during a count, and a closed one ends it without blaming the clip.
 * Gates, pause bits, channel states, clocks and the notes on unreachable clips are shared by the
 * process, so the fixture resets them around tests.
 */
#include "yuz/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/app_state.h"
#include "makine/bookkeeping.h"
#include "makine/channel_state.h"
#include "makine/gates.h"
#include "makine/machine_clock.h"
#include "makine/pause_bits.h"
#include "runtime/fill.h"
#include "support/catalogue_state.h"
#include "support/fake_helpers.h"

namespace corvak::yuz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every reading moves one second on, so a 20 s limit passes after twenty polls.
class SteppingClock final : public MonotonicClock {
 public:
  // Time passes only by being asked for, so the result depends on how often the code polls and not
  // on the speed of the machine.
  time_point now() const override { return time_point(std::chrono::seconds(++ticks_)); }

 private:
  // Mutable because now() is const, and atomic so that readings from several threads stay
  // distinct.
  mutable std::atomic<std::int64_t> ticks_{1000};
};

// Gives each test a catalogue, a fresh set of gates and a script that it can replace at will
// between rounds.
class FaceRound : public testing::CatalogueStateTest {
 protected:
  void SetUp() override {
    CatalogueStateTest::SetUp();
    makine::reset_gates();
    makine::reset_pause_bits();
    makine::reset_channel_states();
    makine::forget_unreachable_clips();
    // An empty battery state keeps the real machine's charge from closing the gate in the middle
    // of a test.
    makine::set_battery_reader([] { return BatteryState{}; });
    helpers_.emplace(root() / "bin");
  }
  void TearDown() override {
    helpers_.reset();
    // Takes back the stepping clock that one of the tests installs, so later tests see real time
    // again.
    makine::reset_clocks();
    makine::reset_gates();
    makine::reset_pause_bits();
    makine::forget_unreachable_clips();
  }

  // corvak-atlas answering with `body` (a shell script's lines).
  void atlas(const std::string& body) { helpers_->program("corvak-atlas", body); }

  // A live clip with a sheet of `cells` cells in `columns` columns.
  std::int64_t clip_with_sheet(std::int64_t cells,
                               std::optional<std::int64_t> columns = std::nullopt) {
    // next_ goes into the file names and the modification time, so the clips of one test never
    // share a path. Without a given column count a sheet gets as many columns as cells, up to 4.
    const fs::path sheet = root() / ("atlas" + std::to_string(next_) + ".jpg");
    std::ofstream(sheet) << "jpeg";
    must(db().execute(
        "INSERT INTO files (path, file_name, size, mtime, created_at, atlas_path, atlas_hucre_w, "
        "atlas_hucre_h, "
        "atlas_sutun, atlas_hucre_sayisi) VALUES (?1, ?1, 10, ?2, 0, ?3, 160, 90, ?4, ?5)",
        (root() / ("klip" + std::to_string(next_) + ".mp4")).string(), next_, sheet.string(),
        columns.value_or(std::min<std::int64_t>(cells, 4)), cells));
    ++next_;
    // Must follow the insert with no other insert between them, as the connection remembers just
    // the last row.
    return db().last_insert_rowid();
  }

  // A failed query, no row and a NULL all become the empty text. Tests use that to state that
  // nothing was stored.
  std::string text(const std::string& sql) {
    return db().query_optional_text(sql).value_or(std::nullopt).value_or("");
  }
  // Joins faces, ratio and version with slashes, so 1 face at 0.25 in version 1 reads 1/0.25/1.
  std::string measure_of(std::int64_t id) {
    return text(
        "SELECT max_faces || '/' || max_face_ratio || '/' || surum FROM yuz_olcumleri WHERE "
        "file_id = " +
        std::to_string(id));
  }
  // The reason counted against the clip in the yuz channel, or empty when there is none.
  std::string failure_of(std::int64_t id) {
    return text("SELECT neden FROM cozum_hatasi WHERE kanal = 'yuz' AND file_id = " +
                std::to_string(id));
  }
  std::expected<std::uint64_t, std::string> round() { return run_face_count_round(*app_, *state_); }

  std::optional<testing::FakeHelpers> helpers_;
  std::int64_t next_ = 1;
};

TEST_F(FaceRound, EachAnswerIsStoredOrCountedAsItsFailure) {
  struct Case {
    std::string name;
    std::int64_t cells;
    std::string script;
    std::string measure;  // the stored row, or empty
    std::string failure;  // the counted reason, or empty
  };
  const std::string big(5000, ' ');
  // The number of frames has to match the sample: 3 for three cells, 5 for five or sixteen. Faces
  // and ratio must be both zero or both above zero, with the ratio at most 1. An answer of the
  // wrong form gets another reason than one whose numbers disagree. 4294967295 is the largest
  // 32-bit count, and one more is refused rather than wrapped to 0. The last case prints a valid
  // answer, but its exit code decides.
  const std::vector<Case> cases = {
      {"three cells examine three", 3,
       "echo '{\"max_faces\":1,\"max_face_ratio\":0.25,\"frames\":3}'", "1/0.25/1", ""},
      {"sixteen cells examine five", 16,
       "echo '{\"max_faces\":2,\"max_face_ratio\":0.5,\"frames\":5}'", "2/0.5/1", ""},
      {"four of sixteen", 16, "echo '{\"max_faces\":2,\"max_face_ratio\":0.5,\"frames\":4}'", "",
       "eksik veya tutarsız yüz ölçümü"},
      {"no face", 16, "echo '{\"max_faces\":0,\"max_face_ratio\":0.0,\"frames\":5}'", "0/0.0/1",
       ""},
      {"ratio without faces", 16, "echo '{\"max_faces\":0,\"max_face_ratio\":0.2,\"frames\":5}'",
       "", "eksik veya tutarsız yüz ölçümü"},
      {"faces without ratio", 16, "echo '{\"max_faces\":2,\"max_face_ratio\":0.0,\"frames\":5}'",
       "", "eksik veya tutarsız yüz ölçümü"},
      {"whole picture", 5, "echo '{\"max_faces\":1,\"max_face_ratio\":1.0,\"frames\":5}'",
       "1/1.0/1", ""},
      {"more than the picture", 5, "echo '{\"max_faces\":1,\"max_face_ratio\":1.01,\"frames\":5}'",
       "", "eksik veya tutarsız yüz ölçümü"},
      {"fourth member", 5, "echo '{\"max_faces\":1,\"max_face_ratio\":0.5,\"frames\":5,\"x\":1}'",
       "", "geçersiz yüz ölçümü yanıtı"},
      {"trailing text", 5, "echo '{\"max_faces\":1,\"max_face_ratio\":0.5,\"frames\":5} x'", "",
       "geçersiz yüz ölçümü yanıtı"},
      {"count past 32 bits", 5,
       "echo '{\"max_faces\":4294967296,\"max_face_ratio\":0.5,\"frames\":5}'", "",
       "geçersiz yüz ölçümü yanıtı"},
      {"largest 32-bit count", 5,
       "echo '{\"max_faces\":4294967295,\"max_face_ratio\":0.5,\"frames\":5}'", "4294967295/0.5/1",
       ""},
      {"array form", 5, "echo '  [3, 0.125, 5]  '", "3/0.125/1", ""},
      {"too long", 5, "printf '%5000s' ''", "", "atlas çıktısı okunamadı veya sınırı aştı"},
      {"non-zero exit", 5, "echo '{\"max_faces\":1,\"max_face_ratio\":0.5,\"frames\":5}'; exit 3",
       "", "atlas yüz sayımı tamamlanamadı"},
  };
  // Earlier clips stay in the catalogue, yet each round measures 0 or 1. A clip that already has a
  // row or a noted failure is therefore not taken again.
  for (const auto& c : cases) {
    atlas(c.script + "\n");
    const auto id = clip_with_sheet(c.cells);
    const auto measured = round();
    // One clip's failure is not the round's: the round still succeeds and reports 0 measured.
    ASSERT_TRUE(measured) << c.name << ": " << measured.error();
    EXPECT_EQ(*measured, c.measure.empty() ? 0u : 1u) << c.name;
    EXPECT_EQ(measure_of(id), c.measure) << c.name;
    EXPECT_EQ(failure_of(id), c.failure) << c.name;
    if (!c.failure.empty()) {
      // A failure is kept in two places, as a row in the catalogue and as a note in memory.
      EXPECT_TRUE(makine::is_unreachable_noted("yuz", id)) << c.name;
      EXPECT_NE(log_text().find(fill_in("yüz sayımı: klip {}: {}", id, c.failure)),
                std::string::npos)
          << c.name;
    }
  }
}

TEST_F(FaceRound, AHangingCountIsKilledAtItsTimeLimit) {
  makine::set_mono_clock(std::make_shared<SteppingClock>());
  // The shell writes its own process number before it sleeps, so the test can look afterwards
  // whether that process is gone.
  atlas("echo $$ > '" + (root() / "pid").string() + "'\nsleep 600\n");
  const auto id = clip_with_sheet(5);
  const auto measured = round();
  ASSERT_TRUE(measured) << measured.error();
  // Running out of time counts against the clip, unlike a gate that closes during the count.
  EXPECT_EQ(failure_of(id), "yüz sayımı süre sınırını aştı");
  EXPECT_EQ(process_state(read_pid(root() / "pid")), '?') << "the child is gone";
}

TEST_F(FaceRound, TheSheetGoesToCorvakAtlasUnderNice) {
  const fs::path args = root() / "args";
  atlas("printf '%s\\n' \"$@\" > '" + args.string() + "'\necho '[0,0,5]'\n");
  const auto id = clip_with_sheet(12, 4);
  const auto sheet = text("SELECT atlas_path FROM files WHERE id = " + std::to_string(id));
  // Built from the candidate directly, because the script sees only its own arguments and cannot
  // tell that nice started it.
  const auto command = face_count_command(*face_candidates(db(), {}).value().begin());
  EXPECT_EQ(command.program, "/usr/bin/nice");
  EXPECT_EQ(std::vector<std::string>(command.args.begin(), command.args.begin() + 2),
            (std::vector<std::string>{"-n", "10"}));
  ASSERT_TRUE(round());
  // The order is fixed: mode, sheet, cell width, cell height, columns, cells. The program reads
  // them by position, so both sides must change together.
  EXPECT_EQ(testing::read_file(args), "--yuz\n" + sheet + "\n160\n90\n4\n12\n");
  // The page hears of the row with the id alone.
  std::vector<std::string> heard;
  for (const auto& [name, payload] : events())
    if (name == "yuzler-hazir") heard.push_back(payload.dump());
  EXPECT_EQ(heard, std::vector<std::string>{"{\"id\":" + std::to_string(id) + "}"});
}

TEST_F(FaceRound, ASheetReplacedDuringTheCountLeavesNoRowAndNoFailure) {
  const auto id = clip_with_sheet(5);
  const auto sheet = text("SELECT atlas_path FROM files WHERE id = " + std::to_string(id));
  // The script overwrites the sheet and then gives a valid answer, which now describes a picture
  // that is no longer there. Storing it would tie a measure to the wrong sheet.
  atlas("echo 'a new picture' > '" + sheet + "'\necho '[1,0.5,5]'\n");
  const auto measured = round();
  ASSERT_TRUE(measured) << measured.error();
  EXPECT_EQ(*measured, 0u);
  EXPECT_EQ(measure_of(id), "");
  EXPECT_EQ(failure_of(id), "");
  // The clip is noted, which keeps it from being tried again at once, but no failure is counted
  // because the program did nothing wrong.
  EXPECT_TRUE(makine::is_unreachable_noted("yuz", id));
  EXPECT_NE(log_text().find(fill_in("yüz sayımı: klip {} atlası yok veya değişti", id)),
            std::string::npos);
  EXPECT_TRUE(events().empty());
}

TEST_F(FaceRound, OnlySheetsOfAtMostFourColumnsAndSixteenCellsAreCandidates) {
  struct Case {
    std::int64_t cells, columns;
    bool candidate;
  };
  // Sixteen cells in four columns is the limit itself. One column or one cell more is refused, and
  // so is zero of either.
  for (const auto& c : std::vector<Case>{{16, 4, true},
                                         {1, 1, true},
                                         {16, 5, false},
                                         {17, 4, false},
                                         {0, 1, false},
                                         {4, 0, false}}) {
    // Clears the previous case's clip, so the number of candidates speaks for this case alone.
    must(db().execute("DELETE FROM files"));
    clip_with_sheet(c.cells, c.columns);
    const auto rows = face_candidates(db(), {});
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), c.candidate ? 1u : 0u)
        << c.cells << " cells in " << c.columns << " columns";
  }
}

TEST_F(FaceRound, ARowIsWrittenOnlyWhileTheFileIsAsCounted) {
  const auto id = clip_with_sheet(5);
  auto candidate = face_candidates(db(), {}).value().at(0);
  // The candidate still holds size 10 from the query. The write compares it with the current row
  // and answers false, which is a normal outcome and not an error.
  must(db().execute("UPDATE files SET size = 11 WHERE id = ?1", id));
  auto stored = store_face_measure(db(), candidate, Olcum{1, 0.5, 5});
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored) << "the size changed since the query";
  candidate.size = 11;
  EXPECT_TRUE(store_face_measure(db(), candidate, Olcum{1, 0.5, 5}).value());
  // A new sheet drops the measure, so the clip is counted again.
  must(db().execute("UPDATE files SET atlas_hucre_w = 200 WHERE id = ?1", id));
  // The test deletes nothing itself: the update of the sheet's cell width alone has to make the
  // stored measure disappear.
  EXPECT_EQ(measure_of(id), "");
}

TEST_F(FaceRound, PausingAllThreeSenseChannelsStopsTheCountOnePauseDoesNot) {
  atlas("echo '[1,0.5,5]'\n");
  const auto first = clip_with_sheet(5);
  makine::set_pause_bits(makine::kPauseGorsel | makine::kPauseKonusma | makine::kPauseOcr);
  // A paused round is no error. It returns 0, marks the channel as stopped and leaves the clip for
  // later.
  EXPECT_EQ(round().value(), 0u);
  EXPECT_EQ(makine::channel_state_of("yuz").value().hal, "durdu");
  EXPECT_EQ(measure_of(first), "");

  // The picture channel stays paused here, and the count runs all the same.
  makine::clear_pause_bits(makine::kPauseKonusma | makine::kPauseOcr);
  EXPECT_EQ(round().value(), 1u);
  EXPECT_EQ(measure_of(first), "1/0.5/1");
}

TEST_F(FaceRound, TheGateAnswersInItsOrder) {
  const std::uint64_t g = state_->catalogue_generation.load();
  // Each step below closes one more gate and opens none of the earlier ones. A new answer
  // therefore proves that its reason outranks all those before it, from sira as the weakest to
  // sifirlama as the strongest.
  EXPECT_EQ(face_gate_reason(*state_, g), std::nullopt);
  state_->analysis_rounds_running = 1;
  EXPECT_EQ(face_gate_reason(*state_, g), "sira");
  state_->mutation_running = true;
  EXPECT_EQ(face_gate_reason(*state_, g), "tasima");
  state_->foreground_requests = 1;
  EXPECT_EQ(face_gate_reason(*state_, g), "onizleme");
  makine::set_battery_reader([] { return BatteryState{std::nullopt, 12, true}; });
  EXPECT_EQ(face_gate_reason(*state_, g), "pil");
  makine::set_pause_bits(7);
  EXPECT_EQ(face_gate_reason(*state_, g), "kapali");
  // A generation other than the current one means the catalogue changed under the round, and that
  // wins even with every other gate closed.
  EXPECT_EQ(face_gate_reason(*state_, g + 1), "sifirlama");
}

TEST_F(FaceRound, AGateClosingDuringTheCountKillsItAndCountsNothing) {
  atlas("echo $$ > '" + (root() / "pid").string() + "'\nsleep 600\n");
  const auto id = clip_with_sheet(5);
  // Waits for a process number in the file, so the gate closes only once the program is running.
  // Closing it earlier would test the refusal to start, not the kill.
  std::thread job([&] {
    while (read_pid(root() / "pid") <= 0) std::this_thread::sleep_for(10ms);
    state_->user_jobs_running = 1;
  });
  const auto measured = round();
  // Joined before the first ASSERT, since leaving the test with a running thread object would end
  // the whole process.
  job.join();
  ASSERT_TRUE(measured);
  EXPECT_EQ(*measured, 0u);
  EXPECT_EQ(failure_of(id), "");
  // Neither noted nor counted, so the clip stays eligible once the gate opens.
  EXPECT_FALSE(makine::is_unreachable_noted("yuz", id));
  EXPECT_EQ(process_state(read_pid(root() / "pid")), '?');
  EXPECT_EQ(makine::channel_state_of("yuz").value().neden, "tasima");
}

TEST_F(FaceRound, ThePassPublishesTheFaceChannelCounts) {
  atlas("echo '[1,0.5,5]'\n");
  clip_with_sheet(5);
  clip_with_sheet(5);
  ASSERT_EQ(round().value(), 2u);
  auto counters = makine::channel_counters().lock();
  ASSERT_TRUE(counters);
  ASSERT_TRUE((*counters)->yuz);
  // Both clips are done and the round is over, so finished equals total and the channel no longer
  // shows as running.
  EXPECT_EQ((*counters)->yuz->biten, 2u);
  EXPECT_EQ((*counters)->yuz->toplam, 2u);
  EXPECT_FALSE((*counters)->yuz->calisiyor);
}

}  // namespace
}  // namespace corvak::yuz
