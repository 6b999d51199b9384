// The file-row upsert: new rows, the per-column rules of a rescan, removed
// rows revived only for the same content, cameras, and size changes.
#include "db/file_upsert.h"

#include <gtest/gtest.h>

#include "db/catalogue_fixture.h"
#include "db/change_notification.h"
#include "db/content_identity.h"
#include "db/file_rows.h"
#include "db/live_catalogue_fixture.h"
#include "support/temp_dir.h"

namespace corvak::db {
namespace {

using testing::must;
using testing::write_file_bytes;

// Feeds hand-built records for one path to upsert_probed_file and reads the resulting rows back.
// record gives the same size, time and signature unless told otherwise, so a test changes just the
// property it is about. Usage counts arrive in counted_ through the hook set in SetUp.
// RemovedRowTest adds a clip that was rated and then removed. Rows are looked up by path, so once
// an old row is set aside, id() answers for its successor; the tests keep the old id in a variable
// for that reason.
class FileUpsertTest : public testing::LiveCatalogueTest {
 protected:
  void SetUp() override {
    LiveCatalogueTest::SetUp();
    services_.count_new_media = [this](const MediaEventProperties& p) { counted_.push_back(p); };
  }
  MediaRecord record(std::int64_t size = 4000, std::int64_t mtime = 100) {
    MediaRecord r;
    r.path = file("clip.mov").string();
    r.file_name = "clip.mov";
    r.size = size;
    r.mtime = mtime;
    r.signature = "sig";
    return r;
  }
  // The given time shows up as created_at, both in a new file row and in the decisions a size
  // change writes.
  void upsert(const MediaRecord& r, std::int64_t now = 1000) {
    must(upsert_probed_file(db(), r, now, services_));
  }
  // The name is joined into the statement because SQLite cannot bind a column name. A missing row
  // and a NULL both give nullopt, so id() may be called only while a row has this path.
  template <class T = std::int64_t>
  std::optional<T> column(std::string_view name) {
    auto stmt = must(db().prepare("SELECT " + std::string(name) + " FROM files WHERE path = ?1"));
    must(stmt.bind(1, file("clip.mov").string()));
    if (!must(stmt.step())) return std::nullopt;
    if constexpr (std::is_same_v<T, std::string>) {
      return stmt.column_optional_text(0);
    } else if constexpr (std::is_same_v<T, double>) {
      return stmt.column_optional_double(0);
    } else {
      return stmt.column_optional_int64(0);
    }
  }
  std::int64_t id() { return *column("id"); }
  std::int64_t count(std::string_view sql) { return must(db().query_int64(sql)); }

  UpsertServices services_;
  std::vector<MediaEventProperties> counted_;
};

TEST_F(FileUpsertTest, ANewRowGetsItsClipCameraAndOneUsageCount) {
  MediaRecord r = record();
  r.duration_ms = 5000;
  // The camera's name loses the outer spaces, the ideographic one included, and keeps the inner
  // one.
  r.camera_raw = "  Cam A\u3000";
  r.yetenek_katalog = true;
  r.codec = "h264";
  upsert(r, 1234);
  EXPECT_EQ(column("created_at"), 1234);
  EXPECT_EQ(column("quicktime_tarihi_okundu"), 1);
  // The upsert leaves the identity of a new row empty.
  EXPECT_EQ(column("content_id"), std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM clips WHERE is_whole_file = 1 AND end_ms = 5000"), 1);
  EXPECT_EQ(must(db().query_optional_text("SELECT display_name FROM cameras")), "Cam A");
  ASSERT_EQ(counted_.size(), 1u);
  EXPECT_EQ(counted_[0].codec, "h264");
  EXPECT_TRUE(counted_[0].file_system_type);
  upsert(r);  // a live row is not counted again
  EXPECT_EQ(counted_.size(), 1u);
  EXPECT_EQ(count("SELECT count(*) FROM clips"), 1);
}

TEST_F(FileUpsertTest, AFailedProbeKeepsWhatWasKnown) {
  MediaRecord r = record();
  r.yetenek_katalog = true;
  // Zero is a real value here and must come back as 0, not as missing.
  r.video_akisi = 0;
  r.ses_akisi = 1;
  r.iso = 800;
  r.lat = 41.0;
  r.lon = 29.0;
  r.odak_mm = 35.0;
  r.odak_esdeger = true;
  r.captured_at = 500;
  r.cekim_saat_dilimi = 10800;
  r.camera_raw = "A";
  upsert(r);
  must(db().exec("UPDATE files SET yer = 'İstanbul'"));
  // This record carries none of the values set above except a different camera, so whatever is
  // still in the row afterwards was kept by the upsert.
  MediaRecord failed = record();
  failed.yetenek_katalog = false;
  failed.yetenek_katalog_neden = "dosya_bozuk";
  failed.camera_raw = "B";
  upsert(failed);
  EXPECT_EQ(column("video_akisi"), 0);
  EXPECT_EQ(column("ses_akisi"), 1);
  EXPECT_EQ(column("iso"), 800);
  EXPECT_EQ(column<double>("lat"), 41.0);
  EXPECT_EQ(column<std::string>("yer"), "İstanbul");
  EXPECT_EQ(column<double>("odak_mm"), 35.0);
  EXPECT_EQ(column("captured_at"), 500);
  EXPECT_EQ(column("cekim_saat_dilimi"), 10800);
  EXPECT_EQ(column<std::string>("camera_raw"), "A");  // a camera once set stays
  EXPECT_EQ(column("yetenek_katalog"), 0);
  EXPECT_EQ(column<std::string>("yetenek_katalog_neden"), "dosya_bozuk");
  EXPECT_EQ(column("quicktime_tarihi_okundu"), 1);
  // Without a gazetteer a rescan with coordinates leaves the place alone too.
  upsert(r);
  EXPECT_EQ(column<std::string>("yer"), "İstanbul");
  // A successful read that found no sound replaces the chosen streams.
  MediaRecord silent = record();
  silent.yetenek_katalog = true;
  upsert(silent);
  EXPECT_EQ(column("ses_akisi"), std::nullopt);
}

TEST_F(FileUpsertTest, ANewSizeClearsStateAndRatingOnlyWhereDecisionsExist) {
  upsert(record());
  must(
      db().execute("UPDATE files SET content_id = 'x', thumb_path = '/t.jpg' WHERE id = ?1", id()));
  // Only the time moves, from 100 to 200: the identity can no longer be relied on and goes, while
  // the cover's path stays.
  upsert(record(4000, 200));
  EXPECT_EQ(column<std::string>("content_id"), std::nullopt);
  EXPECT_EQ(column<std::string>("thumb_path"), "/t.jpg");
  // The size changes, but the file has no decisions to clear, so no rows are written.
  upsert(record(5000, 200));
  EXPECT_EQ(count("SELECT count(*) FROM decisions"), 0);
  must(db().execute(
      "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (?1, 'rating', '4', 1)",
      id()));
  // One rating is enough for both kinds to be cleared. Clearing adds rows with a NULL value
  // instead of deleting, and the order by id shows state written before rating.
  upsert(record(6000, 200), 77);
  EXPECT_EQ(count("SELECT count(*) FROM decisions WHERE value IS NULL AND created_at = 77"), 2);
  EXPECT_EQ(must(db().query_optional_text("SELECT group_concat(kind, ',') FROM (SELECT kind FROM "
                                          "decisions WHERE value IS NULL ORDER BY id)")),
            "state,rating");
}

class RemovedRowTest : public FileUpsertTest {
 protected:
  // A clip the user rated and then removed from the library.
  std::int64_t removed_clip(const std::string& content, std::optional<std::string> content_id) {
    // The bytes must be on disk before a caller's upsert, since the re-check may read them.
    write_file_bytes(file("clip.mov"), content);
    upsert(record(static_cast<std::int64_t>(content.size())));
    const std::int64_t old = id();
    must(db().execute("UPDATE files SET deleted_at = 5, content_id = ?2 WHERE id = ?1", old,
                      content_id));
    must(db().execute(
        "INSERT INTO decisions (file_id, kind, value, created_at) VALUES (?1, 'rating', '5', 1)",
        old));
    // The trash path equals the original path, as for a clip whose file stayed where it was.
    must(
        db().execute("INSERT INTO trashed (file_id, original_path, trash_path, size, trashed_at) "
                     "VALUES (?1, ?2, ?2, 1, 1)",
                     old, file("clip.mov").string()));
    return old;
  }
  std::int64_t ratings_of(std::int64_t file_id) {
    return must(db().query_int64("SELECT count(*) FROM decisions WHERE file_id = ?1", file_id));
  }
};

TEST_F(RemovedRowTest, TheSameFileComesBack) {
  const std::string content(4000, 'a');
  const std::int64_t old = removed_clip(content, compute_content_id(file("clip.mov"), 4000));
  const std::uint64_t generation = changed_files_generation();
  // Size and time both match the row, and the removed row comes back under its old id without its
  // trash entry.
  upsert(record(4000));
  EXPECT_EQ(id(), old);
  EXPECT_EQ(column("deleted_at"), std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM trashed"), 0);
  EXPECT_EQ(changed_file_ids_since(generation)->ids, (std::vector<std::int64_t>{old}));
  // A touched but identical file also comes back with its decisions.
  must(db().execute("UPDATE files SET deleted_at = 5, content_id = ?2 WHERE id = ?1", old,
                    compute_content_id(file("clip.mov"), 4000)));
  // The time is now 300 instead of 100, so the stored identity has to match the file for the row
  // to be revived.
  upsert(record(4000, 300));
  EXPECT_EQ(id(), old);
  EXPECT_EQ(ratings_of(old), 1);
}

TEST_F(RemovedRowTest, OtherContentOfTheSameSizeGetsAFreshRow) {
  const std::int64_t old = removed_clip(std::string(4000, 'a'), "0123456789abcdef");
  write_file_bytes(file("clip.mov"), std::string(4000, 'b'));
  upsert(record(4000, 300));  // the re-check runs before the row is revived
  EXPECT_NE(id(), old);
  EXPECT_EQ(ratings_of(id()), 0);
  EXPECT_EQ(ratings_of(old), 1);
  EXPECT_EQ(must(db().query_optional_text("SELECT path FROM files WHERE id = ?1", old)),
            set_aside_path(file("clip.mov").string(), old));
  // One count comes from the first upsert in removed_clip and one from the fresh row.
  EXPECT_EQ(counted_.size(), 2u);
}

TEST_F(RemovedRowTest, ContentThatCannotBeComparedIsNotRevived) {
  // The file is in fact the same, but without a stored identity nothing proves it once the time
  // differs, so the old rating is not carried over.
  const std::int64_t without_identity = removed_clip(std::string(4000, 'a'), std::nullopt);
  upsert(record(4000, 300));
  EXPECT_NE(id(), without_identity);
  EXPECT_EQ(ratings_of(id()), 0);
}

TEST_F(RemovedRowTest, AnotherSizeSetsTheOldRowAside) {
  const std::int64_t old = removed_clip(std::string(4000, 'a'), std::nullopt);
  // The file on disk still has 4000 bytes; the record's 9000 against the row's 4000 settles it.
  upsert(record(9000));
  EXPECT_NE(id(), old);
  EXPECT_EQ(ratings_of(old), 1);
  EXPECT_EQ(count("SELECT count(*) FROM files"), 2);
}

TEST_F(FileUpsertTest, CameraRulesAndBlankKeys) {
  // The rule is found by the signature that record() puts into each record.
  must(db().exec("INSERT INTO camera_rules (signature, camera_raw) VALUES ('sig', 'Ruled')"));
  MediaRecord blank = record();
  // Text of nothing but white space makes no camera, yet it is stored as given and also keeps the
  // rule from filling the column.
  blank.camera_raw = " \u00a0";
  upsert(blank);
  EXPECT_EQ(count("SELECT count(*) FROM cameras"), 0);
  EXPECT_EQ(column<std::string>("camera_raw"), " \u00a0");
  // A camera once set stays, so the rule can be seen at work only on a new row.
  must(db().exec("DELETE FROM files"));
  upsert(record());
  EXPECT_EQ(column<std::string>("camera_raw"), "Ruled");
}

TEST(TrimUnicodeWhiteTest, Cases) {
  // The no-break space inside the name is kept; only the ends are trimmed.
  EXPECT_EQ(trim_unicode_white("\u2003 Cam\u00a0A \t\u3000"), "Cam\u00a0A");
  EXPECT_EQ(trim_unicode_white(" \u00a0 "), "");
  // A byte that is not valid UTF-8 is kept and ends the trimming at that side.
  EXPECT_EQ(trim_unicode_white("\xff x"), "\xff x");
}

}  // namespace
}  // namespace corvak::db
