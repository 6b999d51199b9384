// The moment writers over a migrated catalogue: user moments win over machine
// ones, markers say "analysed, nothing found", and results reach content twins.
#include "transcribe/moment_writers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "makine/generations.h"
#include "support/catalogue_state.h"

namespace corvak::transcribe {
namespace {

// Machine rows carry the source 'ai' and user rows 'kullanici'. A row inserted without a source
// counts as 'ai', which is how the tests plant an old machine result ("eski") that a writer has to
// replace.
class MomentWritersTest : public testing::CatalogueStateTest {
 protected:
  // Without `content` the clip's content identity stays NULL, so it has no twins.
  std::int64_t clip(const std::string& path, std::optional<std::string> content = std::nullopt) {
    const std::int64_t id = add_file(path, 10);
    must(db().execute("UPDATE files SET content_id = ?2 WHERE id = ?1", id, content));
    return id;
  }
  void user_moment(std::int64_t id, std::string_view kind, std::int64_t start, std::int64_t end,
                   std::string_view text = "kendi") {
    must(db().execute(
        "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source) VALUES (?1, ?2, ?3, "
        "?4, ?5, 'kullanici')",
        id, start, end, kind, text));
  }
  // "start-end:source" per row of the kind, by start.
  std::vector<std::string> rows(std::int64_t id, std::string_view kind) {
    // A missing end is shown as -1, so an open moment at 5000 reads "5000--1:ai". Ordering by
    // source as well keeps rows with the same start in a fixed order for the comparisons.
    auto stmt = db().prepare(
        "SELECT start_ms, COALESCE(end_ms, -1), source FROM moments WHERE file_id = ?1 AND kind = "
        "?2 ORDER BY start_ms, source");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->bind_all(id, kind).has_value());
    std::vector<std::string> out;
    while (stmt->step().value_or(false))
      out.push_back(std::to_string(stmt->column_int64(0)) + "-" +
                    std::to_string(stmt->column_int64(1)) + ":" + stmt->column_text(2));
    return out;
  }
  // "null", "empty" or "bytes" for the vec of the clip's marker of the kind.
  std::string marker_vec(std::int64_t id, std::string_view kind) {
    // A marker is a machine row at 0-0 with an empty text. NULL and a zero-length blob are
    // different answers here, so the NULL test is read before the length, which is itself NULL for
    // a NULL vec.
    auto stmt = db().prepare(
        "SELECT vec IS NULL, length(vec) FROM moments WHERE file_id = ?1 AND kind = ?2 AND "
        "start_ms = 0 AND end_ms = 0 AND text = '' AND source = 'ai'");
    EXPECT_TRUE(stmt->bind_all(id, kind).has_value());
    if (!stmt->step().value_or(false)) return "none";
    if (stmt->column_int64(0) == 1) return "null";
    return stmt->column_int64(1) == 0 ? "empty" : "bytes";
  }
};

TEST_F(MomentWritersTest, MachineMomentsGiveWayToTheUsersHalfOpenSpans) {
  const std::int64_t id = clip("/v/a.mov");
  // The user's span is 10000-12000 with the end left out. The input 11000-15000 overlaps it and is
  // dropped, 12000-13000 starts exactly at its end and stays, and the one at 5000 lies well before
  // it. The old 1-2 machine row goes although no user moment touches it.
  user_moment(id, "transcript", 10000, 12000);
  must(
      db().execute("INSERT INTO moments (file_id, start_ms, end_ms, kind, text) VALUES (?1, 1, 2, "
                   "'transcript', 'eski')",
                   id));
  // An open refresh request for the clip's speech; storing the new transcript has to remove it, or
  // the clip would still be listed for a refresh it has just had.
  must(db().execute("INSERT INTO yenileme_istegi VALUES (?1, 'konusma', 'dil', 0)", id));
  const std::uint64_t generation = makine::search_data_generation().load();
  const MomentInput inputs[] = {
      {.start_ms = 11000, .end_ms = 15000, .text = "örtüşen"},
      {.start_ms = 12000, .end_ms = 13000, .text = "bitişik"},
      {.start_ms = 5000, .text = "sonsuz"},
  };
  auto inserted = replace_channel_moments(db(), id, "transcript", "whisper-base:tr", inputs);
  ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
  EXPECT_EQ(*inserted, 2);
  EXPECT_EQ(rows(id, "transcript"),
            (std::vector<std::string>{"5000--1:ai", "10000-12000:kullanici", "12000-13000:ai"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM yenileme_istegi"), 0);
  // The search generation moves once for the whole call, not once for each row deleted or
  // inserted.
  EXPECT_EQ(makine::search_data_generation().load(), generation + 1);

  // No end at 5000 is the span 5000-5001: a user moment there takes it over.
  user_moment(id, "ocr", 5000, 5000);
  // The user's row ends where it starts and still blocks the millisecond at 5000. The second input
  // begins at 5001, just past it, so one of the two is stored.
  const MomentInput touching[] = {{.start_ms = 5000}, {.start_ms = 5001, .end_ms = 6000}};
  EXPECT_EQ(replace_channel_moments(db(), id, "ocr", "m", touching).value_or(-1), 1);
  EXPECT_EQ(rows(id, "ocr"), (std::vector<std::string>{"5000-5000:kullanici", "5001-6000:ai"}));
}

TEST_F(MomentWritersTest, EveryInputOverlappingLeavesOneMarkerWithAnEmptyBlob) {
  const std::int64_t id = clip("/v/a.mov");
  user_moment(id, "speech_activity", 0, 4000);
  // The second input has no end and so covers 3999-4000, the last millisecond of the user's span.
  // Both inputs are therefore dropped.
  const MomentInput inputs[] = {{.start_ms = 100, .end_ms = 900}, {.start_ms = 3999}};
  // The marker is not counted: the result is the number of inputs stored, here 0, although a
  // machine row was written.
  EXPECT_EQ(replace_channel_moments(db(), id, "speech_activity", std::string(kVadModel), inputs)
                .value_or(-1),
            0);
  EXPECT_EQ(rows(id, "speech_activity"), (std::vector<std::string>{"0-0:ai", "0-4000:kullanici"}));
  EXPECT_EQ(marker_vec(id, "speech_activity"), "empty");
  // Without user moments an empty list leaves no machine row at all.
  const std::int64_t other = clip("/v/b.mov");
  // The marker above came from inputs that all gave way to the user. An empty list does not
  // produce one, so "analysed, nothing found" has to be written with write_empty_result_marker.
  EXPECT_EQ(replace_channel_moments(db(), other, "speech_activity", "m", {}).value_or(-1), 0);
  EXPECT_TRUE(rows(other, "speech_activity").empty());
}

TEST_F(MomentWritersTest, MarkersByModel) {
  struct Row {
    std::string kind, model, vec;
    bool raw_segments_kept;
  };
  // The vec is an empty blob just for a transcript whose model is "whisper-base" itself or that
  // name followed by a colon and more; "whisper-bas" is no match, and neither is the same model
  // under another kind. The raw segments are deleted only when the voice-activity model marks the
  // transcript empty, and stay in the other rows.
  const Row table[] = {
      {"transcript", "silero-vad-v5.1.2", "null", false},
      {"transcript", "whisper-base", "empty", true},
      {"transcript", "whisper-base:auto:de@2", "empty", true},
      {"transcript", "whisper-bas", "null", true},
      {"transcript", "other", "null", true},
      {"speech_activity", "silero-vad-v5.1.2", "null", true},
      {"ocr", "whisper-base", "null", true},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.kind + " " + row.model);
    // Kind and model together make the path unique, so a row of the table does not see what an
    // earlier one left behind.
    const std::int64_t id = clip("/v/" + row.kind + row.model);
    must(db().execute("INSERT INTO ham_desifre VALUES (?1, 'm', '[]')", id));
    must(
        db().execute("INSERT INTO moments (file_id, start_ms, end_ms, kind, text) VALUES (?1, 10, "
                     "20, ?2, 'eski')",
                     id, row.kind));
    // The marker replaces the machine's 10-20 row, while this user moment has to survive beside
    // it.
    user_moment(id, row.kind, 30, 40);
    ASSERT_TRUE(write_empty_result_marker(db(), id, row.kind, row.model).has_value());
    EXPECT_EQ(rows(id, row.kind), (std::vector<std::string>{"0-0:ai", "30-40:kullanici"}));
    EXPECT_EQ(marker_vec(id, row.kind), row.vec);
    EXPECT_EQ(
        db().query_int64("SELECT COUNT(*) FROM ham_desifre WHERE file_id = ?1", id).value_or(-1),
        row.raw_segments_kept ? 1 : 0);
  }
}

TEST_F(MomentWritersTest, TwinsGetTheMachineMomentsButKeepTheirOwn) {
  const std::int64_t source = clip("/v/a.mov", "c1");
  const std::int64_t twin = clip("/w/a.mov", "c1");
  const std::int64_t deleted = clip("/x/a.mov", "c1");
  // A deleted file with the same content is left out of the copying, which the empty row list at
  // the end confirms.
  must(db().execute("UPDATE files SET deleted_at = 5 WHERE id = ?1", deleted));
  const std::int64_t unrelated = clip("/v/b.mov", "c2");
  const std::int64_t no_content = clip("/v/c.mov");
  clip("/v/d.mov");  // another NULL content identity is no twin of the one above

  const MomentInput inputs[] = {{.start_ms = 1000, .end_ms = 2000, .text = "bir"},
                                {.start_ms = 3000, .end_ms = 4000, .text = "iki"}};
  ASSERT_TRUE(replace_channel_moments(db(), source, "transcript", "whisper-base:tr", inputs));
  must(db().execute("INSERT INTO ham_desifre VALUES (?1, 'whisper-base:tr', '[1]')", source));
  // This overlaps the source's second moment, 3000-4000, so the twin receives the first one alone.
  // The 7-8 row added next is an old machine result and must disappear.
  user_moment(twin, "transcript", 3000, 3500);
  must(
      db().execute("INSERT INTO moments (file_id, start_ms, end_ms, kind, text) VALUES (?1, 7, 8, "
                   "'transcript', 'eski')",
                   twin));
  must(db().execute("INSERT INTO yenileme_istegi VALUES (?1, 'konusma', 'dil', 0)", twin));

  auto copied = copy_results_to_content_twins(db(), source, "transcript");
  ASSERT_TRUE(copied.has_value()) << copied.error().message;
  EXPECT_EQ(*copied, 1);
  EXPECT_EQ(rows(twin, "transcript"),
            (std::vector<std::string>{"1000-2000:ai", "3000-3500:kullanici"}));
  // The raw segments are copied whole, even though one of the moments made from them gave way to
  // the twin's own.
  EXPECT_EQ(db().query_optional_text("SELECT bolutler FROM ham_desifre WHERE file_id = ?1", twin)
                .value_or(std::nullopt),
            "[1]");
  // The twin's refresh request is settled by the copy, just as a transcript of its own would
  // settle it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM yenileme_istegi"), 0);
  EXPECT_TRUE(rows(deleted, "transcript").empty());
  EXPECT_TRUE(rows(unrelated, "transcript").empty());
  // A clip without a content identity is no error: it gives 0 copies and an empty twin list. SQL's
  // NULL equals nothing, not even another NULL.
  EXPECT_EQ(copy_results_to_content_twins(db(), no_content, "transcript").value_or(-1), 0);
  EXPECT_EQ(content_twins(db(), no_content).value_or(std::vector<std::int64_t>{-1}),
            std::vector<std::int64_t>{});
}

TEST_F(MomentWritersTest, AFailingWriteUndoesItsUnitAndIsLoggedWithItsContext) {
  const std::int64_t id = clip("/v/a.mov");
  must(
      db().execute("INSERT INTO moments (file_id, start_ms, end_ms, kind, text) VALUES (?1, 1, 2, "
                   "'ocr', 'eski')",
                   id));
  // A trigger refuses new rows: the delete before it must not stay done.
  must(
      db().exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON moments BEGIN SELECT RAISE(ABORT, "
                "'dolu'); END"));
  const MomentInput inputs[] = {{.start_ms = 10, .end_ms = 20}};
  auto outcome = replace_channel_moments(db(), id, "ocr", "m", inputs);
  ASSERT_FALSE(outcome.has_value());
  // In SQLite, RAISE(ABORT) takes back just the failing INSERT and leaves the transaction open.
  // The old row is therefore still here only if the writer also rolled back its own delete.
  EXPECT_EQ(rows(id, "ocr"), (std::vector<std::string>{"1-2:ai"}));
  // A transaction left open would make the next writer on this connection fail or join the broken
  // unit.
  EXPECT_FALSE(db().in_transaction());
  log_warning_with_error("VAD", id, outcome);
  // A successful outcome goes through the same call and must not log a failure, so the count below
  // stays at one.
  log_warning_with_error("VAD", id, db::SqlResult<void>{});
  EXPECT_EQ(count_of(log_text(), "VAD: sonuç yazılamadı (klip " + std::to_string(id) + "): dolu"),
            1u)
      << log_text();
}

}  // namespace
}  // namespace corvak::transcribe
