// The shell's own commands through corvak-driver, as the page calls them:
// notifications, settings and the theme, notes, shot lists, the memory-copy
// estimate, files to the clipboard, the drag tick and retrying given-up analysis.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/catalogue_open.h"
#include "db/sqlite.h"
#include "support/driver_run.h"
#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using corvak::testing::answer_for;
using corvak::testing::DriverHome;
using corvak::testing::DriverRun;
using corvak::testing::write_file;
using nlohmann::json;

// Sends each test's requests to the driver as one batch and inspects the answers afterwards by
// request id. Requests in a batch share one catalogue, so later ones see what earlier ones stored
// and their order is part of the test. Rows a test needs beforehand go in through seed() before
// run(); results that no command reports are read with open_after_run() once the run has ended.
class KabukCommandsTest : public ::testing::Test {
 protected:
  // Writes rows into the catalogue before the run, through the real opening.
  void seed(const std::string& sql) {
    // No driver has run in this home yet, so the data folder has to be made before the catalogue
    // can be opened in it.
    fs::create_directories(home_.data());
    auto db = corvak::db::open_catalogue(home_.data() / "corvak.db");
    ASSERT_TRUE(db.has_value()) << db.error().text();
    auto done = db->exec(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  // Read-only, so a check cannot change what the run left behind.
  corvak::db::Connection open_after_run() {
    auto db =
        corvak::db::Connection::open(home_.data() / "corvak.db", corvak::db::OpenMode::ReadOnly);
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
  }

  // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value; the log
  // is printed when the exit status is not 0.
  DriverRun run(const std::vector<json>& requests) {
    auto done = home_.run(requests);
    EXPECT_EQ(done.status, 0) << done.log;
    return done;
  }

  static json request(int id, const char* cmd, json args = json::object()) {
    return {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
  }
  // The fallback text keeps a missing "ok" apart from an "ok" that is null, which many commands
  // answer on success.
  static json ok(const DriverRun& r, int id) {
    return answer_for(r, id).value("ok", json("<no ok>"));
  }
  static json err(const DriverRun& r, int id) {
    return answer_for(r, id).value("err", json("<no err>"));
  }

  DriverHome home_;
};

// The clips differ where the tests need it: clip 1 has a note to be replaced and clip 2 has none,
// and the first two durations add up to just under two seconds.
constexpr const char* kClips =
    "INSERT INTO files (id, path, file_name, size, created_at, duration_ms, title, note) VALUES\n"
    "  (1, '/m/a.mov', 'a.mov', 1, 1, 1500, '  ', 'eski'),\n"
    "  (2, '/m/b.mov', 'b.mov', 1, 1, 499, 'Röportaj', NULL),\n"
    "  (3, '/m/c.mov', 'c.mov', 1, 1, 60000, NULL, NULL);\n";

TEST_F(KabukCommandsTest, NotificationsAreRecordedCountedMarkedAndCleared) {
  // Every notice has the same source and signature unless extra overrides a key, so repeats meet
  // the earlier row.
  auto notice = [](int id, json extra = json::object()) {
    json args = {{"seviye", "bilgi"}, {"anahtar", "notify.trash_emptied"},
                 {"veri", nullptr},   {"eylem", nullptr},
                 {"kaynak", "cop"},   {"imza", "1"},
                 {"yeniOlay", false}, {"tekrarSay", true},
                 {"durum", false}};
    args.update(extra);
    return request(id, "notify", args);
  };
  const auto r = run({
      notice(1),
      notice(2),
      request(3, "notifications"),
      request(4, "notifications_mark_read", {{"ids", {1, 1, 7}}}),
      request(5, "notifications_mark_read"),
      request(6, "notifications_clear"),
      // The user cleared it: the same source and signature stay quiet...
      notice(7, {{"tekrarSay", false}}),
      // ...unless the caller reports a new event.
      notice(8, {{"yeniOlay", true}}),
      request(9, "notify", {{"seviye", "bilgi"}, {"anahtar", "x"}}),
      request(10, "notify",
              {{"seviye", "bilgi"},
               {"anahtar", "x"},
               {"yeniOlay", 1},
               {"tekrarSay", false},
               {"durum", false}}),
  });
  EXPECT_EQ(ok(r, 1), (json{{"id", 1}, {"yeni", true}}));
  EXPECT_EQ(ok(r, 2), (json{{"id", 1}, {"yeni", false}}));
  const json rows = ok(r, 3);
  ASSERT_EQ(rows.size(), 1u);
  // Both notices went into one row: the second raised the count instead of adding a row.
  EXPECT_EQ(rows[0]["tekrar"], 2);
  EXPECT_EQ(rows[0]["okundu"], 0);
  EXPECT_EQ(rows[0]["anahtar"], "notify.trash_emptied");
  EXPECT_TRUE(rows[0]["veri"].is_null());
  // Counts rows changed, not ids given: 1 is listed twice and 7 does not exist.
  EXPECT_EQ(ok(r, 4), 1);
  // Without ids there is still nothing to mark, as the only row was read by request 4.
  EXPECT_EQ(ok(r, 5), 0);
  EXPECT_EQ(ok(r, 6), 1);
  EXPECT_EQ(ok(r, 7), (json{{"id", nullptr}, {"yeni", false}}));
  // The new row gets id 2; the id of the cleared row is not used again.
  EXPECT_EQ(ok(r, 8), (json{{"id", 2}, {"yeni", true}}));
  EXPECT_EQ(
      err(r, 9),
      "invalid args `yeniOlay` for command `notify`: command notify missing required key yeniOlay");
  // The integer 1 is not taken for true.
  EXPECT_EQ(err(r, 10),
            "invalid args `yeniOlay` for command `notify`: invalid type: integer `1`, expected a "
            "boolean");
}

TEST_F(KabukCommandsTest, SettingsAndTheThemeFollowTheStoredWords) {
  const auto r = run({
      request(1, "get_setting", {{"key", "ui.cardSize"}}),
      request(2, "set_setting", {{"key", "ui.cardSize"}, {"value", ""}}),
      request(3, "get_setting", {{"key", "ui.cardSize"}}),
      request(4, "get_tema"),
      request(5, "set_tema", {{"tema", "Koyu"}}),
      request(6, "set_tema", {{"tema", "acik"}}),
      request(7, "get_tema"),
      request(8, "set_setting", {{"key", "ui.tema"}, {"value", "KOYU"}}),
      request(9, "get_tema"),
      request(10, "set_setting", {{"key", "ui.tema"}}),
  });
  EXPECT_EQ(ok(r, 1), nullptr);
  EXPECT_EQ(ok(r, 2), nullptr);
  // An empty text is a stored value and reads back as "", unlike the unset key of request 1, which
  // is null.
  EXPECT_EQ(ok(r, 3), "");
  EXPECT_EQ(ok(r, 4), "koyu");
  // The theme word is matched with its case, so "Koyu" is refused although "koyu" is a theme.
  EXPECT_EQ(err(r, 5), "bilinmeyen tema: Koyu");
  EXPECT_EQ(ok(r, 6), nullptr);
  EXPECT_EQ(ok(r, 7), "acik");
  // Request 8 writes the key past the check in set_tema. The answer is neither the earlier "acik"
  // nor the raw "KOYU".
  EXPECT_EQ(ok(r, 9), "koyu");
  EXPECT_EQ(err(r, 10),
            "invalid args `value` for command `set_setting`: command set_setting missing required "
            "key value");
}

TEST_F(KabukCommandsTest, ANoteChangeIsOneUndoGroupWithEachPreviousNote) {
  seed(kClips);
  const auto r = run({
      request(1, "set_note", {{"ids", {1, 2}}, {"note", "  yeni not \n"}}),
      request(2, "set_note", {{"ids", {2}}, {"note", " \t "}}),
      request(3, "set_note", {{"ids", json::array()}, {"note", "boş liste"}}),
      request(4, "set_note", {{"note", "x"}}),
      // An id without a clip fails the whole change: nothing of it stays.
      request(5, "set_note", {{"ids", {1, 99}}, {"note", "kaybolur"}}),
  });
  EXPECT_EQ(ok(r, 1), nullptr);
  EXPECT_EQ(ok(r, 2), nullptr);
  // An empty list succeeds and leaves no undo row, as the list of rows below shows.
  EXPECT_EQ(ok(r, 3), nullptr);
  EXPECT_EQ(err(r, 4),
            "invalid args `ids` for command `set_note`: command set_note missing required key ids");
  // Clip 1 comes first and exists, yet its note must still be "yeni not" below, because the
  // failure at 99 undoes the whole request.
  EXPECT_EQ(err(r, 5), "FOREIGN KEY constraint failed");

  auto db = open_after_run();
  EXPECT_EQ(db.query_optional_text("SELECT note FROM files WHERE id = 1").value(), "yeni not");
  // A note of nothing but white space is stored as NULL, not as an empty text.
  EXPECT_EQ(db.query_optional_text("SELECT note FROM files WHERE id = 2").value(), std::nullopt);
  // COALESCE turns NULL into a visible sign, so no previous note differs from an empty one.
  auto undo = db.prepare(
      "SELECT grup, tur, file_id, COALESCE(onceki, '∅'), COALESCE(sonraki, '∅') FROM eylemler "
      "ORDER BY id");
  ASSERT_TRUE(undo.has_value());
  std::vector<std::string> rows;
  while (undo->step().value()) {
    rows.push_back(std::to_string(undo->column_int64(0)) + " " + undo->column_text(1) + " " +
                   std::to_string(undo->column_int64(2)) + " " + undo->column_text(3) + " → " +
                   undo->column_text(4));
  }
  // Request 1 changed two clips under group 1, each with its own previous note; request 2 opened
  // group 2.
  EXPECT_EQ(rows, (std::vector<std::string>{"1 note 1 eski → yeni not", "1 note 2 ∅ → yeni not",
                                            "2 note 2 yeni not → ∅"}));
}

TEST_F(KabukCommandsTest, TheMemoryCopyEstimateCountsClipsWhoseNewestStateIsReject) {
  // Clip 3 must stay out: its newest state is "pick", and the later "reject" is a rating, not a
  // state.
  seed(std::string(kClips) +
       "INSERT INTO decisions (file_id, kind, value, created_at) VALUES\n"
       "  (1, 'state', 'reject', 1), (2, 'state', 'reject', 1),\n"
       "  (3, 'state', 'reject', 1), (3, 'state', 'pick', 2), (3, 'rating', 'reject', 3);\n");
  const auto r = run({
      request(1, "recall_ani_tahmini"),
      request(2, "set_setting", {{"key", "plugin.recall.enabled"}, {"value", "0"}}),
      request(3, "recall_ani_tahmini"),
  });
  // 1500 + 499 ms count as one whole second.
  EXPECT_EQ(ok(r, 1), (json{{"adet", 2}, {"k540", 112000}, {"k720", 187000}, {"k1080", 387000}}));
  EXPECT_EQ(err(r, 3), "corvak:error:{\"key\":\"error.plugin.disabled\"}");
}

TEST_F(KabukCommandsTest, RetryingGivenUpClipsKeepsCountersOfDamagedFiles) {
  seed(std::string(kClips) +
       "UPDATE files SET yetenek_onizleme = 0, yetenek_onizleme_neden = 'dosya_bozuk' WHERE id = "
       "1;\n"
       "UPDATE files SET yetenek_onizleme = 0, yetenek_onizleme_neden = 'arac_yok' WHERE id = 2;\n"
       "INSERT INTO cozum_hatasi (file_id, kanal, sayi) VALUES (1, 'gorsel', 3), (2, 'gorsel', 3), "
       "(3, 'ocr', 2);\n");
  const auto r =
      run({request(1, "cozulemeyenleri_yeniden_dene"), request(2, "cozulemeyenleri_yeniden_dene")});
  // Clips 2 and 3 are released: one failed for a missing tool, the other has no reason recorded.
  // Clip 1 is marked "dosya_bozuk" and keeps its counter, so the second request finds nothing to
  // release.
  EXPECT_EQ(ok(r, 1), 2);
  EXPECT_EQ(ok(r, 2), 0);
  auto db = open_after_run();
  EXPECT_EQ(db.query_int64("SELECT group_concat(file_id) FROM cozum_hatasi").value(), 1);
}

TEST_F(KabukCommandsTest, FilesForTheClipboardAndTheDragTick) {
  write_file(home_.path() / "a.mov", "x");
  const std::string a = (home_.path() / "a.mov").string();
  // None of the four paths in request 1 is usable: one is relative, one empty, one has a leading
  // space that is not trimmed, and one names no file.
  const auto r = run({
      request(1, "dosyalari_panoya_kopyala",
              {{"paths", {"relative.mov", "", " " + a, a + ".yok"}}}),
      // Usable paths, but without a window system there is no clipboard to take them.
      request(2, "dosyalari_panoya_kopyala", {{"paths", {a}}}),
      request(3, "hedef_tiki"),
  });
  EXPECT_EQ(err(r, 1), "corvak:error:{\"key\":\"error.backend.file_missing\"}");
  // A different error from request 1 shows that the path was accepted and that the clipboard step
  // failed.
  EXPECT_EQ(err(r, 2), "corvak:error:{\"key\":\"error.unknown\"}");
  EXPECT_EQ(ok(r, 3), nullptr);
}

}  // namespace
