// Stored transcripts filtered again under the current line rules.
#include "konusma_kalibre/refilter.h"

#include <gtest/gtest.h>

#include "db/settings.h"
#include "support/catalogue_state.h"

namespace corvak::konusma_kalibre {
namespace {

class RefilterTest : public testing::CatalogueStateTest {
 protected:
  // Five bound values fill the row: ?2 serves as the start and, plus 900 ms, as the end.
  void line(std::int64_t id, std::int64_t start, const std::string& text, const std::string& source,
            const std::string& model = "whisper-base:en") {
    must(
        db().execute("INSERT INTO moments (file_id, start_ms, end_ms, kind, text, source, model) "
                     "VALUES (?1, ?2, ?2 + 900, "
                     "'transcript', ?3, ?4, ?5)",
                     id, start, text, source, model));
  }
  // Gives the file's transcript rows as one line each, sorted so that the comparison is stable.
  // COALESCE is needed because joining a NULL model with || would make the whole row NULL.
  std::string rows(std::int64_t id) {
    auto stmt = db().prepare(
        "SELECT start_ms || ':' || text || ':' || source || ':' || COALESCE(model, '') FROM "
        "moments "
        "WHERE file_id = ?1 AND kind = 'transcript' ORDER BY start_ms, source");
    EXPECT_TRUE(stmt && stmt->bind_all(id));
    std::string out;
    while (stmt->step().value_or(false)) out += stmt->column_text(0) + "\n";
    return out;
  }
};

TEST_F(RefilterTest, InventedLinesGoUserLinesStayAndTheVersionIsWritten) {
  const std::int64_t only = add_file("/v/only.mov", 10);
  const std::int64_t user = add_file("/v/user.mov", 10);
  const std::int64_t loop = add_file("/v/loop.mov", 10);
  line(only, 4000, "Thank you for watching", "ai", "whisper-base:auto:en@turbo-b3-s4");
  line(user, 4000, "Thank you for watching", "kullanici");
  line(loop, 0, "take take take take", "ai");
  line(loop, 1000, "We start at noon.", "ai");
  EXPECT_TRUE(refilter_need(db()).needed);
  // The previous version comes from refilter_need and ends up in the log. With no version stored
  // yet it is 0, hence "0 → 1" below.
  refilter_stored_transcripts(db(), refilter_need(db()).previous);
  // Losing its last line does not leave the file without transcript rows: an empty one at 0
  // remains and keeps the model name. The user's line has the same text but another source, so it
  // is untouched. The loop is shortened in place, which makes two changed lines in two clips.
  EXPECT_EQ(rows(only), "0::ai:whisper-base:auto:en@turbo-b3-s4\n");
  EXPECT_EQ(rows(user), "4000:Thank you for watching:kullanici:whisper-base:en\n");
  EXPECT_EQ(rows(loop), "0:take:ai:whisper-base:en\n1000:We start at noon.:ai:whisper-base:en\n");
  EXPECT_NE(
      log_text().find("konuşma süzgeci 0 → 1: 2 klipte 2 uydurma satır silindi ya da kırpıldı"),
      std::string::npos)
      << log_text();
  EXPECT_EQ(db::read_setting(db(), kFilterVersionKey), "1");
  EXPECT_FALSE(refilter_need(db()).needed);
}

// The whole text must be the number: a sign is accepted, but a leading space, a trailing letter or
// an empty text gives no version instead of 0.
TEST(FilterVersion, IsReadAsASignedDecimal) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> version;
  };
  const Case cases[] = {{"1", 1},
                        {"+2", 2},
                        {"-1", -1},
                        {"0", 0},
                        {"", std::nullopt},
                        {"1a", std::nullopt},
                        {" 1", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_filter_version(c.text), c.version) << c.text;
}

}  // namespace
}  // namespace corvak::konusma_kalibre
