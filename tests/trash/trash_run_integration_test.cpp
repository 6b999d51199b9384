// Moving rejected clips to the trash, on real files: a file goes only while
// it still is what its row says, and what it leaves behind is counted by
// reason. The desktop's trash remembers its folder for the whole process, so
// one home serves every test here and each test works in its own folder.
#include "trash/trash_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "db/change_notification.h"
#include "db/content_identity.h"
#include "makine/generations.h"
#include "platform/path_queries.h"
#include "platform/volumes.h"
#include "runtime/error_text.h"
#include "support/catalogue_state.h"
#include "support/mounts.h"
#include "support/temp_dir.h"
#include "transfer/run.h"

namespace corvak::trash {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The desktop's trash keeps the data folder it first saw for the life of the
// process, so the whole suite shares one home.
class SuiteHome {
 public:
  static void set_up() {
    dir_ = new corvak::testing::TempDir;
    // The values are copied into strings because a later setenv may invalidate what getenv
    // returned. An unset variable is kept as nullopt, so tear_down can tell it from one set to an
    // empty text.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
      saved_.emplace_back(
          name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    ::setenv("HOME", dir_->path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_->path() / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_->path() / "state").c_str(), 1);
  }
  static void tear_down() {
    // The environment goes back before the folder is deleted, so the variables don't point at a
    // folder that is gone.
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    saved_.clear();
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path path() { return dir_->path(); }
  // The trash lies below XDG_DATA_HOME, which set_up points at data, and so not below .local/share
  // of the home.
  static fs::path trash() { return path() / "data" / "Trash"; }

 private:
  static inline corvak::testing::TempDir* dir_ = nullptr;
  static inline std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::uint64_t wall_ms_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Each test opens its own catalogue and works in its own numbered media folder, but the home and
// its trash are shared by the suite. A test that looks a file up by name in the trash therefore
// needs a name that no other test moves there.
class TrashRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SuiteHome::set_up(); }
  static void TearDownTestSuite() { SuiteHome::tear_down(); }
  void SetUp() override {
    corvak::testing::open_migrated_catalogue(catalogue_);
    // A failed ASSERT inside the helper returns only from the helper, so SetUp has to stop by
    // itself before it goes on with an unusable catalogue.
    if (HasFatalFailure()) return;
    // Static, because gtest builds a new fixture object for each test and a plain member would
    // give every test folder 1.
    static int n = 0;
    media_ = SuiteHome::path() / "media" / std::to_string(++n);
    fs::create_directories(media_);
    invalidate_listing_cache();
  }
  // Clearing the media root here also covers tests that end early through a failed ASSERT or a
  // skip.
  void TearDown() override { set_test_media_root({}); }

  // The lock lasts only for this call, so the run under test can take it next. A failed ASSERT
  // marks the test as failed but returns just from here; the caller goes on.
  void sql(const std::string& text) {
    auto held = catalogue_->lock();
    ASSERT_TRUE(held);
    auto done = (*held)->exec(text);
    ASSERT_TRUE(done) << done.error().message << "\n" << text;
  }
  std::int64_t number(const std::string& text) {
    auto held = catalogue_->lock();
    auto got = (*held)->query_int64(text);
    EXPECT_TRUE(got) << text;
    // A failed query gives -1, which no COUNT can return, so it can't pass for a real answer.
    return got.value_or(-1);
  }
  // Both an absent value and a failed query come back as nullopt.
  std::optional<std::string> text(const std::string& query) {
    auto held = catalogue_->lock();
    return (*held)->query_optional_text(query).value_or(std::nullopt);
  }

  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = media_ / name;
    // The stream is a temporary and closes at the end of the statement, so the bytes are on file
    // before row() reads the size and time.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::int64_t mtime_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mtime;
  }
  // A catalogued file as a scan leaves it: its size and time as they are now.
  void row(int id, const fs::path& path, const char* state = "reject",
           std::optional<std::int64_t> size = std::nullopt,
           std::optional<std::int64_t> mtime = std::nullopt) {
    // With an error code a missing file doesn't throw. Its size and time then default to 0, and
    // mtime_of is skipped, whose check would fail the test for a file that is meant to be gone.
    std::error_code ec;
    const auto real_size = static_cast<std::int64_t>(fs::file_size(path, ec));
    const std::string i = std::to_string(id);
    sql("INSERT INTO files (id, path, file_name, size, mtime, created_at) VALUES (" + i + ", '" +
        path.string() + "', '" + path.filename().string() + "', " +
        std::to_string(size.value_or(ec ? 0 : real_size)) + ", " +
        std::to_string(mtime.value_or(ec ? 0 : mtime_of(path))) + ", 1)");
    // A null state writes no decision, which leaves the file undecided rather than rejected.
    if (state)
      sql("INSERT INTO decisions (file_id, kind, value, created_at) VALUES (" + i + ", 'state', '" +
          state + "', 1)");
  }

  // The default environment with only the two progress callbacks replaced by recorders. They
  // capture this fixture, and each environment shares the one busy_ flag, so a test can hold the
  // flag itself and see whether a run releases it.
  TrashRunEnv env() {
    TrashRunEnv e = default_trash_run_env(*catalogue_, busy_);
    e.progress = [this](std::uint64_t done, std::uint64_t total) {
      progress_.emplace_back(done, total);
    };
    e.bytes_progress = [this](const json& payload) { bytes_.push_back(payload); };
    return e;
  }
  std::expected<TrashSummary, std::string> run(const TrashRequest& request = {}) {
    return move_rejects_to_trash(env(), request);
  }

  std::optional<Guarded<db::Connection>> catalogue_;
  std::atomic<bool> busy_{false};
  fs::path media_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
  std::vector<json> bytes_;
};

TEST_F(TrashRunTest, OnlyFilesThatStillMatchTheirRowAreMoved) {
  const std::string body(3000, 'x');
  const fs::path same = file("same.mov", body);
  row(1, same);  // no content id: computed now, stored after the move
  const fs::path edited = file("edited.mov", body);
  // One mismatch is enough to keep a file: the size agrees here, and only the time in the row is
  // 100 seconds too old.
  row(2, edited, "reject", std::nullopt, mtime_of(edited) - 100);  // other time, same size
  const fs::path other = file("other.mov", body);
  row(3, other);
  // Size and time both match for this row, so nothing but the comparison of the content can hold
  // the file back.
  sql("UPDATE files SET content_id = 'not-what-it-holds' WHERE id = 3");
  const fs::path grown = file("grown.mov", body + "y");
  // The file holds 3001 bytes while its row says 3000.
  row(4, grown, "reject", 3000);
  const fs::path empty = file("empty.mov", "");
  row(5, empty);
  row(6, media_ / "gone.mov", "reject", 10, 1);
  const fs::path known = file("known.mov", std::string(2000, 'k'));
  row(7, known);
  // The stored id is the true one for these 2000 bytes, so this row shows that a matching id lets
  // the file go.
  sql("UPDATE files SET content_id = '" + *db::compute_content_id(known, 2000) + "' WHERE id = 7");

  const auto generation = makine::search_data_generation().load();
  const auto changed_files = db::changed_files_generation();
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error();
  // Moved are same (3000 bytes), empty (0) and known (2000), which makes done 3 and bytes 5000.
  // The four changed ones are edited, other, grown and the missing gone.mov. Comparing the dumped
  // text also fixes the key names and their order.
  EXPECT_EQ(json(*summary).dump(),
            R"({"done":3,"bytes":5000,"failed":0,"changed":4,"paylasilan":0,"takili_degil":0,)"
            R"("kartta":0,"korunan":0,"teslimde":0})");
  for (const auto& kept : {edited, other, grown}) EXPECT_TRUE(fs::exists(kept)) << kept;
  for (const auto& moved : {same, empty, known}) {
    EXPECT_FALSE(fs::exists(moved)) << moved;
    const fs::path in_trash = SuiteHome::trash() / "files" / moved.filename();
    EXPECT_TRUE(fs::exists(in_trash)) << in_trash;
    EXPECT_TRUE(
        fs::exists(SuiteHome::trash() / "info" / (moved.filename().string() + ".trashinfo")));
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE deleted_at IS NOT NULL"), 3);
  // Together with the count before it this proves that exactly these rows are marked: three in
  // total, and three among 1, 5 and 7.
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE deleted_at IS NOT NULL AND id IN (1, 5, 7)"),
            3);
  // Row 1 started without an id. The one stored must equal the id of the file at its new place,
  // which shows that the move kept the content.
  EXPECT_EQ(text("SELECT content_id FROM files WHERE id = 1"),
            db::compute_content_id(SuiteHome::trash() / "files" / "same.mov", 3000));
  // An empty file gets no content id, neither in its row nor in the trashed record below, where
  // the missing id reads as a dash.
  EXPECT_EQ(text("SELECT content_id FROM files WHERE id = 5"), std::nullopt);
  EXPECT_EQ(text("SELECT trash_path FROM trashed WHERE file_id = 1"),
            (SuiteHome::trash() / "files" / "same.mov").string());
  EXPECT_EQ(text("SELECT original_path || '|' || size || '|' || COALESCE(content_id, '-') || '|' "
                 "|| (trashed_at > 0) FROM trashed WHERE file_id = 5"),
            empty.string() + "|0|-|1");
  EXPECT_EQ(number("SELECT COUNT(*) FROM trashed"), 3);
  // Three files moved raise the search generation by one, so it goes up once for the run and not
  // once per file. For the changed files it is enough that the number grew.
  EXPECT_EQ(makine::search_data_generation().load(), generation + 1);
  EXPECT_GT(db::changed_files_generation(), changed_files);
  // Skipped is 4, the files that stayed, and a run that leaves some behind is recorded as eksik;
  // the run without skips further down gives bilgi.
  EXPECT_EQ(text("SELECT seviye || ' ' || anahtar || ' ' || veri FROM bildirimler"),
            R"(eksik notify.trash_purged_partial {"done":3,"skipped":4,"bytes":5000})");
  const std::string log =
      corvak::testing::read_file(SuiteHome::path() / "state" / "Corvak" / "corvak.log");
  // The log shows only the last folder and the file name, so in test folder 1 the entry reads
  // 1/gone.mov.
  const std::string shown = media_.filename().string() + "/gone.mov";
  EXPECT_NE(log.find("çöpe taşıma atlandı (" + shown +
                     "): " + error_key_message("error.backend.file_missing")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("çöpe taşıma atlandı (" + media_.filename().string() +
                     "/edited.mov): " + error_key_message("error.backend.file_changed")),
            std::string::npos);
}

TEST_F(TrashRunTest, AFileOfAnotherLiveRowStaysAndOneFileMovesOnce) {
  const fs::path linked = file("linked.mov", "linked");
  // A hard link is a second name for the same data on disk. Row 2 keeps that data under its own
  // name, so the rejected row 1 must not be moved.
  ASSERT_EQ(::link(linked.c_str(), (media_ / "linked-copy.mov").c_str()), 0);
  row(1, linked);
  row(2, media_ / "linked-copy.mov", "keep");  // a hard link catalogued as another clip
  // One disk file under two catalogued paths, both rejected.
  const fs::path twice = file("twice.mov", "twice!");
  // Through this link the two path texts differ although the file is the same, so comparing the
  // texts would not show that rows 3 and 4 share it.
  fs::create_directory_symlink(media_, media_ / "alias");
  row(3, twice);
  row(4, media_ / "alias" / "twice.mov");

  auto summary = run();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->paylasilan, 1);
  EXPECT_EQ(summary->done, 1);
  EXPECT_EQ(summary->changed, 1) << "the second path no longer holds the file";
  EXPECT_TRUE(fs::exists(linked));
  EXPECT_TRUE(fs::exists(media_ / "linked-copy.mov"));
  EXPECT_FALSE(fs::exists(twice));
  // Exactly one of the two rows is marked as deleted; the test leaves open which one goes first.
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE deleted_at IS NOT NULL AND id IN (3, 4)"), 1);
}

TEST_F(TrashRunTest, ProtectedDeliveredAndUnpluggedFilesStay) {
  const fs::path kept = file("in-collection.mov", "a");
  row(1, kept);
  const fs::path slot = file("in-slot.mov", "bb");
  row(2, slot);
  sql("INSERT INTO collections (id, name, created_at) VALUES (1, 'K', 1);"
      "INSERT INTO collection_items (collection_id, file_id) VALUES (1, 1);"
      "INSERT INTO cekim_listeleri (id, ad, sira, created_at) VALUES (1, 'L', 0, 1);"
      "INSERT INTO cekim_kutucuklari (liste_id, sira, ad, file_id) VALUES (1, 1, 's', 2)");
  // The slot protects only where the caller names scopes.
  auto scoped = run({.scopes = std::vector<std::string>{"reject"}});
  ASSERT_TRUE(scoped) << scoped.error();
  // Both files stay, yet the count is 1, so korunan can't be read as the number of rejects left in
  // place.
  EXPECT_EQ(scoped->korunan, 1);
  EXPECT_EQ(scoped->done, 0);
  EXPECT_TRUE(fs::exists(slot));
  // An id list that is present but empty selects nothing, whereas a request without a list looks
  // at every reject.
  auto listed = run({.ids = std::vector<std::int64_t>{}});
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, TrashSummary{}) << "an empty id list counts nothing";
  // Naming ids drops the protection of the slot but not that of the collection: 1 stays and 2
  // goes. Id 99 has no row and must not make the run fail.
  auto all = run({.ids = std::vector<std::int64_t>{1, 2, 99}});
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->korunan, 1);
  EXPECT_EQ(all->done, 1);
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(slot));
}

TEST_F(TrashRunTest, ClassificationTakesTheFirstRuleThatHolds) {
  set_test_media_root(media_);
  fs::create_directories(media_ / "A" / "x");  // a leftover folder, not a mounted volume
  // The four rows differ only in what decides their class: row 1 is in a collection, 2 and 4 lie
  // below A, and 3 lies below AB.
  const std::vector<CleanupRow> rows{
      {.id = 1, .path = (media_ / "A/x/1.mov").string(), .in_collection = true},
      {.id = 2, .path = (media_ / "A/x/2.mov").string()},
      {.id = 3, .path = (media_ / "AB/x/3.mov").string()},
      {.id = 4, .path = (media_ / "A/x/4.mov").string()},
  };
  struct Case {
    TrashRequest request;
    TrashSummary counts;
    std::size_t candidates;
  };
  // The order is collection first, then the excluded root, then the missing volume. With A
  // excluded, row 1 counts as korunan although it lies below A, rows 2 and 4 as teslimde, and row
  // 3 as takili_degil. A closing slash changes nothing. An empty root covers every path, while no
  // root at all leaves the three rows to the volume check. With ids 3 and 7 only row 3 is counted,
  // as 7 has no row.
  const std::vector<Case> cases{
      // A covers A/x, never AB/x (an unplugged volume of its own).
      {{.haric_kok = (media_ / "A").string()}, {.takili_degil = 1, .korunan = 1, .teslimde = 2}, 0},
      {{.haric_kok = (media_ / "A").string() + "/"},
       {.takili_degil = 1, .korunan = 1, .teslimde = 2},
       0},
      {{.haric_kok = ""}, {.korunan = 1, .teslimde = 3}, 0},
      {{}, {.takili_degil = 3, .korunan = 1}, 0},
      {{.ids = std::vector<std::int64_t>{3, 7}, .haric_kok = (media_ / "A").string()},
       {.takili_degil = 1},
       0},
  };
  for (const auto& c : cases) {
    // The counts come back through the reference, so each case needs a fresh summary.
    TrashSummary counts;
    auto candidates = classify_trash_candidates(rows, c.request, counts);
    // Comparing the dumps also checks the counts that a case leaves at zero, and a failure prints
    // both sides in full.
    EXPECT_EQ(json(counts).dump(), json(c.counts).dump()) << c.request.haric_kok.value_or("(none)");
    EXPECT_EQ(candidates.size(), c.candidates);
  }
}

TEST_F(TrashRunTest, AFatCardWithoutATrashFolderKeepsItsFiles) {
  const corvak::testing::TempDir tree;
  std::ofstream(tree.path() / "A001.MOV") << "card";
  // The media root is set before the card is mounted below it, so that the run sees the path as
  // removable media.
  set_test_media_root(media_);
  const corvak::testing::FatCardImage card(tree.path(), media_ / "CARD", "2M");
  if (!card.mounted()) GTEST_SKIP() << card.why_not();
  row(1, media_ / "CARD" / "A001.MOV");
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error();
  // The file is counted under kartta, so a card without a trash is told apart from a file that
  // changed or a volume that is missing.
  EXPECT_EQ(summary->kartta, 1);
  EXPECT_EQ(summary->done, 0);
  EXPECT_TRUE(fs::exists(media_ / "CARD" / "A001.MOV"));
}

TEST_F(TrashRunTest, NothingToMoveStillRecordsTheNoticeAndCountsItsRepeats) {
  const fs::path kept = file("k.mov", "k");
  row(1, kept, "keep");
  // The second run is the point: the same notice again must raise the repeat count, which is read
  // below as 2, instead of standing as a new one.
  for (int i = 0; i < 2; ++i) {
    auto summary = run();
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(*summary, TrashSummary{});
  }
  EXPECT_EQ(
      text("SELECT seviye || ' ' || anahtar || ' ' || veri || ' ' || tekrar FROM bildirimler"),
      R"(bilgi notify.trash_purged {"done":0,"skipped":0,"bytes":0} 2)");
  // Without candidates the progress callback isn't called at all, not even with zero of zero.
  EXPECT_TRUE(progress_.empty());
}

TEST_F(TrashRunTest, ProgressComesAfterFilesOneSixElevenAndTwelve) {
  // The files hold 101 to 112 bytes, all of them different, so the order by size is fixed.
  for (int i = 1; i <= 12; ++i) row(i, file(std::to_string(i) + ".mov", std::string(100 + i, 'p')));
  sql("UPDATE files SET size = 1 WHERE id = 12");  // skipped: the file no longer matches
  auto summary = run();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->done, 11);
  EXPECT_EQ(summary->changed, 1);
  using Step = std::pair<std::uint64_t, std::uint64_t>;
  // Reports come after the first file, after each fifth one from there, and after the last. A
  // skipped file counts as a step too, or the run would end at 11 of 12.
  EXPECT_EQ(progress_, (std::vector<Step>{{1, 12}, {6, 12}, {11, 12}, {12, 12}}));
  ASSERT_EQ(bytes_.size(), 4u);
  // The sizes come from the rows: 1100 + 66 for files 1 to 11, plus the single byte claimed by row
  // 12, makes 1167.
  const std::int64_t total = 11 * 100 + (1 + 11) * 11 / 2 + 1;
  // Largest first: 111, 110, … ; the one-byte row comes last.
  EXPECT_EQ(bytes_[0].dump(),
            R"({"done":111,"total":)" + std::to_string(total) + R"(,"hedef":"system_trash"})");
  // The byte in row 12 is in the total but is not added to done, because that file was skipped:
  // 1166 of 1167. The step before it already stood at 1166.
  EXPECT_EQ(bytes_[3]["done"], total - 1);
  EXPECT_EQ(bytes_[2]["done"], bytes_[3]["done"]);
}

TEST_F(TrashRunTest, ASecondRunWaitsTwentySecondsForTheFlag) {
  busy_ = true;
  // The clock moves only when the run sleeps, so the full wait is played through without real
  // waiting. The callbacks hold references to these locals, which must outlive the run.
  std::uint64_t clock = 1'000'000;
  TrashRunEnv e = env();
  e.now_ms = [&] { return clock; };
  int sleeps = 0;
  e.sleep = [&](std::chrono::milliseconds d) {
    ++sleeps;
    clock += static_cast<std::uint64_t>(d.count());
  };
  const fs::path f = file("f.mov", "f");
  row(1, f);
  // Taken from the real clock, since the quiet time is compared with wall time below and not with
  // the made-up clock.
  const std::uint64_t started = wall_ms_now();
  auto summary = move_rejects_to_trash(e, {});
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), error_key_message("error.backend.busy_mutation"));
  // Twenty seconds in 400 sleeps makes 50 ms a step.
  EXPECT_EQ(sleeps, 400);
  EXPECT_TRUE(busy_) << "the other holder keeps its flag";
  EXPECT_TRUE(fs::exists(f));
  EXPECT_EQ(transfer::catalogue_writes_in_progress(), 0u);
  // Even a run that was refused moves the quiet time at least five seconds past its start.
  EXPECT_GE(quiet_until_ms(), started + 5000);

  // Once the flag is free the same file can go, and this time the run has to give back the flag it
  // took itself.
  busy_ = false;
  auto done = run();
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(busy_);
  EXPECT_EQ(transfer::catalogue_writes_in_progress(), 0u);
}

TEST_F(TrashRunTest, ASelectionThatFailsMovesNothingAndLetsGo) {
  const fs::path f = file("stays.mov", "s");
  row(1, f);
  // Without this table the query that selects the rejects fails before a file is touched. The
  // error text must carry the cause, which is why the table name is looked for in it.
  sql("DROP TABLE collection_items");
  auto summary = run();
  ASSERT_FALSE(summary);
  EXPECT_NE(summary.error().find("collection_items"), std::string::npos) << summary.error();
  EXPECT_TRUE(fs::exists(f));
  EXPECT_FALSE(busy_);
  EXPECT_EQ(transfer::catalogue_writes_in_progress(), 0u);
}

TEST_F(TrashRunTest, AFailingCatalogueWriteKeepsNoneOfIt) {
  const fs::path a = file("a.mov", "aaaa");
  const fs::path b = file("b.mov", "bbb");
  row(1, a);
  row(2, b);
  // The trigger refuses only the record of file 2, so the write for file 1 is acceptable by itself
  // and is lost only if both belong together.
  sql("CREATE TRIGGER refuse AFTER INSERT ON trashed WHEN NEW.file_id = 2 BEGIN "
      "SELECT RAISE(ABORT, 'trashed is full'); END");
  auto summary = run();
  ASSERT_FALSE(summary);
  EXPECT_NE(summary.error().find("trashed is full"), std::string::npos) << summary.error();
  // Both rows are live again, no record is left and no computed content id was kept, so the writes
  // for all files stand or fall as one transaction.
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE deleted_at IS NULL"), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM trashed"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM files WHERE content_id IS NOT NULL"), 0);
  EXPECT_FALSE(fs::exists(a)) << "moved files stay in the trash";
  EXPECT_FALSE(busy_);
  EXPECT_EQ(transfer::catalogue_writes_in_progress(), 0u);
  // Taken only now, because number() takes the same lock for itself. A transaction left open on
  // this connection would take in the writes of whoever uses it next.
  auto held = catalogue_->lock();
  EXPECT_FALSE((*held)->in_transaction());
}

}  // namespace
}  // namespace corvak::trash
