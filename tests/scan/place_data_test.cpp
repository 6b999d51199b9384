// The region dataset and city gazetteer built into the program, as the build
// made them from the pinned data packages: they load whole, answer real places
// and are the same bytes on every build.
#include "scan/place_data.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "scan/place_names.h"
#include "support/test_paths.h"

namespace corvak {
namespace {

std::uint32_t header_count(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint32_t(bytes[at + i]) << (8 * i);
  return v;
}

TEST(BuiltInPlaceData, BothDatasetsLoadWholeWithTheCountsTheirHeadersGive) {
  const auto regions = scan::embedded_region_dataset();
  const auto cities = scan::embedded_city_gazetteer();
  ASSERT_GT(regions.size(), 12u);
  ASSERT_GT(cities.size(), 12u);
  // The loaders refuse bytes left over or entries missing, so loading proves
  // the header counts are the real ones.
  auto r = scan::load_region_dataset(std::vector<std::uint8_t>(regions.begin(), regions.end()));
  ASSERT_TRUE(r.has_value()) << r.error();
  auto c = scan::load_gazetteer(cities);
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(r->countries.size(), header_count(regions, 6, 2));
  EXPECT_EQ(r->regions.size(), header_count(regions, 8, 4));
  EXPECT_EQ(c->countries.size(), header_count(cities, 6, 2));
  EXPECT_EQ(c->cities.size(), header_count(cities, 8, 4));
  // The whole world's subdivisions, and a gazetteer of a few hundred cities.
  EXPECT_GT(r->regions.size(), 4000u);
  EXPECT_GT(r->countries.size(), 200u);
  EXPECT_GT(c->cities.size(), 200u);
  EXPECT_GT(c->countries.size(), 60u);

  const scan::Gazetteer& g = scan::embedded_gazetteer();
  EXPECT_EQ(g.regions().regions.size(), r->regions.size())
      << "the built-in loader refused the data";
  EXPECT_EQ(g.cities().cities.size(), c->cities.size());
  // Every region code is an ISO 3166-2 code of its own country or a generated one.
  for (const auto& region : g.regions().regions) {
    const auto& country = g.regions().countries[region.country].code;
    EXPECT_EQ(region.code.substr(0, 3), country + "-") << region.code;
    EXPECT_FALSE(region.name.empty()) << region.code;
  }
  // Every country has its names in all eight slots.
  for (const auto& country : g.regions().countries)
    for (const auto& name : country.names) EXPECT_FALSE(name.empty()) << country.code;
}

TEST(BuiltInPlaceData, PlaceKeysOfRealPositions) {
  const scan::Gazetteer& g = scan::embedded_gazetteer();
  struct Case {
    double lat, lon;
    std::optional<std::string> key;
  } cases[] = {
      {41.0082, 28.9784, "TR/İstanbul"},
      {48.8566, 2.3522, "FR/Paris"},
      {38.4237, 27.1428, "TR/İzmir"},
      {39.9334, 32.8597, "TR/Ankara"},
      {39.88, 32.86, "TR/Ankara"},     // in Çankaya: districts are not gazetteer cities
      {40.46, 39.48, "TR/Gümüşhane"},  // a province seat keeps its Turkish spelling
      {35.6762, 139.6503, "JP/東京"},
      {36.845, 30.70, "TR/Antalya"},  // 3.3 km out at sea: the coast tolerance
      {36.70, 30.70, std::nullopt},   // 20 km out at sea
      {43.30, 5.40, "FR/FR-13"},      // Marseille: no gazetteer city of its region within 75 km
      {30.0, -40.0, std::nullopt},    // the middle of the Atlantic
      {0.0, 0.0, std::nullopt},       // unusable
  };
  for (const auto& c : cases)
    EXPECT_EQ(g.place_for_coordinates(c.lat, c.lon), c.key) << c.lat << ", " << c.lon;
  EXPECT_EQ(g.place_for_coordinates(std::nullopt, 28.9784), std::nullopt);
  // The coast case is really outside every ring.
  EXPECT_EQ(g.find_region(36.845, 30.70)->code, "TR-07");
  EXPECT_TRUE(g.nearest_region_distance(36.845, 30.70, 3.0).empty());
}

TEST(BuiltInPlaceData, RegionTextsAndLabelsInTheAskedLanguage) {
  const scan::Gazetteer& g = scan::embedded_gazetteer();
  EXPECT_EQ(g.region_for_point(41.0082, 28.9784, "tr"), "İstanbul, Türkiye");
  EXPECT_EQ(g.region_for_point(41.0082, 28.9784, "de"), "Istanbul, Türkei");
  // On the border of İstanbul and Kocaeli: the country alone.
  EXPECT_EQ(g.nearest_region_distance(41.05, 29.855, 0.5).size(), 2u);
  EXPECT_EQ(g.region_for_point(41.05, 29.855, "tr"), "Türkiye");
  EXPECT_EQ(g.region_for_point(30.0, -40.0, "tr"), std::nullopt);

  struct Case {
    std::string language;
    scan::PlaceLabel label;
  } cases[] = {
      {"ja", {"イスタンブール", "トルコ", "TR"}},
      {"pt_BR", {"Istambul", "Turquia", "TR"}},
      {"tr", {"İstanbul", "Türkiye", "TR"}},
      {"ko", {"이스탄불", "튀르키예", "TR"}},
      // No slot: the country in English; the city keeps its own name.
      {"xx", {"İstanbul", "Türkiye", "TR"}},
  };
  for (const auto& c : cases) {
    scan::PlaceLabelContext context{c.language, {}};
    EXPECT_EQ(g.place_label(context, 41.0082, 28.9784), c.label) << c.language;
  }
  EXPECT_EQ(g.place_facet_entry("ja", "TR/İstanbul", 2),
            (scan::PlaceFacet{"yer:TR/İstanbul", "イスタンブール", 2}));
  EXPECT_EQ(g.place_facet_entry("en", "TR", 5), (scan::PlaceFacet{"yer:TR", "Türkiye", 5}));
}

std::map<std::string, std::string> recorded_digests() {
  std::ifstream in(CORVAK_SOURCE_DIR + "/tools/place_data/place_data.xxh64");
  std::map<std::string, std::string> out;
  for (std::string digest, name; in >> digest >> name;) out[name] = digest;
  return out;
}

std::string xxh64_hex(std::span<const std::uint8_t> bytes) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(XXH64(bytes.data(), bytes.size(), 0)));
  return text;
}

// The generator depends on nothing but its pinned inputs: any build, on any
// machine, makes these bytes. A change to the generator or the lock file
// records the new digests in the same commit.
// The lookups test only the regions near a point; over a spread of points,
// coasts and borders included, they must give what a test of every region gives.
TEST(BuiltInPlaceData, NearbyLookupsAgreeWithTestingEveryRegion) {
  const scan::Gazetteer& g = scan::embedded_gazetteer();
  const auto& regions = g.regions().regions;
  auto units = [](double d) { return static_cast<std::int64_t>(std::llround(d * 100000.0)); };
  auto first_containing = [&](double lat, double lon) -> const scan::RegionRecord* {
    const auto x = units(lon), y = units(lat);
    for (std::size_t i = 0; i < regions.size(); ++i) {
      const auto& r = regions[i];
      if (x >= r.min_x && x <= r.max_x && y >= r.min_y && y <= r.max_y &&
          scan::ring_contains(g.rings(i), x, y))
        return &r;
    }
    return nullptr;
  };
  auto within = [&](double lat, double lon, double km) {
    std::vector<const scan::RegionRecord*> out;
    // No region more than a degree of latitude (111 km) away can be this near.
    const auto y = units(lat);
    for (std::size_t i = 0; i < regions.size(); ++i)
      if (y >= regions[i].min_y - 100000 && y <= regions[i].max_y + 100000 &&
          scan::distance_to_region_km(g.rings(i), units(lon), y) <= km)
        out.push_back(&regions[i]);
    return out;
  };
  int inside = 0, checked = 0;
  for (double lat = -55.3; lat < 70; lat += 4.1)
    for (double lon = -170.7; lon < 180; lon += 3.7) {
      const scan::RegionRecord* found = g.find_region(lat, lon);
      const scan::RegionRecord* scanned = first_containing(lat, lon);
      if (scanned) {
        ++inside;
        EXPECT_EQ(found, scanned) << lat << ", " << lon;
      }
      EXPECT_EQ(g.nearest_region_distance(lat, lon, 30.0), within(lat, lon, 30.0))
          << lat << ", " << lon;
      ++checked;
    }
  // Istanbul's strait and a few borders, where several regions lie close.
  for (auto [lat, lon] : {std::pair{41.05, 29.855},
                          {41.0, 28.98},
                          {36.845, 30.70},
                          {47.55, 7.59},
                          {52.37, 4.90},
                          {-33.87, 151.21},
                          {35.68, 139.69}}) {
    if (const scan::RegionRecord* scanned = first_containing(lat, lon))
      EXPECT_EQ(g.find_region(lat, lon), scanned) << lat << ", " << lon;
    EXPECT_EQ(g.nearest_region_distance(lat, lon, 0.5), within(lat, lon, 0.5));
  }
  EXPECT_GT(inside, 50) << "of " << checked << " points";
}

TEST(BuiltInPlaceData, TheBuildMakesTheRecordedBytes) {
  const auto digests = recorded_digests();
  ASSERT_EQ(digests.size(), 2u);
  EXPECT_EQ(xxh64_hex(scan::embedded_region_dataset()), digests.at("regions.bin"));
  EXPECT_EQ(xxh64_hex(scan::embedded_city_gazetteer()), digests.at("gazetteer.bin"));
}

}  // namespace
}  // namespace corvak
