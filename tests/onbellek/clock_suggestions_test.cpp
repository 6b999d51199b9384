/*
 * Checks how camera clock estimates become notices. A stubbed estimator hands
 * record_clock_suggestions a list of rows; the new suggestion is compared with the one remembered
 * in settings under the lower-cased camera name, a notice is added if needed, and then the new
 * value is stored. An error from the estimator or the database is logged and ends the run with the
 * count so far.
 */
#include "onbellek/clock_suggestions.h"

#include <gtest/gtest.h>

#include "db/settings.h"
#include "support/catalogue_state.h"

namespace corvak::onbellek {
namespace {

class ClockSuggestions : public corvak::testing::CatalogueStateTest {
 protected:
  static CameraClockEstimator rows(std::vector<CameraClockRow> list) {
    return [list](db::Connection&) -> std::expected<std::vector<CameraClockRow>, std::string> {
      return list;
    };
  }
  std::string notices() {
    return db()
        .query_optional_text(
            "SELECT group_concat(anahtar || ' ' || veri || ' ' || eylem, '|') FROM (SELECT * FROM "
            "bildirimler ORDER BY id)")
        .value()
        .value_or("");
  }
};

TEST_F(ClockSuggestions, ASuggestionIsAnnouncedOnceUnlessItMovesByMoreThanAMinute) {
  struct Case {
    std::optional<std::string> memory;
    std::size_t notices;
  };
  // Against 3600, a memory of 3570 or 3630 is 30 s away and silent, with spaces and a plus sign
  // allowed; 3500 is 100 s away and announced. Text that is not a number counts as no memory.
  const Case cases[] = {{"3570", 0}, {" +3630 ", 0}, {"3500", 1},
                        {"elli", 1}, {"+-3600", 1},  {std::nullopt, 1}};
  for (const auto& c : cases) {
    must(db().exec(
        "DELETE FROM bildirimler; DELETE FROM bildirim_kaynaklari; DELETE FROM settings"));
    if (c.memory) must(db::write_setting(db(), "plugin.link.saat_oneri.fx3", *c.memory));
    EXPECT_EQ(record_clock_suggestions(db(), rows({{"FX3", 0, 3600}})), c.notices)
        << c.memory.value_or("none");
    // A silent case leaves the old text untouched, so moves are measured from the last announced
    // value and a slow drift still adds up to a notice.
    EXPECT_EQ(db::read_setting(db(), "plugin.link.saat_oneri.fx3").value_or(""),
              c.notices ? "3600" : *c.memory);
  }
}

TEST_F(ClockSuggestions, TheNoticeSaysWhichWayAndHowFarAndNamesShareAMemoryAcrossCase) {
  // pocket finds the 120 that Pocket has just stored, so it stays silent; Z has no second value
  // and gives nothing.
  const auto count = record_clock_suggestions(
      db(), rows({{"A7", 120, 0}, {"Pocket", 0, 120}, {"pocket", 0, 120}, {"Z", 0, std::nullopt}}));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(notices(),
            "notify.camera_clock_ahead {\"name\":\"A7\",\"sani\":120} camera_clock_fix|"
            "notify.camera_clock_behind {\"name\":\"Pocket\",\"sani\":120} camera_clock_fix");
  EXPECT_EQ(
      count_of(
          db().query_optional_text("SELECT group_concat(key) FROM settings").value().value_or(""),
          "plugin.link.saat_oneri."),
      2u);
}

TEST_F(ClockSuggestions, AFailingEstimateOrWriteIsLoggedAndEndsTheSuggestions) {
  EXPECT_EQ(record_clock_suggestions(
                db(),
                [](db::Connection&) -> std::expected<std::vector<CameraClockRow>, std::string> {
                  return std::unexpected(std::string("tahmin yok"));
                }),
            0u);
  EXPECT_NE(log_text().find("kamera saati önerisi yazılamadı: tahmin yok"), std::string::npos);

  // The notice for A is inserted before its memory, so it stands, and counts, even though the
  // memory write is refused.
  must(
      db().exec("CREATE TRIGGER no_memory BEFORE INSERT ON settings BEGIN SELECT "
                "RAISE(ABORT, 'ayar yazilamadi'); END"));
  EXPECT_EQ(record_clock_suggestions(db(), rows({{"A", 0, 100}, {"B", 0, 200}})), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bildirimler"), 1);  // B was not looked at
  EXPECT_NE(log_text().find("kamera saati önerisi yazılamadı: ayar yazilamadi"), std::string::npos)
      << log_text();
}

}  // namespace
}  // namespace corvak::onbellek
