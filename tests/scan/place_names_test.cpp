/*
 * Checks place lookups, labels, facets and counts on a drawn world of three adjoining regions and
 * two cities, and the loaders on bytes that were altered on purpose. The helper functions build
 * the datasets afresh for each caller, so a test can damage its copy without touching another's.
 * Counting is checked against labelling rather than against fixed numbers, on the drawn world and
 * on the embedded data.
 */
#include "scan/place_names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "place_dataset_builder.h"

namespace corvak {
namespace {

using namespace corvak::testing;

// Four corners, counterclockwise from the south-west; the first is not repeated at the end.
std::vector<std::pair<double, double>> box(double lon0, double lat0, double lon1, double lat1) {
  return {{lon0, lat0}, {lon1, lat0}, {lon1, lat1}, {lon0, lat1}};
}

// Regions and cities refer to these by position: 0 is TR, 1 is GR. The lookups below expect
// Turkish in the first name slot, English in the second and German in the third; the slots left
// empty for GR exercise the fallback to English.
const std::vector<TestCountry> kCountries = {
    {"TR", {"Türkiye", "Turkey", "Türkei", "Turquie", "Turquía", "Turquia", "トルコ", "튀르키예"}},
    {"GR", {"Yunanistan", "Greece", "", "Grèce", "", "Grécia", "ギリシャ", "그리스"}},
};

// The boxes share latitudes 40.5 to 41.5 and touch: Thrace spans longitudes 26 to 28, Istanbul 28
// to 30, Kocaeli 30 to 31. That makes 28 a national border and 30 one inside a country, which the
// border tests rely on.
std::vector<std::uint8_t> world_regions() {
  return region_dataset(kCountries, {
                                        {0,
                                         "TR-34",
                                         "Istanbul",
                                         {{"tr", "İstanbul"}, {"de", "Istanbul"}},
                                         {box(28.0, 40.5, 30.0, 41.5)}},
                                        {0, "TR-41", "Kocaeli", {}, {box(30.0, 40.5, 31.0, 41.5)}},
                                        {1, "GR-g1", "Thrace", {}, {box(26.0, 40.5, 28.0, 41.5)}},
                                    });
}

// GR gets no city, so a position in Thrace can only be named by its country.
std::vector<std::uint8_t> world_cities() {
  return gazetteer(kCountries,
                   {
                       {41.0082, 28.9784, 0, "İstanbul", {{"en", "Istanbul"}, {"de", "Istanbul"}}},
                       {40.77, 30.4, 0, "İzmit", {{"en", "Izmit"}}},
                   });
}

scan::Gazetteer world() {
  return scan::Gazetteer(scan::load_region_dataset(world_regions()).value(),
                         scan::load_gazetteer(world_cities()).value());
}

TEST(PlaceNames, PlaceKeysFollowRegionAndCityRules) {
  const auto g = world();
  // Distances decide the region keys: from 40.6, 29.9 İzmit is about 46 km away but across the
  // border at 30, and İstanbul, in the right region, is about 90 km away, so neither city is used.
  struct Case {
    std::optional<double> lat, lon;
    std::optional<std::string> key;
  } cases[] = {
      {41.0082, 28.9784, "TR/İstanbul"},
      {40.6, 29.9, "TR/TR-34"},  // İzmit is nearer but lies in the neighbouring region
      {40.6, 28.1, "TR/TR-34"},  // İstanbul is beyond 75 km
      {40.9, 30.5, "TR/İzmit"},
      {41.5 + 0.027, 29.0, "TR/İstanbul"},  // 3 km off the coast
      {41.5 + 0.18, 29.0, std::nullopt},    // 20 km out at sea
      {0.0, 0.0, std::nullopt},
      {std::nullopt, 29.0, std::nullopt},
      {41.0, std::nan(""), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(g.place_for_coordinates(c.lat, c.lon), c.key)
        << c.lat.value_or(-1) << "," << c.lon.value_or(-1);
  // The same lookup must also work through the interface type.
  db::PlaceNames const& as_interface = g;
  EXPECT_EQ(as_interface.place_for_coordinates(41.0082, 28.9784), "TR/İstanbul");
}

TEST(PlaceNames, RegionTextsNearBorders) {
  const auto g = world();
  EXPECT_EQ(g.region_for_point(41.0, 29.0, "tr"), "İstanbul, Türkiye");
  EXPECT_EQ(g.region_for_point(41.0, 29.0, "en-US"), "Istanbul, Turkey");
  EXPECT_EQ(g.region_for_point(41.0, 30.002, "en"),
            "Turkey");  // beside a border inside one country
  EXPECT_EQ(g.region_for_point(41.0, 28.002, "en"), std::nullopt);  // beside a national border
  EXPECT_EQ(g.region_for_point(41.0, 27.0, "fr"), "Grèce");  // generated code: the country alone
  EXPECT_EQ(g.region_for_point(0, 0, "en"), std::nullopt);
  // The point lies about 0.17 km east of the border at 30, so a distance of 0.5 has to bring up
  // the regions on both sides.
  EXPECT_EQ(g.nearest_region_distance(41.0, 30.002, 0.5).size(), 2u);
  // Coordinates are integers of 1e-5 degrees, longitude first: 41.6 is 0.1 degrees north of the
  // box's edge at 41.5, hence 11.132 km.
  EXPECT_NEAR(scan::distance_to_region_km(g.rings(0), 2800000, 4160000), 10 * 111.32 / 100 * 1.0,
              0.01);
}

TEST(PlaceNames, LabelsFacetsAndLanguages) {
  const auto g = world();
  scan::PlaceLabelContext context{"de", {}};
  EXPECT_EQ(g.place_label(context, 41.0082, 28.9784),
            (scan::PlaceLabel{"Istanbul", "Türkei", "TR"}));
  EXPECT_EQ(g.place_label(context, 41.0051, 28.9751),
            (scan::PlaceLabel{"Istanbul", "Türkei", "TR"}));
  // The two positions are about 0.4 km apart and must share one cache entry.
  EXPECT_EQ(context.cache.size(), 1u);
  EXPECT_EQ(g.place_label(context, 41.0, 27.0),
            (scan::PlaceLabel{"Greece", "Greece", "GR"}));  // empty de slot

  EXPECT_EQ(g.place_facet_entry("en", "TR/İstanbul", 3),
            (scan::PlaceFacet{"yer:TR/İstanbul", "Istanbul", 3}));
  EXPECT_EQ(g.place_facet_entry("tr", "TR/TR-34", 2),
            (scan::PlaceFacet{"yer:TR/TR-34", "İstanbul", 2}));
  // A city the gazetteer does not hold keeps the name written in its key.
  EXPECT_EQ(g.place_facet_entry("tr", "TR/Bilinmeyen", 1),
            (scan::PlaceFacet{"yer:TR/Bilinmeyen", "Bilinmeyen", 1}));
  EXPECT_EQ(g.place_facet_entry("ko", "TR", 4), (scan::PlaceFacet{"yer:TR", "튀르키예", 4}));
  // No entry comes back for an empty name after the slash, a region with a generated code, or an
  // unknown country.
  EXPECT_EQ(g.place_facet_entry("en", "TR/", 1), std::nullopt);
  EXPECT_EQ(g.place_facet_entry("en", "GR/GR-g1", 1), std::nullopt);
  EXPECT_EQ(g.place_facet_entry("en", "XX", 1), std::nullopt);

  const std::vector<std::string> slots(kCountries[1].names.begin(), kCountries[1].names.end());
  EXPECT_EQ(scan::country_name_for_language(slots, "pt-BR"), "Grécia");
  // A language without a slot gets the English name, and so does German here, as its slot is
  // empty.
  EXPECT_EQ(scan::country_name_for_language(slots, "it"), "Greece");
  EXPECT_EQ(scan::country_name_for_language(slots, "de_AT"), "Greece");
}

TEST(PlaceNames, LoadersReadTheHeaderCountsAndRefuseWhatDoesNotAddUp) {
  auto good = world_regions();
  ASSERT_TRUE(scan::load_region_dataset(good));
  EXPECT_EQ(scan::load_region_dataset(good)->regions.size(), 3u);

  auto fewer = good;
  // Byte 8 is the low byte of the entry count.
  fewer[8] = 2;  // the header claims two regions: the third one is left over
  auto more_countries = good;
  // Byte 6 is the low byte of the country count; raising it makes region bytes get read as a third
  // country.
  more_countries[6] = 3;
  auto truncated = good;
  // The last border point takes four bytes, three for the longitude step of -200000 and one for 0;
  // the cut leaves one byte that says more follow.
  truncated.resize(truncated.size() - 3);
  auto bad_tag = good;
  bad_tag[0] = 'X';
  // Well formed except for country index 2, where only 0 and 1 exist.
  auto bad_country = region_dataset(kCountries, {{2, "XX-1", "Nowhere", {}, {box(0, 0, 1, 1)}}});
  for (const auto& bytes : {fewer, more_countries, truncated, bad_tag, bad_country})
    EXPECT_FALSE(scan::load_region_dataset(bytes));

  auto cities = world_cities();
  ASSERT_TRUE(scan::load_gazetteer(cities));
  auto extra = cities;
  extra.push_back(0);
  auto short_cities = cities;
  short_cities.resize(short_cities.size() - 1);
  EXPECT_FALSE(scan::load_gazetteer(extra));
  EXPECT_FALSE(scan::load_gazetteer(short_cities));

  // Damaged datasets never crash the loaders or the lookups.
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    auto damaged = round % 2 ? good : cities;
    // Keeps anything from no bytes to the full length, then changes one remaining byte; the XOR
    // value is 1 to 255, so the byte really differs. Whether such data loads is left open, but a
    // region dataset that does load must also survive a lookup.
    damaged.resize(random() % (damaged.size() + 1));
    if (!damaged.empty())
      damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
    if (round % 2) {
      if (auto loaded = scan::load_region_dataset(damaged)) {
        scan::Gazetteer g(std::move(*loaded), {});
        (void)g.place_for_coordinates(41.0, 29.0);
      }
    } else {
      (void)scan::load_gazetteer(damaged);
    }
  }
}

TEST(PlaceNames, ABorderNumberTakesAtMostTenBytesAndMustEndInTheData) {
  // The last region's one border point ends the data with its two numbers,
  // 0 and 0, one byte each; the second is written in other ways.
  auto base = region_dataset(kCountries, {{0, "TR-34", "Istanbul", {}, {{{0.0, 0.0}}}}});
  // Makes sure that dropping one byte removes the second number whole.
  ASSERT_EQ(base.back(), 0);
  base.pop_back();
  // Putting the plain 0 back must load, so a refusal below comes from the replaced ending alone.
  ASSERT_TRUE(scan::load_region_dataset([&] {
    auto bytes = base;
    bytes.push_back(0);
    return bytes;
  }()));
  struct Row {
    const char* what;
    std::vector<std::uint8_t> last;
    bool loads;
  };
  // Each 0x80 adds seven zero bits and says another byte follows: nine cover 63 bits, leaving a
  // tenth byte just the top bit of a 64-bit number.
  const std::vector<std::uint8_t> nine_more(9, 0x80);
  const std::vector<std::uint8_t> ten_more(10, 0x80);
  const Row rows[] = {
      {"ten bytes, the last one ending it",
       [&] {
         auto v = nine_more;
         v.push_back(0x01);
         return v;
       }(),
       true},
      {"eleven bytes",
       [&] {
         auto v = ten_more;
         v.push_back(0x01);
         return v;
       }(),
       false},
      {"ten bytes that all go on", ten_more, false},
      {"cut off", {0x80, 0x80}, false},
      {"nothing", {}, false},
  };
  for (const auto& row : rows) {
    auto bytes = base;
    bytes.insert(bytes.end(), row.last.begin(), row.last.end());
    EXPECT_EQ(scan::load_region_dataset(bytes).has_value(), row.loads) << row.what;
  }
}

// Counting the positions of one place or country must give what labelling
// every position and comparing gives, whatever the place's kind: a city, a
// region of the same name as a city, a region named by its country, or a
// position off the coast.
void expect_counts_as_labels(const scan::Gazetteer& g, const std::string& language,
                             const std::vector<std::pair<double, double>>& positions) {
  scan::PlaceLabelContext labels{language, {}};
  // Keyed by the shown text, so in Turkish the city İstanbul and the region İstanbul add up under
  // one key.
  std::map<std::pair<std::string, std::string>, std::uint64_t> per_place;
  std::map<std::string, std::uint64_t> per_country;
  for (const auto& [lat, lon] : positions)
    if (auto label = g.place_label(labels, lat, lon)) {
      ++per_place[{label->country_code, label->place}];
      ++per_country[label->country_code];
    }
  // With too few distinct places the loops below would prove little.
  ASSERT_GE(per_place.size(), 3u);
  for (const auto& [pair, count] : per_place) {
    // A fresh context for each query, so no answer cached by an earlier one can hide a wrong
    // count.
    scan::PlaceLabelContext context{language, {}};
    EXPECT_EQ(g.count_labelled(context, positions, pair.first, pair.second), count)
        << language << " " << pair.first << "/" << pair.second;
  }
  for (const auto& [code, count] : per_country) {
    scan::PlaceLabelContext context{language, {}};
    EXPECT_EQ(g.count_labelled(context, positions, code, std::nullopt), count) << code;
  }
  scan::PlaceLabelContext context{language, {}};
  EXPECT_EQ(g.count_labelled(context, positions, "TR", "Nowhere"), 0u);
  EXPECT_EQ(g.count_labelled(context, positions, "XX", std::nullopt), 0u);
}

TEST(PlaceNames, CountsOfOnePlaceMatchTheLabels) {
  const auto g = world();
  std::mt19937 random(11);
  // Reaches past the regions on every side, so some positions fall off the coast or out of range.
  std::uniform_real_distribution<double> lat(40.3, 41.8), lon(25.7, 31.3);
  // Pairs are latitude first, unlike the rings. The repeated position must count twice, and the
  // NaN one must not upset either way of counting.
  std::vector<std::pair<double, double>> positions = {
      {41.0082, 28.9784},   {41.0082, 28.9784}, {41.0051, 28.9751}, {40.9, 30.5},
      {41.5 + 0.027, 29.0}, {0.0, 0.0},         {0.001, 0.002},     {std::nan(""), 29.0}};
  for (int i = 0; i < 3000; ++i) positions.emplace_back(lat(random), lon(random));
  for (const char* language : {"tr", "en", "de"}) expect_counts_as_labels(g, language, positions);
}

TEST(PlaceNames, CountsOfOnePlaceMatchTheLabelsOnTheBuiltInData) {
  const scan::Gazetteer& g = scan::embedded_gazetteer();
  std::mt19937 random(5);
  // Turkey, its coasts and neighbours: many regions, cities and the sea.
  std::uniform_real_distribution<double> lat(35.5, 42.5), lon(25.0, 45.0);
  // Real borders and names replace the drawn boxes here; the expected counts still come from
  // labelling, so the test holds no figures tied to the data.
  std::vector<std::pair<double, double>> positions;
  for (int i = 0; i < 4000; ++i) positions.emplace_back(lat(random), lon(random));
  for (const char* language : {"tr", "en"}) expect_counts_as_labels(g, language, positions);
}

}  // namespace
}  // namespace corvak
