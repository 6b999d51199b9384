// Library coverage, the capability report, the candidate conditions and the
// analysis status over a small catalogue.
#include "machine_fixture.h"

#include "makine/analysis_status.h"
#include "makine/bookkeeping.h"
#include "makine/candidates.h"
#include "makine/coverage.h"
#include "makine/models.h"
#include "makine/monitor.h"

namespace corvak::makine {
namespace {
using testing::MachineTest;

// Seeds a few rows through the fixture's database, asks the coverage, capability, candidate and
// pending-work functions for their figures, and compares these with hand-worked numbers or with
// plain SQL over the same rows. The helpers write each row directly, so a test chooses exactly
// which clips are removed, refused or analysed. Two things live outside that database, the cached
// library block and the list of unreachable clips, so they are cleared around each test. Several
// tests depend on call order, because a count may come from a cache until the clock, the catalogue
// or the generation moves.
class CoverageTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Neither call takes the database or the state, so a fresh catalogue alone would not clear
    // what an earlier test left in them.
    reset_library_block_cache();
    forget_unreachable_clips();
  }
  void TearDown() override {
    forget_unreachable_clips();
    MachineTest::TearDown();
  }
  // The path also serves as file name and as the key for reading the new id back, so each call
  // needs a path of its own. The defaults describe a live one-minute clip with sound and no
  // preview verdict.
  std::int64_t add_file(const std::string& path, bool deleted = false,
                        std::optional<int> previewable = std::nullopt,
                        std::optional<std::string> reason = std::nullopt) {
    return with_db([&](db::Connection& db) {
      EXPECT_TRUE(db.execute(
          "INSERT INTO files (path, file_name, size, mtime, created_at, deleted_at, width, height, "
          "duration_ms, audio_db, yetenek_onizleme, yetenek_onizleme_neden) "
          "VALUES (?1, ?1, 1, 0, 0, ?2, 1920, 1080, 60000, -20.0, ?3, ?4)",
          path, deleted ? std::optional<std::int64_t>(5) : std::nullopt, previewable, reason));
      return db.query_int64("SELECT id FROM files WHERE path = ?1", path).value();
    });
  }
  void add_moment(std::int64_t file, const std::string& kind) {
    with_db([&](db::Connection& db) {
      EXPECT_TRUE(db.execute("INSERT INTO moments (file_id, start_ms, kind) VALUES (?1, 0, ?2)",
                             file, kind));
      return 0;
    });
  }
  // The model is a parameter so that a test can also store a vector of a model other than the
  // current one. The blob is four bytes long, one float to match dim 1.
  void add_embedding(std::int64_t file, const std::string& model) {
    with_db([&](db::Connection& db) {
      EXPECT_TRUE(db.execute(
          "INSERT INTO embeddings (file_id, model, dim, vec) VALUES (?1, ?2, 1, x'00000000')", file,
          model));
      return 0;
    });
  }
  void set(const std::string& key, const std::string& value) {
    with_db([&](db::Connection& db) {
      EXPECT_TRUE(
          db.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value));
      return 0;
    });
  }
  // With fast set, a cached count may be returned even though the catalogue has changed since;
  // without it, a change is seen at once.
  LibraryCoverageCounts coverage(bool fast) {
    return with_db([&](db::Connection& db) { return library_coverage(db, fast); });
  }
};

TEST_F(CoverageTest, CountsLiveEligibleClipsAndRecountsOnlyWhenTheCatalogueMoved) {
  const auto a = add_file("/m/a.mov");
  const auto b = add_file("/m/b.mov", false, 0, "arac_yok");  // still previewable
  const auto c = add_file("/m/c.mov", false, 0, "bozuk");     // never previewable
  const auto d = add_file("/m/d.mov", true);                  // removed
  add_moment(a, "transcript");
  add_moment(d, "transcript");
  add_moment(b, "ocr");
  add_moment(c, "ocr");
  add_embedding(a, visual_model_id());
  add_embedding(b, "eski-model@s1");
  // Eligible are a and b: c is refused for its reason and d is removed. Text in c still counts, so
  // ocr_files is 2 (b and c), while the transcript of the removed d does not. Only a has a vector
  // of the current model, which leaves visual_files at 1.
  EXPECT_EQ(coverage(false),
            (LibraryCoverageCounts{
                .transcript_files = 1, .eligible_files = 2, .ocr_files = 2, .visual_files = 1}));

  // One more moment moves the key: the next full call recounts, a fast one
  // inside 2 s keeps the cached count.
  add_moment(b, "transcript");
  EXPECT_EQ(coverage(true).transcript_files, 1u);
  EXPECT_EQ(coverage(false).transcript_files, 2u);
  add_moment(c, "transcript");
  // Exactly 2000 ms is already too old for the cached count, so even the fast call recounts and
  // finds a, b and c.
  advance_ms(2000);
  EXPECT_EQ(coverage(true).transcript_files, 3u);
}

// The eligible count taken as the live clips less the refused previews, and
// the analysed counts, equal plain counts over every clip, whatever the
// columns hold.
TEST_F(CoverageTest, CoverageCountsEqualPlainCountsOverEveryClip) {
  with_db([&](db::Connection& db) {
    std::string insert =
        "INSERT INTO files (path, file_name, size, mtime, created_at, deleted_at, "
        "yetenek_onizleme, yetenek_onizleme_neden) VALUES ";
    int n = 0;
    // Nine preview values, five reasons and two deletion states give 90 clips. The values mix
    // integers, a real, text and a blob, since SQLite can store types other than the declared one
    // and a shortcut count must still treat them as the full condition does.
    for (const char* previewable : {"NULL", "1", "0", "2", "-1", "0.0", "'0'", "'x'", "x'00'"})
      for (const char* reason : {"NULL", "'arac_yok'", "'atlas_dusdu'", "'bozuk'", "''"})
        for (const char* deleted : {"NULL", "5"}) {
          const std::string path = "'/e/" + std::to_string(n) + ".mov'";
          // The path was built from n before this increment. The first row sees 0 and opens the
          // list without a comma; later rows are joined with one.
          insert += std::string(n++ ? ", (" : "(") + path + ", " + path + ", 1, 0, 0, " + deleted +
                    ", " + previewable + ", " + reason + ")";
        }
    EXPECT_TRUE(db.exec(insert));
    auto plain = [&](const std::string& sql) {
      return static_cast<std::uint64_t>(db.query_int64(sql).value());
    };
    // DISTINCT makes a clip with moments at both 0 and 1000 ms count once, and the join drops
    // moments whose clip is removed. The kind is pasted into the SQL text, so pass only plain
    // literals.
    auto with_kind = [&](const char* kind) {
      return plain(
          "SELECT COUNT(DISTINCT m.file_id) FROM moments m JOIN files f ON f.id = m.file_id "
          "WHERE m.kind = '" +
          std::string(kind) + "' AND f.deleted_at IS NULL");
    };
    // The expected eligible count applies preview_condition to every live row. If the rule for
    // refused previews changes, that condition and the subtraction in count_library_coverage must
    // change together.
    auto check = [&](const char* when) {
      const auto counts = count_library_coverage(db, visual_model_id());
      EXPECT_EQ(
          counts.eligible_files,
          plain("SELECT COUNT(*) FROM files WHERE deleted_at IS NULL AND " + preview_condition("")))
          << when;
      EXPECT_EQ(counts.transcript_files, with_kind("transcript")) << when;
      EXPECT_EQ(counts.ocr_files, with_kind("ocr")) << when;
    };
    // The empty table comes first, so the counts are also checked where the analysed totals must
    // be zero.
    check("no moments at all");
    // Several moments of a clip, moments of removed clips and of other kinds.
    EXPECT_TRUE(db.exec(
        "INSERT INTO moments (file_id, start_ms, kind) SELECT id, s.v, k.v FROM files, (SELECT 0 "
        "AS v UNION ALL SELECT 1000) s, (SELECT 'transcript' AS v UNION ALL SELECT 'ocr' UNION ALL "
        "SELECT 'scene') k WHERE id % 3 = 0 OR (id % 5 = 0 AND k.v = 'ocr')"));
    // A clip with id 9 now has six moments, three kinds at two times, while one with id 10 has
    // just two, both ocr. The ocr count can therefore include clips that the transcript count
    // lacks.
    check("moments");
    // Without this check the comparisons above would also pass if the insert had matched no clip
    // and both sides were zero.
    EXPECT_GT(count_library_coverage(db, visual_model_id()).ocr_files, 0u);
    return 0;
  });
}

TEST_F(CoverageTest, CapabilitiesFollowSwitchesProgramsAndModels) {
  const LibraryCoverageCounts counts{
      .transcript_files = 4, .eligible_files = 10, .ocr_files = 0, .visual_files = 7};
  struct Case {
    const char* name;
    InstalledParts parts;
    bool speech_available, speech_searchable, ocr_searchable, visual_searchable;
  };
  InstalledParts all{.whisper_program = "/usr/bin/whisper-cli",
                     .ocr_program = true,
                     .embedder_program = true,
                     .speech_model = true,
                     .visual_model = true,
                     .vad_model = true};
  // Speech stays searchable with nothing installed because 4 files already have transcripts.
  // Visual does not, although 7 files are analysed. In the second row ocr is searchable with 0
  // analysed files, so there the installed parts decide, not the count.
  const Case cases[] = {
      {"nothing installed", {}, false, true, false, false},
      {"everything", all, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r =
        with_db([&](db::Connection& db) { return installed_capabilities(db, counts, c.parts); });
    EXPECT_TRUE(r.core_text.searchable);
    EXPECT_EQ(r.core_text.analyzed, 10u);
    EXPECT_EQ(r.speech.available, c.speech_available);
    EXPECT_EQ(r.speech.searchable, c.speech_searchable);
    EXPECT_EQ(r.ocr.searchable, c.ocr_searchable);
    EXPECT_EQ(r.visual.searchable, c.visual_searchable);
    // The analysed figure is passed through in both cases, even where the search itself is not
    // possible.
    EXPECT_EQ(r.visual.analyzed, 7u);
  }
  set("plugin.speech.enabled", "0");
  // The switch outranks both parts and data: every part is present and 4 transcripts exist, yet
  // speech is neither available nor searchable.
  auto off = with_db([&](db::Connection& db) { return installed_capabilities(db, counts, all); });
  EXPECT_FALSE(off.speech.enabled);
  EXPECT_FALSE(off.speech.available);
  EXPECT_FALSE(off.speech.searchable);
}

TEST_F(CoverageTest, DefectAndSoundTraceCandidates) {
  // The apostrophe in the folder name tests quoting, because the roots become part of the SQL
  // condition.
  const auto a = add_file("/m/it's/a.mov");
  const auto b = add_file("/m/b.mov");
  const auto c = add_file("/m/c.mov");
  with_db([&](db::Connection& db) {
    EXPECT_TRUE(db.execute("UPDATE files SET defo_surumu = '2' WHERE id = ?1", c));
    EXPECT_TRUE(db.execute("UPDATE files SET audio_db = -99.0 WHERE id = ?1", b));
    EXPECT_TRUE(
        db.execute("INSERT INTO ses_izi (file_id, surum, sure_ms, ort_db, tepe_db, zarf, "
                   "olaylar) VALUES (?1, 4, 1, -20, -3, x'00', '[]')",
                   c));
    return 0;
  });
  auto count = [&](std::vector<std::string> roots, std::vector<std::int64_t> ids) {
    // Only the defect version and the length limit are bound when the query runs, so the roots and
    // ids must already be written into the condition's text.
    auto cond = defect_candidates_query(roots, ids);
    EXPECT_TRUE(cond.has_value());
    return with_db([&](db::Connection& db) {
      auto n = db.query_int64("SELECT COUNT(*) FROM files f WHERE " + *cond, kDefectVersion,
                              kDefectLongestClipMs);
      EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().message);
      // A failed query yields -1, which no expected count can equal.
      return n.value_or(-1);
    });
  };
  // Empty lists set no limit. Of the three clips, a and b remain, and c drops out with its defect
  // version already stored.
  EXPECT_EQ(count({}, {}), 2);
  EXPECT_EQ(count({"/m/it's"}, {}), 1);
  // Roots and ids must both match: b is listed by id but lies outside the folder, so nothing is
  // left.
  EXPECT_EQ(count({"/m/it's"}, {b}), 0);

  auto traces = with_db([](db::Connection& db) { return sound_trace_candidates(db); });
  ASSERT_TRUE(traces.has_value());
  // Only a still needs a trace: b has a level of -99 dB and c already has a row in ses_izi.
  ASSERT_EQ(traces->size(), 1u);
  EXPECT_EQ((*traces)[0].first, a);
}

TEST_F(CoverageTest, AnalysisStatusWithNothingInstalled) {
  add_file("/m/a.mov");
  add_file("/m/b.mov", true);
  set("plugin.text.enabled", "0");
  auto status = analysis_status(*state_);
  ASSERT_TRUE(status.has_value()) << status.error();
  // Key order is part of the answer.
  std::vector<std::string> keys;
  // Keys are collected in the order they are iterated, so moving a field fails the test even when
  // its value is unchanged.
  for (const auto& [k, v] : status->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ready", "total", "needs_download", "download_mb",
                                            "speech_possible", "pending", "kanallar",
                                            "defo_bekleyen", "ses_bekleyen"}));
  EXPECT_EQ((*status)["needs_download"], true);
  // The live clip waits for its defect pass although no channel is listed and the totals below are
  // 0; the removed clip is not counted.
  EXPECT_EQ((*status)["defo_bekleyen"], 1);
  EXPECT_EQ((*status)["kanallar"], nlohmann::ordered_json::array());
  EXPECT_EQ((*status)["ready"], 0);
  EXPECT_EQ((*status)["total"], 0);
  EXPECT_EQ((*status)["pending"], 0);
  EXPECT_EQ((*status)["ses_bekleyen"], 0);
  // Whisper may or may not be present on the machine running the test, so the expected value comes
  // from the lookup itself and the download size is checked only when the program is missing.
  const bool whisper = find_whisper_program().has_value();
  EXPECT_EQ((*status)["speech_possible"], whisper);
  if (!whisper) EXPECT_EQ((*status)["download_mb"], 1000);
}

TEST_F(CoverageTest, TheBackgroundBlockCountsIdleChannelsAndTrustsOnlyRunningOnes) {
  const auto a = add_file("/m/a.mov");
  add_file("/m/b.mov");
  add_file("/m/c.mov", false, 0, "bozuk");  // can never get a preview
  add_moment(a, "transcript");
  add_embedding(a, visual_model_id());
  with_db([&](db::Connection& db) {
    EXPECT_TRUE(db.execute("UPDATE files SET thumb_path = '/t/a.jpg' WHERE id = ?1", a));
    return 0;
  });
  set("plugin.text.enabled", "0");

  auto block = count_pending_work(*state_);
  ASSERT_TRUE(block.gorsel && block.konusma && block.atlas && block.kutuphane);
  // The refused clip c is outside this total, so a's vector gives 1 of 2. The atlas block below
  // does include c, as 1 of 3 with 1 that cannot be opened.
  EXPECT_EQ(std::tuple(block.gorsel->biten, block.gorsel->toplam, block.gorsel->calisiyor),
            std::tuple(1u, 2u, false));
  EXPECT_EQ(std::tuple(block.konusma->biten, block.konusma->toplam), std::tuple(1u, 2u));
  EXPECT_FALSE(block.ocr.has_value()) << "switched off";
  EXPECT_FALSE(block.yuz.has_value());
  EXPECT_EQ(std::tuple(block.atlas->biten, block.atlas->toplam, block.atlas->acilamayan),
            std::tuple(1u, 3u, 1u));
  EXPECT_EQ(block.kutuphane->toplam, 3u);
  EXPECT_EQ(write_channel_progress_json(block)["gorsel"],
            (nlohmann::ordered_json{{"gomulmus", 1}, {"toplam", 2}, {"calisiyor", false}}));

  // What the workers reported stands while their channel really runs.
  if (auto c = channel_counters().lock()) {
    (*c)->gorsel = CountBlock{5, 9, true};
    (*c)->konusma = CountBlock{7, 9, true};
    (*c)->yuz = CountBlock{1, 4, true};
    (*c)->atlas = AtlasBlock{"a.mov", 2, 9, 0, true};
    (*c)->indirme = DownloadBlock{"Görsel", 10, 20, 1, 3, true};
  }
  // Three cases follow from these rows: gorsel is idle and is recounted, konusma is running and
  // keeps its reported 7 of 9, and yuz has no row at all.
  set_channel_state("gorsel", "bosta");
  set_channel_state("konusma", "calisiyor");
  block = count_pending_work(*state_);
  EXPECT_EQ(std::tuple(block.gorsel->biten, block.gorsel->toplam, block.gorsel->calisiyor),
            std::tuple(1u, 2u, false))
      << "an idle channel's stale report gives way to the library's counts";
  EXPECT_EQ(std::tuple(block.konusma->biten, block.konusma->toplam, block.konusma->calisiyor),
            std::tuple(7u, 9u, true));
  EXPECT_TRUE(block.yuz->calisiyor) << "no state row: the report stands";
  EXPECT_EQ(block.atlas->son, "a.mov") << "a running atlas pass is not recounted";
  EXPECT_FALSE(block.indirme->calisiyor) << "no download is registered";

  auto running = register_download("plugin:visual:siglip");
  EXPECT_TRUE(count_pending_work(*state_).indirme->calisiyor);
  // The download is still reported and registered here; the pause bit alone is enough to show it
  // as not running.
  set_pause_bits(kPauseIndirme);
  EXPECT_FALSE(count_pending_work(*state_).indirme->calisiyor) << "paused";
}

TEST_F(CoverageTest, LibraryBlockSplitsWaitingFromSkippedClips) {
  const auto a = add_file("/nowhere/a.mov");
  const auto b = add_file("/nowhere/b.mov");
  const auto c = add_file("/nowhere/c.mov");
  add_embedding(c, visual_model_id());
  // The failure is stored in the database, while the unreachable clip below is noted without it.
  // Deleting the failure rows later therefore clears a but not b.
  with_db([&](db::Connection& db) { return count_analysis_failure(db, a, "gorsel", "düştü"); });
  note_unreachable_clip("gorsel", b);
  // The second argument is the generation that the cached block is tied to. All 3 eligible clips
  // are accounted for: 0 waiting, 2 skipped and 1 understood.
  auto block = with_db([&](db::Connection& db) { return library_block(db, 1); });
  EXPECT_EQ(block.toplam, 3u);
  EXPECT_EQ(block.gorsel.uygun, 3u);
  EXPECT_EQ(block.gorsel.bekleyen, 0u);
  EXPECT_EQ(block.gorsel.atlanan, 2u);  // one failure, one set aside
  EXPECT_EQ(block.gorsel.anlasilan, 1u);
  EXPECT_TRUE(block.gorsel.acik);
  EXPECT_EQ(block.ulasilamayan, 1u);  // only the set-aside clip counts, once
  EXPECT_GE(block.atlanan, 2u);

  // Within 3 s the same generation reads the cached block; a new one recounts.
  with_db([&](db::Connection& db) { return db.execute("DELETE FROM cozum_hatasi"); });
  // Generation 1 still answers 2 from the cache after the delete. Generation 2 recounts and finds
  // only b, the clip set aside.
  EXPECT_EQ(with_db([&](db::Connection& db) { return library_block(db, 1); }).gorsel.atlanan, 2u);
  EXPECT_EQ(with_db([&](db::Connection& db) { return library_block(db, 2); }).gorsel.atlanan, 1u);

  for (const char* plugin : {"visual", "speech", "text"})
    set(std::string("plugin.") + plugin + ".enabled", "0");
  // A new generation is needed again, or the block cached for generation 2 could hide the switches
  // just turned off.
  block = with_db([&](db::Connection& db) { return library_block(db, 3); });
  EXPECT_EQ(block.bekleyen, 0u);
  EXPECT_EQ(block.atlanan, 0u);
  // With every channel off nothing is left to do for a clip, so all of them count as understood.
  EXPECT_EQ(block.anlasilan, block.toplam);
  EXPECT_EQ(block.ulasilamayan, 0u);
  EXPECT_FALSE(block.gorsel.acik);
  EXPECT_EQ(block.gorsel.atlanan, 1u);  // the channel blocks keep their counts
}

}  // namespace
}  // namespace corvak::makine
