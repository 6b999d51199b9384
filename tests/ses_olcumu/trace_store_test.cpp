// The stored trace row: its columns, its version and its replacement.
#include <gtest/gtest.h>

#include "db/migration.h"
#include "db/sqlite.h"
#include "ses_olcumu/trace_store.h"

namespace corvak::ses_olcumu {
namespace {

// Writes one trace into an in-memory catalogue that went through the real migrations and reads the
// columns back with plain SQL. The files row 7 is inserted first because the trace is stored under
// that file id. A second write for the same id has to replace the whole row, so one row remains
// and its listening path becomes NULL instead of keeping the old value.
TEST(SoundTraceStore, WritesEveryColumnAndReplacesTheClipsRow) {
  auto db = db::Connection::open_in_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted));
  ASSERT_TRUE(
      db->exec("INSERT INTO files (id, path, file_name, size, mtime, created_at) "
               "VALUES (7, '/a.mov', 'a.mov', 1, 1, 0)"));
  SoundTrace trace;
  trace.zarf = {0, 127, 255};
  trace.olaylar = {{"patlama", 1000, 1500}};
  trace.dalga = {1, 2, 3, 4};
  trace.sahne = R"({"muzik":1.0})";
  trace.ort_db = -20.5;
  trace.tepe_db = -1.25;
  trace.sure_ms = 1500;
  trace.dalga_ms = 10;
  ASSERT_TRUE(write_sound_trace(*db, 7, trace, std::string("/data/proxies/ses/7.m4a")));

  auto row = db->prepare(
      "SELECT surum, sure_ms, ort_db, tepe_db, hex(zarf), olaylar, dinleme, hex(dalga), dalga_ms, "
      "sahne FROM ses_izi WHERE file_id = 7");
  ASSERT_TRUE(row);
  ASSERT_TRUE(row->step().value_or(false));
  // The trace above is given no version, so the 4 is added by write_sound_trace itself.
  EXPECT_EQ(row->column_int64(0), 4);
  EXPECT_EQ(row->column_int64(1), 1500);
  EXPECT_DOUBLE_EQ(row->column_double(2), -20.5);
  EXPECT_DOUBLE_EQ(row->column_double(3), -1.25);
  // The envelope starts with a zero byte on purpose: bound as text instead of a blob, it could be
  // cut off there. hex() makes every byte visible, 0, 127 and 255 as 007FFF.
  EXPECT_EQ(row->column_text(4), "007FFF");
  EXPECT_EQ(row->column_text(5), R"([{"tur":"patlama","bas_ms":1000,"son_ms":1500}])");
  EXPECT_EQ(row->column_text(6), "/data/proxies/ses/7.m4a");
  EXPECT_EQ(row->column_text(7), "01020304");
  EXPECT_EQ(row->column_int64(8), 10);
  EXPECT_EQ(row->column_text(9), R"({"muzik":1.0})");

  // An empty event list has to be stored as the text "[]", not as NULL.
  trace.olaylar.clear();
  ASSERT_TRUE(write_sound_trace(*db, 7, trace, std::nullopt));
  EXPECT_EQ(db->query_int64("SELECT count(*) FROM ses_izi").value_or(-1), 1);
  // The query gives 1 only when both conditions hold, and a failed query gives -1.
  EXPECT_EQ(db->query_int64("SELECT dinleme IS NULL AND olaylar = '[]' FROM ses_izi").value_or(-1),
            1);
}

TEST(SoundTraceStore, ListeningCopiesLiveUnderProxies) {
  EXPECT_EQ(audio_trace_folder("/d"), std::filesystem::path("/d/proxies/ses"));
}

}  // namespace
}  // namespace corvak::ses_olcumu
