// Place names through corvak-driver: a clip that carries a GPS position gets
// its place key at import, and the search's facet counts name the place in the
// page's language, all from the built-in datasets.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/file_column.h"
#include "support/lavfi.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Returns a copy of the first row whose name matches, or JSON null when no row does, so callers
// check is_object() before they trust a label. A row without a "name" field reads as "" and is
// passed over.
json facet(const json& counts, const std::string& name) {
  for (const json& row : counts)
    if (row.value("name", "") == name) return row;
  return nullptr;
}

TEST(PlaceFacetThroughTheDriver, APositionedClipGetsItsPlaceAndTheFacetNamesItInThePageLanguage) {
  testing::DriverHome home;
  const fs::path folder = home.path() / "gezi";
  fs::create_directories(folder);
  // All three names begin with "gezi", the word searched for below, so the query itself does not
  // separate the clips.
  const fs::path istanbul = folder / "gezi sabah.mp4", paris = folder / "gezi akşam.mov",
                 nowhere = folder / "gezi deniz.mp4";
  ASSERT_TRUE(
      testing::make_lavfi_clip(istanbul, "testsrc2", 1, "-metadata location=+41.0082+028.9784/"));
  ASSERT_TRUE(
      testing::make_lavfi_clip(paris, "testsrc2", 1, "-metadata location=+48.8566+002.3522/"));
  // The tag holds latitude, then longitude, each with its sign: +30.0000-040.0000 is 30 degrees
  // north, 40 west, in the Atlantic.
  ASSERT_TRUE(
      testing::make_lavfi_clip(nowhere, "testsrc2", 1, "-metadata location=+30.0000-040.0000/"));

  testing::DriverSession driver(home.path());
  ASSERT_TRUE(driver.started());
  const json imported = driver.import_folder(1, folder);
  ASSERT_TRUE(imported.contains("ok")) << imported.dump() << driver.log();

  {
    // The columns are read straight after the import's answer, without polling, so the place key
    // has to be stored by the time that answer is sent.
    auto db = db::Connection::open(home.data() / "corvak.db", db::OpenMode::ReadOnly);
    ASSERT_TRUE(db);
    EXPECT_EQ(testing::file_column_text(*db, istanbul, "yer"), "TR/İstanbul");
    EXPECT_EQ(testing::file_column_text(*db, paris, "yer"), "FR/Paris");
    // A position in the open sea is kept, but names no place.
    EXPECT_EQ(testing::file_column_text(*db, nowhere, "lat"), "30.0");
    EXPECT_EQ(testing::file_column_text(*db, nowhere, "yer"), "NULL");
  }

  // The facet key, such as yer:TR/İstanbul, is the same in each case; just the label follows the
  // language.
  struct Case {
    std::string language, city, country, other_city;
  } cases[] = {
      {"ja", "イスタンブール", "トルコ", "パリ"},
      {"tr", "İstanbul", "Türkiye", "Paris"},
      {"pt-BR", "Istambul", "Turquia", "Paris"},
  };
  int id = 2;
  for (const auto& c : cases) {
    driver.send(
        {{"id", id},
         {"cmd", "search"},
         {"args", {{"terimler", {"gezi"}}, {"suzgecler", json::array()}, {"dil", c.language}}}});
    // The id goes up after the wait, so the answer belongs to the request just sent. Counting
    // starts at 2 because the import used 1.
    const json found = driver.answer(id++, std::chrono::minutes(5));
    ASSERT_TRUE(found.contains("ok")) << found.dump();
    const json& counts = found["ok"]["sayilar"];
    const json city = facet(counts, "yer:TR/İstanbul");
    ASSERT_TRUE(city.is_object()) << c.language << " " << counts.dump();
    EXPECT_EQ(city["label"], c.city);
    EXPECT_EQ(city["count"], 1);
    const json country = facet(counts, "yer:TR");
    ASSERT_TRUE(country.is_object()) << counts.dump();
    EXPECT_EQ(country["label"], c.country);
    // If the row were missing, indexing the null copy would give a null label, so this line would
    // fail as a mismatch and not throw.
    EXPECT_EQ(facet(counts, "yer:FR/Paris")["label"], c.other_city);
  }
}

}  // namespace
}  // namespace corvak
