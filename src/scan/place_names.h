#pragma once
// Offline place names for GPS positions: a region dataset ("NBLG": country
// subdivisions with boundary rings and names in eight languages) and a small
// city gazetteer ("NGAZ"), both built into the program. The catalogue stores a
// language-independent place key per clip ("TR/İstanbul", or "TR/TR-34" when
// no city is near); everything shown is derived from it in the UI language.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/place_name_lookup.h"

namespace corvak::scan {

// Name slots: tr, en, de, fr, es, pt, ja, ko.
struct DatasetCountry {
  std::string code;
  std::array<std::string, 8> names;
};

struct AlternateName {
  std::string language;  // two ASCII letters
  std::string name;
};

using Ring = std::vector<std::pair<std::int32_t, std::int32_t>>;  // (x, y) in 1e-5 degree

struct RegionRecord {
  std::uint16_t country = 0;
  std::string code;  // ISO 3166-2, or "<CC>-g<digits>" for a subdivision without one
  std::string name;  // English
  std::vector<AlternateName> alternates;
  std::int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  std::size_t rings_offset = 0;  // into the dataset's bytes
};

struct GazetteerCity {
  float lat = 0, lon = 0;
  std::uint16_t country = 0;
  std::string name;  // as written locally
  std::vector<AlternateName> alternates;
};

struct RegionDataset {
  std::vector<DatasetCountry> countries;
  std::vector<RegionRecord> regions;
  std::vector<std::uint8_t> bytes;
};

struct CityGazetteer {
  std::vector<DatasetCountry> countries;
  std::vector<GazetteerCity> cities;
};

// Both read the counts from the header and refuse a dataset whose tag,
// version, counts or sizes do not add up (an entry running past the end,
// bytes left over, a country index out of range, ring data that do not check).
std::expected<RegionDataset, std::string> load_region_dataset(std::vector<std::uint8_t> bytes);
std::expected<CityGazetteer, std::string> load_gazetteer(std::span<const std::uint8_t> bytes);
// The rings of the region; a varint that fails ends them with the rings complete so far.
std::vector<Ring> decode_region_rings(std::span<const std::uint8_t> bytes, std::size_t offset);

struct RingBox {
  std::int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};
std::vector<RingBox> ring_boxes(const std::vector<Ring>& rings);

// Even-odd test over all rings of a region, in dataset units. With the rings'
// boxes (as ring_boxes makes them), rings that cannot matter are skipped.
bool ring_contains(const std::vector<Ring>& rings, std::int64_t x, std::int64_t y,
                   std::span<const RingBox> boxes = {});
double distance_to_region_km(const std::vector<Ring>& rings, std::int64_t x, std::int64_t y,
                             std::span<const RingBox> boxes = {});
std::string country_name_for_language(std::span<const std::string> slots,
                                      std::string_view language);
std::string city_name_for_language(const GazetteerCity& city, std::string_view language);
std::string subdivision_name_for_language(const RegionRecord& region, std::string_view language);

struct PlaceLabel {
  std::string place, country, country_code;
  bool operator==(const PlaceLabel&) const = default;
};

struct PlaceFacet {
  std::string key;  // "yer:<place key>"
  std::string label;
  std::int64_t count = 0;
  bool operator==(const PlaceFacet&) const = default;
};

class Gazetteer;

// A caller's language and its cache of 0.01-degree cells.
struct PlaceLabelContext {
  std::string language;
  std::map<std::pair<std::int64_t, std::int64_t>, std::optional<PlaceLabel>> cache;
};

class Gazetteer final : public db::PlaceNames {
 public:
  Gazetteer(RegionDataset regions, CityGazetteer cities);

  std::optional<std::string> place_for_coordinates(std::optional<double> lat,
                                                   std::optional<double> lon) const override;
  const RegionRecord* find_region(double lat, double lon) const;
  std::optional<std::pair<const RegionRecord*, const GazetteerCity*>> nearest_city_in_region(
      double lat, double lon) const;
  std::vector<const RegionRecord*> nearest_region_distance(double lat, double lon, double km) const;
  std::optional<std::string> region_for_point(double lat, double lon,
                                              std::string_view language) const;
  std::optional<PlaceLabel> place_label(PlaceLabelContext& context, std::optional<double> lat,
                                        std::optional<double> lon) const;
  // How many usable positions place_label names with this country code and,
  // when `place` is given, this place name. A position whose region cannot
  // carry that name is never labelled in full: the answer is the same as
  // labelling every position and comparing.
  std::uint64_t count_labelled(PlaceLabelContext& context,
                               std::span<const std::pair<double, double>> positions,
                               std::string_view country_code,
                               std::optional<std::string_view> place) const;
  std::optional<PlaceFacet> place_facet_entry(std::string_view language, std::string_view key,
                                              std::int64_t count) const;
  std::optional<std::string> country_name_by_code(std::string_view code,
                                                  std::string_view language) const;

  // Differs between any two gazetteers of one run, so what is worked out from
  // one can be kept for it.
  std::uint64_t instance() const { return instance_; }
  const RegionDataset& regions() const { return regions_; }
  const CityGazetteer& cities() const { return cities_; }
  // The region code at each city's own position, in city order.
  const std::vector<std::optional<std::string>>& city_region_codes() const;
  const std::vector<Ring>& rings(std::size_t region) const;
  const std::vector<RingBox>& boxes(std::size_t region) const;

 private:
  const RegionRecord* containing_region(std::int64_t x, std::int64_t y) const;
  // Indices of the regions whose box, widened by `margin`, may hold (x, y), ascending.
  std::vector<std::uint32_t> regions_near(std::int64_t x, std::int64_t y,
                                          std::int64_t margin) const;
  const std::vector<std::uint32_t>& regions_in_cell(std::int64_t x, std::int64_t y) const;
  const std::vector<std::uint32_t>& cities_by_latitude() const;
  std::optional<std::string> full_region_text(const RegionRecord& region,
                                              std::string_view language) const;
  std::string region_country_code(const RegionRecord& region) const;

  std::uint64_t instance_;
  RegionDataset regions_;
  CityGazetteer cities_;
  // Decoded once per region, on the first test that needs it.
  std::unique_ptr<std::once_flag[]> ring_once_;
  mutable std::vector<std::vector<Ring>> rings_;
  mutable std::vector<std::vector<RingBox>> ring_boxes_;
  // Region indices by one-degree cell of their boxes, so a lookup tests only
  // the few regions near the point instead of every region on earth.
  mutable std::once_flag grid_once_;
  mutable std::vector<std::vector<std::uint32_t>> grid_;
  mutable std::once_flag cities_by_lat_once_;
  mutable std::vector<std::uint32_t> cities_by_lat_;
  mutable std::once_flag city_codes_once_;
  mutable std::vector<std::optional<std::string>> city_codes_;
};

// The datasets built into the program, loaded on first use; a dataset that
// does not load is logged once and leaves the lookups answering none.
const Gazetteer& embedded_gazetteer();

}  // namespace corvak::scan
