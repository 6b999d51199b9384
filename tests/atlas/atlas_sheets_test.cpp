/*
 * Checks how a finished sheet reaches the catalogue. The helpers for cell times, format, paths and
 * program digest are tested alone. After that, hand-built Sonuc replies go through
 * collect_atlas_results, and finally clips are planned and a whole pass runs against a fake
 * program. The collector tests share one path: clip() adds a files row, run_for() builds the run
 * with its jobs and model folders, a reply is passed in, and field() reads the stored columns back
 * as text. The pass tests write row states straight with SQL and leave the choice of clips to
 * plan_atlas_jobs.
 */
#include "atlas/sheets.h"

#include <gtest/gtest.h>

#include "atlas/format.h"
#include "derived_media_key/derived_media_key.h"
#include "makine/bookkeeping.h"
#include "support/catalogue_state.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace corvak::atlas {
namespace {

namespace fs = std::filesystem;
using corvak::testing::ScopedEnv;

// The fake program lives in the build tree, so it has to be built before the pass tests run.
std::string fake_atlas() { return CORVAK_BINARY_DIR + "/tests/fake_atlas/corvak-atlas"; }

// Both inputs of the first check end on half a millisecond: 0.0005 s is 0.5 ms and becomes 1, and
// 1.2345 s is 1234.5 ms and becomes 1235. Rounding half to even would give 0 and 1234.
TEST(AtlasCells, TimesAreMillisecondsRoundedHalfAwayFromZero) {
  EXPECT_EQ(cell_times_ms({0.0005, 1.2345}), "1,1235");
  EXPECT_EQ(cell_times_ms({0.4, 9.1, 10}), "400,9100,10000");
  EXPECT_EQ(cell_times_ms({}), "");
}

TEST(AtlasFormat, OnlyTheExactWordHeicSelectsHeic) {
  struct Row {
    std::optional<std::string> setting;
    std::string_view ext;
  };
  // The comparison is case-sensitive and takes no near match. An empty or absent setting falls
  // back to jpg just like an unknown word.
  for (const Row& r : {Row{"heic", "heic"}, Row{"HEIC", "jpg"}, Row{"jpg", "jpg"},
                       Row{"heif", "jpg"}, Row{"", "jpg"}, Row{std::nullopt, "jpg"}})
    EXPECT_EQ(sheet_format(r.setting), r.ext) << r.setting.value_or("(none)");
  // The sheet goes to an atlas folder beside thumbs, not inside it. Sheet, cover and model folder
  // share one key taken from the source path, so the three can be found again from the clip alone.
  const fs::path thumbs = "/d/thumbs";
  const AtlasJob job = atlas_job_for(7, "/k/a.mp4", thumbs, "heic");
  const std::string key = derived_media_key::derived_media_key("/k/a.mp4");
  EXPECT_EQ(job.out, "/d/atlas/" + key + ".heic");
  EXPECT_EQ(job.kapak, "/d/thumbs/" + key + ".heic");
  EXPECT_EQ(job.model, "/d/atlas/model/" + key);
  EXPECT_EQ(job.alt, std::nullopt);
  EXPECT_EQ(job.id, 7);
  EXPECT_EQ(format_test_path(thumbs), "/d/atlas/sinama.heic");
}

// Three programs are tried: one that does not exist, one that exits with 1, and a script that
// creates the file named by its second argument if the first is --sinama. Just the last yields a
// path, so both the argument order and the exit status matter.
TEST(AtlasFormatTest, AMissingOrFailingProgramGivesNoPicture) {
  corvak::testing::TempDir dir;
  EXPECT_EQ(write_format_test((dir / "corvak-atlas").string(), dir / "thumbs"), std::nullopt);
  corvak::testing::write_file(dir / "fails", "#!/bin/sh\nexit 1\n");
  fs::permissions(dir / "fails", fs::perms::owner_all);
  EXPECT_EQ(write_format_test((dir / "fails").string(), dir / "thumbs"), std::nullopt);
  corvak::testing::write_file(dir / "works", "#!/bin/sh\n[ \"$1\" = --sinama ] && : > \"$2\"\n");
  fs::permissions(dir / "works", fs::perms::owner_all);
  // The script's redirection cannot create a folder, so the target folder is made beforehand.
  fs::create_directories(dir / "atlas");
  EXPECT_EQ(write_format_test((dir / "works").string(), dir / "thumbs"),
            (dir / "atlas" / "sinama.heic").string());
  EXPECT_TRUE(fs::exists(dir / "atlas" / "sinama.heic"));
}

// The version is a hash of the program's bytes, so a replaced program counts as a new version with
// nothing else to update. A file that cannot be found still gives a usable word, not an error.
TEST(AtlasVersion, IsTheProgramsDigestOrYok) {
  corvak::testing::TempDir dir;
  corvak::testing::write_file(dir / "prog", "abc");
  // XXH64("abc", seed 0).
  EXPECT_EQ(atlas_version((dir / "prog").string()), "44bc2cf5ad770999");
  EXPECT_EQ(atlas_version((dir / "none").string()), "yok");
}

class AtlasCollector : public corvak::testing::CatalogueStateTest {
 protected:
  // The size is a plain column value that tests may choose; the failure test passes 0 to show that
  // it does not change the stored reason.
  std::int64_t clip(const std::string& name, std::int64_t size = 100) {
    return add_file((root() / "clips" / name).string(), size);
  }

  // Stands in for the start of a pass: the jobs are keyed by clip id, and total is the number of
  // ids, which the progress events rely on. The version is fixed at "v1", so tests can look for it
  // in atlas_surum.
  AtlasPassRun run_for(std::initializer_list<std::int64_t> ids) {
    AtlasPassRun run;
    run.state = state_.get();
    run.app = app_.get();
    run.version = "v1";
    for (auto id : ids) {
      auto path = db().query_optional_text("SELECT path FROM files WHERE id = ?1", id);
      AtlasJob job = atlas_job_for(id, **path, state_->thumbs_dir, "jpg");
      // The model folder is created for real, so a test can tell whether the collector kept it or
      // removed it.
      fs::create_directories(*job.model);
      run.jobs_by_id.emplace(id, job);
    }
    run.total = ids.size();
    return run;
  }

  // The cast lets one helper read integer and text columns alike. An empty result at either level
  // comes back as the word "NULL", so several columns can be joined and compared in one string.
  std::string field(std::int64_t id, const std::string& column) {
    auto text = db().query_optional_text(
        "SELECT CAST(" + column + " AS TEXT) FROM files WHERE id = ?1", id);
    return text && *text ? **text : "NULL";
  }
};

// A successful reply for a 10 s clip with full geometry. Tests vary the cells and the length, or
// change single members afterwards. The cover time 4.2506 s is stored as 4251 ms, which tells
// rounding from cutting off (4250).
Sonuc sheet(std::int64_t id, std::vector<double> cells, std::optional<double> sure = 10.0) {
  Sonuc s;
  s.id = id;
  s.ok = true;
  s.ms = 40;
  s.sure = sure;
  s.hucreler = std::move(cells);
  s.hucre_w = 160;
  s.hucre_h = 90;
  s.sutun = 4;
  s.kapak = true;
  s.kapak_sn = 4.2506;
  return s;
}

TEST_F(AtlasCollector, ASheetSpreadOverTheClipIsStoredWithItsCoverAndClearsTheMeasures) {
  const auto id = clip("a.mp4");
  // Fills the measures and the cover with old values first; otherwise the NULLs expected below
  // would prove nothing.
  must(
      db().execute("UPDATE files SET dhash = 5, sharpness = 1.5, karanlik_oran = 0.5, thumb_path "
                   "= 'old.jpg', kapak_kurali = 1 WHERE id = ?1",
                   id));
  // Three notes that differ in one part each: this clip under "yuz", the next id under "yuz", and
  // this clip under "ocr". A stored sheet must drop the first and leave the other two.
  makine::note_unreachable_clip("yuz", id);
  makine::note_unreachable_clip("yuz", id + 1);
  makine::note_unreachable_clip("ocr", id);
  auto run = run_for({id});
  collect_atlas_results(run, sheet(id, {0.4, 3.0, 6.0, 9.1}));
  const AtlasJob& job = run.jobs_by_id.at(id);
  EXPECT_EQ(run.made, 1u);
  EXPECT_EQ(field(id, "atlas_path"), job.out);
  EXPECT_EQ(field(id, "atlas_hucre_w") + "x" + field(id, "atlas_hucre_h") + "/" +
                field(id, "atlas_sutun") + "/" + field(id, "atlas_hucre_sayisi"),
            "160x90/4/4");
  EXPECT_EQ(field(id, "atlas_hucre_ms"), "400,3000,6000,9100");
  EXPECT_EQ(field(id, "dhash") + field(id, "sharpness") + field(id, "karanlik_oran"),
            "NULLNULLNULL");
  EXPECT_EQ(field(id, "atlas_surum"), "v1");
  EXPECT_EQ(field(id, "thumb_path"), *job.kapak);
  EXPECT_EQ(field(id, "thumb_ms"), "4251");
  EXPECT_EQ(field(id, "kapak_kurali"), "NULL");
  EXPECT_EQ(field(id, "yetenek_onizleme"), "1");
  EXPECT_TRUE(fs::exists(*job.model)) << "the model frames stay with a stored sheet";
  EXPECT_FALSE(makine::is_unreachable_noted("yuz", id));
  EXPECT_TRUE(makine::is_unreachable_noted("yuz", id + 1));
  EXPECT_TRUE(makine::is_unreachable_noted("ocr", id));
  // The notes are reached through free functions without the fixture's state, so the two that
  // remain are dropped by hand to keep them out of later tests.
  makine::forget_unreachable_clips();
}

TEST_F(AtlasCollector, ASheetThatDoesNotCoverTheClipKeepsOnlyItsCover) {
  struct Row {
    const char* what;
    std::vector<double> cells;
    std::optional<double> sure;
    bool geometry;
    const char* log;
  };
  const char* spread = "atlas klibe yayılmadı, kapak korunuyor: id=";
  // The rows fail for separate reasons. With 10 s, a first cell at 3.0 is too late although 9.0 is
  // a good end, and a last cell at 5.9 is too early although 0.4 is a good start. The cells 0.4
  // and 9.1 would do for 10 s, but cannot be judged against a length of zero or an unknown one.
  const std::vector<Row> rows = {
      {"starts late", {3.0, 6.0, 9.0}, 10.0, true, spread},
      {"ends early", {0.4, 3.0, 5.9}, 10.0, true, spread},
      {"one cell", {0.1}, 0.2, true, spread},
      {"no length", {0.4, 9.1}, 0.0, true, spread},
      {"length unknown", {0.4, 9.1}, std::nullopt, true, spread},
      {"no geometry", {0.4, 9.1}, 10.0, false, "atlas geometrisi eksik, kapak korunuyor: id="},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto id = clip(std::string(r.what) + ".mp4");
    auto run = run_for({id});
    Sonuc reply = sheet(id, r.cells, r.sure);
    // One missing geometry value is enough to refuse the sheet. Its cells are well spread, so the
    // other log line must appear.
    if (!r.geometry) reply.sutun.reset();
    collect_atlas_results(run, reply);
    EXPECT_EQ(run.made, 0u);
    EXPECT_EQ(field(id, "atlas_path"), "NULL");
    EXPECT_EQ(field(id, "thumb_path"), *run.jobs_by_id.at(id).kapak);
    EXPECT_EQ(field(id, "atlas_surum"), "v1");
    EXPECT_EQ(field(id, "yetenek_onizleme"), "1");
    // Model frames stay just with a stored sheet; here the folder goes, even though the cover is
    // kept and the preview capability is set to 1.
    EXPECT_FALSE(fs::exists(*run.jobs_by_id.at(id).model));
    EXPECT_NE(log_text().find(r.log + std::to_string(id)), std::string::npos);
  }
  // Without a cover in the reply, the clip keeps the one it had.
  const auto kept = clip("kept.mp4");
  // These cells start at 5.0 s of 10 s, so the sheet is refused too. With neither sheet nor cover
  // there is nothing to show for the clip: the old path stays and the capability remains unset.
  must(db().execute("UPDATE files SET thumb_path = 'old.jpg' WHERE id = ?1", kept));
  auto run = run_for({kept});
  Sonuc reply = sheet(kept, {5.0, 6.0});
  reply.kapak = false;
  collect_atlas_results(run, reply);
  EXPECT_EQ(field(kept, "thumb_path"), "old.jpg");
  EXPECT_EQ(field(kept, "yetenek_onizleme"), "NULL");
}

// Every failure but a sheet that could not be written is the sheet's own, so
// the clip is tried again later (an empty file too: the reason is no codec's).
TEST_F(AtlasCollector, AFailureMarksTheClipForTheFfmpegCoverAndRemovesItsModelFrames) {
  struct Row {
    std::optional<std::string> hata;
    std::int64_t size;
    const char* reason;
  };
  // Of these words, atlas_yazilamadi alone is stored as arac_yok; the others become atlas_dusdu,
  // whatever the file size. The program's own word survives in the log line, where a reply without
  // one appears as "bilinmiyor".
  for (const Row& r :
       {Row{"atlas_yazilamadi", 100, "arac_yok"}, Row{"atlas_dusdu", 0, "atlas_dusdu"},
        Row{"kodek_desteklenmiyor", 0, "atlas_dusdu"}, Row{"dosya_bozuk", 0, "atlas_dusdu"},
        Row{"dosya_bozuk", 100, "atlas_dusdu"}, Row{std::nullopt, 100, "atlas_dusdu"}}) {
    const std::string word = r.hata.value_or("bilinmiyor");
    SCOPED_TRACE(word + " " + std::to_string(r.size));
    // The size is part of the name because dosya_bozuk occurs with two sizes, and each row needs a
    // clip of its own.
    const auto id = clip(word + std::to_string(r.size) + ".mp4", r.size);
    auto run = run_for({id});
    Sonuc reply;
    reply.id = id;
    reply.ok = false;
    reply.hata = r.hata;
    collect_atlas_results(run, reply);
    EXPECT_EQ(field(id, "yetenek_onizleme"), "0");
    EXPECT_EQ(field(id, "yetenek_onizleme_neden"), r.reason);
    // The version is noted for a failure as well. plan_atlas_jobs uses it to leave out a clip that
    // this same program already failed on, provided the clip has a cover.
    EXPECT_EQ(field(id, "atlas_surum"), "v1");
    EXPECT_EQ(field(id, "thumb_path"), "NULL");
    EXPECT_FALSE(fs::exists(*run.jobs_by_id.at(id).model));
    EXPECT_NE(log_text().find("atlas veremedi, ffmpeg yedeğine bırakılıyor: id=" +
                              std::to_string(id) + " sebep=" + word),
              std::string::npos);
  }
}

TEST_F(AtlasCollector, AReplyAboutNoJobStoresNoPicturesButNotesItsVersionAndCapability) {
  const auto asked = clip("asked.mp4");
  const auto other = clip("other.mp4");
  const auto failed = clip("failed.mp4");
  // Only "asked" has a job. The paths of sheet and cover come from the job, so a reply for another
  // id has nowhere to store pictures, while version and capability are written by the id in the
  // reply.
  auto run = run_for({asked});
  collect_atlas_results(run, sheet(other, {0.4, 9.1}));
  EXPECT_EQ(run.made, 0u);
  EXPECT_EQ(field(other, "atlas_path") + field(other, "thumb_path"), "NULLNULL");
  EXPECT_EQ(field(other, "atlas_surum"), "v1");
  EXPECT_EQ(field(other, "yetenek_onizleme"), "1");
  // ok is left at its default, which the collector treats as a failure.
  Sonuc failure;
  failure.id = failed;
  failure.hata = "atlas_dusdu";
  collect_atlas_results(run, failure);
  EXPECT_EQ(field(failed, "yetenek_onizleme_neden"), "atlas_dusdu");
  EXPECT_EQ(field(failed, "atlas_surum"), "v1");
  // Replies about other clips must not touch the clip that is still waiting, nor its model folder.
  EXPECT_EQ(field(asked, "atlas_surum"), "NULL");
  EXPECT_TRUE(fs::exists(*run.jobs_by_id.at(asked).model));
}

TEST_F(AtlasCollector, ProgressGoesEveryEighthReplyAndAtTheLast) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(clip("p" + std::to_string(i) + ".mp4"));
  // The run has no jobs and its total is set by hand, so the count has to follow the replies
  // received. Ten replies give an event at 8 and one at 10; the last is sent although 10 is no
  // multiple of 8.
  auto run = run_for({});
  run.total = ids.size();
  for (auto id : ids) {
    Sonuc failure;
    failure.id = id;
    collect_atlas_results(run, failure);
  }
  std::vector<std::string> progress;
  // Other events may be in the list, so they are filtered by name. The defaults "?" and 0 make a
  // missing member show up as a wrong string in the comparison.
  for (const auto& [name, payload] : events())
    if (name == "progress")
      progress.push_back(payload.value("phase", "?") + " " +
                         std::to_string(payload.value("done", 0)) + "/" +
                         std::to_string(payload.value("total", 0)));
  EXPECT_EQ(progress, (std::vector<std::string>{"thumbs 8/10", "thumbs 10/10"}));
}

class AtlasPass : public AtlasCollector {};

TEST_F(AtlasPass, PicksTheClipsStillWithoutASheetPriorityFirst) {
  // Sets the modification time, by which the clips outside the priority list are ordered, newest
  // first.
  auto at = [&](const std::string& name, std::int64_t mtime) {
    const auto id = clip(name);
    must(db().execute("UPDATE files SET mtime = ?2 WHERE id = ?1", id, mtime));
    return id;
  };
  const auto old_one = at("old.mp4", 10);
  const auto newer = at("newer.mp4", 30);
  const auto newest = at("newest.mp4", 40);
  // The two clips of the priority list get the lowest times, 5 and 6, so they can come first by
  // priority alone.
  const auto listed = at("listed.mp4", 5);
  const auto twice = at("twice.mp4", 6);
  // This clip and the three others that must be left out carry the highest time, 50. If one
  // slipped through, it would stand right after the priority clips and break the expected order.
  const auto has_sheet = at("sheet.mp4", 50);
  must(db().execute("UPDATE files SET atlas_path = 's.jpg' WHERE id = ?1", has_sheet));
  const auto deleted = at("deleted.mp4", 50);
  must(db().execute("UPDATE files SET deleted_at = 1 WHERE id = ?1", deleted));
  const auto damaged = at("damaged.mp4", 50);
  must(
      db().execute("UPDATE files SET yetenek_onizleme = 0, yetenek_onizleme_neden = 'dosya_bozuk' "
                   "WHERE id = ?1",
                   damaged));
  // Failed with this version and has a cover: not again; no cover or
  // another version: again; failed for the sheet only: again.
  const auto tried = at("tried.mp4", 50);
  must(db().execute(
      "UPDATE files SET atlas_surum = 'v1', thumb_path = 't.jpg', yetenek_onizleme = 0, "
      "yetenek_onizleme_neden = 'atlas_dusdu' WHERE id = ?1",
      tried));
  const auto tried_bare = at("tried-bare.mp4", 20);
  must(
      db().execute("UPDATE files SET atlas_surum = 'v1', yetenek_onizleme = 0, "
                   "yetenek_onizleme_neden = 'atlas_dusdu' WHERE id = ?1",
                   tried_bare));
  const auto other_version = at("other-version.mp4", 25);
  must(db().execute(
      "UPDATE files SET atlas_surum = 'v0', thumb_path = 't.jpg', yetenek_onizleme = 0, "
      "yetenek_onizleme_neden = 'arac_yok' WHERE id = ?1",
      other_version));
  {
    // The inner scope ends the hold on the list before planning reads it. The list holds one id
    // twice and one, 999, that belongs to no clip.
    auto held = state_->filmstrip_priority.lock();
    **held = {twice, 999, listed, twice};
  }
  auto jobs = plan_atlas_jobs(*state_, "v1");
  ASSERT_TRUE(jobs) << jobs.error();
  std::vector<std::int64_t> order;
  for (const auto& job : *jobs) order.push_back(job.id);
  // A repeated id yields one job, and 999 yields none. Here "twice" follows "listed" although it
  // also stands at the head of the list. The rest go by time: 40, 30, 25, 20, 10.
  EXPECT_EQ(order, (std::vector<std::int64_t>{listed, twice, newest, newer, other_version,
                                              tried_bare, old_one}));
  EXPECT_EQ((**state_->filmstrip_priority.lock()).size(), 4u) << "the list is left as it was";
  EXPECT_TRUE(jobs->front().out.ends_with(".jpg"));
  // The format answer is kept in the database and read again at each planning, so the next plan
  // switches to heic without a restart.
  ASSERT_TRUE(store_format_answer(db(), true));
  EXPECT_TRUE(plan_atlas_jobs(*state_, "v1")->front().out.ends_with(".heic"));
}

TEST_F(AtlasPass, StoresWhatTheWorkersDrewAndNothingWhenTheProgramIsMissing) {
  const auto a = clip("a.mp4");
  const auto b = clip("b.mp4");
  // Taken before the first pass, so the comparison shows that a missing program leaves the rows as
  // they were. Such a pass is a success with 0 sheets, not an error.
  const auto before = field(a, "atlas_surum") + field(b, "yetenek_onizleme");
  auto missing = run_atlas_pass(app_.get(), *state_, {.program = (root() / "nothing").string()});
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, 0u);
  EXPECT_EQ(field(a, "atlas_surum") + field(b, "yetenek_onizleme"), before);
  // The count of running passes has to return to zero on the early way out too, not just after a
  // full pass.
  EXPECT_EQ(state_->catalogue_passes_running.load(), 0u);

  // Selects how the fake program behaves. The variable has to last until the end of the test, as
  // two passes use it.
  ScopedEnv scenario("FAKE_ATLAS_SCENARIO", "good");
  auto made = run_atlas_pass(app_.get(), *state_, {.program = fake_atlas()});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, 2u);
  for (auto id : {a, b}) {
    EXPECT_EQ(field(id, "atlas_hucre_ms"), "400,3000,6000,9100");
    EXPECT_EQ(field(id, "atlas_surum"), atlas_version(fake_atlas()));
    EXPECT_EQ(field(id, "thumb_ms"), "6000");
  }
  EXPECT_TRUE(fs::is_directory(root() / "atlas" / "model"));
  // Both clips have an atlas_path by now, so the second pass finds no candidate.
  EXPECT_EQ(*run_atlas_pass(app_.get(), *state_, {.program = fake_atlas()}), 0u) << "nothing left";
  EXPECT_EQ(state_->catalogue_passes_running.load(), 0u);
}

}  // namespace
}  // namespace corvak::atlas
