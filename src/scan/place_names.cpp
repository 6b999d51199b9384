/*
 * Turns coordinates into region, city and country names with two binary datasets. The loaders
 * check and copy everything but the region borders, which stay encoded until rings() first needs
 * them. A query converts degrees to units of 0.00001 degree, narrows the regions through a
 * one-degree grid and their boxes, and only then tests decoded borders; cities are matched by
 * region code and distance. The grid, borders and city tables are each built on first use under a
 * once_flag, which is how const queries fill them. Label caches sit in the caller's context
 * instead and are not locked.
 */
#include "scan/place_names.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/try.h"
#include "scan/place_data.h"

namespace corvak::scan {
namespace {

constexpr double kKmPerDegree = 111.32;
constexpr double kEarthRadiusKm = 6371.0;
// coast_margin_units holds this distance already converted, so the two change together.
constexpr double kCoastKm = 5.0;
// nearest_city_in_region searches 0.7 degrees of latitude either way, about 77.8 km. A reach
// beyond that needs a wider window too.
constexpr double kCityReachKm = 75.0;

// Reads little-endian fields in order from a borrowed span. A read that does not fit gives
// nothing, but may already have passed a length byte or part of a varint, so callers give up
// instead of trying again.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes, std::size_t at = 0)
      : bytes_(bytes), at_(at) {}
  // The position is compared first: a start offset past the end would make the unsigned
  // subtraction wrap to a huge remainder.
  bool fits(std::size_t n) const { return at_ <= bytes_.size() && bytes_.size() - at_ >= n; }
  std::size_t at() const { return at_; }
  bool done() const { return at_ == bytes_.size(); }
  std::optional<std::uint64_t> uint(std::size_t n) {
    if (!fits(n)) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t(bytes_[at_ + i]) << (8 * i);
    at_ += n;
    return v;
  }
  std::optional<std::string> text() {
    auto n = uint(1);
    if (!n || !fits(*n)) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(bytes_.data() + at_), *n);
    at_ += *n;
    return s;
  }
  std::optional<std::string> raw(std::size_t n) {
    if (!fits(n)) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(bytes_.data() + at_), n);
    at_ += n;
    return s;
  }
  // Seven bits per byte, lowest group first; a set high bit means more follow, and the lowest bit
  // of the value is the sign. The byte 03 gives v = 3, then 1 ^ -1 = -2; the bytes 80 02 give v =
  // 256, then 128. A tenth byte that still continues is refused.
  std::optional<std::int64_t> zigzag_varint() {
    std::uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (!fits(1)) return std::nullopt;
      const std::uint8_t b = bytes_[at_++];
      v |= std::uint64_t(b & 0x7f) << (7 * i);
      if (!(b & 0x80)) return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
    }
    return std::nullopt;
  }
  // Passes over `count` varints without decoding them. Every start walks all
  // region borders this way, so it looks at each byte once and nothing more.
  bool skip_varints(std::uint64_t count) {
    if (at_ > bytes_.size()) return count == 0;
    const std::uint8_t* at = bytes_.data() + at_;
    const std::uint8_t* const end = bytes_.data() + bytes_.size();
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint8_t* const longest = end - at > 10 ? at + 10 : end;
      while (at < longest && (*at & 0x80)) ++at;
      if (at == longest) return false;  // cut off, or longer than 64 bits
      ++at;
    }
    at_ = static_cast<std::size_t>(at - bytes_.data());
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_;
};

// A damaged name costs only itself: it becomes empty and the rest of the dataset still loads.
std::string valid_or_empty(std::string s) { return is_valid_utf8(s) ? s : std::string(); }

std::optional<DatasetCountry> read_country(Reader& r) {
  DatasetCountry c;
  auto code = r.raw(2);
  if (!code) return std::nullopt;
  c.code = is_valid_utf8(*code) ? *code : "??";
  for (auto& slot : c.names) {
    auto name = r.text();
    if (!name) return std::nullopt;
    slot = valid_or_empty(std::move(*name));
  }
  return c;
}

std::optional<std::vector<AlternateName>> read_alternates(Reader& r) {
  auto k = r.uint(1);
  if (!k) return std::nullopt;
  std::vector<AlternateName> out;
  for (std::uint64_t i = 0; i < *k; ++i) {
    auto language = r.raw(2);
    auto name = language ? r.text() : std::nullopt;
    if (!name) return std::nullopt;
    out.push_back({valid_or_empty(*language), valid_or_empty(std::move(*name))});
  }
  return out;
}

// Walks the ring counts and varints without keeping them.
bool skip_region_rings(Reader& r) {
  auto rings = r.uint(4);
  if (!rings) return false;
  for (std::uint64_t i = 0; i < *rings; ++i) {
    auto points = r.uint(4);
    if (!points || !r.skip_varints(2 * *points)) return false;
  }
  return true;
}

std::optional<std::pair<std::uint16_t, std::uint32_t>> read_header(Reader& r, std::string_view tag,
                                                                   std::uint16_t version,
                                                                   std::string& error) {
  auto got_tag = r.raw(4);
  auto got_version = r.uint(2);
  auto countries = r.uint(2);
  auto entries = r.uint(4);
  // Testing the last field covers all four. A failed read leaves fewer bytes than it asked for, at
  // most 3, so the 4-byte count after it must fail as well.
  if (!entries) {
    error = fill_in("{} verisi başlığı eksik", tag);
    return std::nullopt;
  }
  if (*got_tag != tag || *got_version != version) {
    error = fill_in("{} verisinin etiketi ya da sürümü beklenen değil", tag);
    return std::nullopt;
  }
  return std::make_pair(static_cast<std::uint16_t>(*countries),
                        static_cast<std::uint32_t>(*entries));
}

std::expected<std::vector<DatasetCountry>, std::string> read_countries(Reader& r,
                                                                       std::string_view tag,
                                                                       std::uint16_t count) {
  std::vector<DatasetCountry> countries;
  for (std::uint16_t i = 0; i < count; ++i) {
    auto c = read_country(r);
    if (!c)
      return std::unexpected(
          fill_in("{} verisi {} ülke bildiriyor, {}. ülke sığmıyor", tag, count, i + 1));
    countries.push_back(std::move(*c));
  }
  return countries;
}

// pt_BR and pt-BR both give pt; without a separator find_first_of gives npos and the whole text is
// kept.
std::string base_language(std::string_view language) {
  return std::string(language.substr(0, language.find_first_of("_-")));
}

std::string name_for_language(const std::string& primary,
                              const std::vector<AlternateName>& alternates,
                              std::string_view language) {
  const auto base = base_language(language);
  for (const auto& a : alternates)
    if (a.language == base) return a.name;
  return primary;
}

// Exactly 0, 0 counts as no position, while a single zero coordinate such as 0, 32.6 passes.
bool usable(double lat, double lon) {
  return std::isfinite(lat) && std::isfinite(lon) && !(lat == 0 && lon == 0);
}

// The unit of the region borders: 39.93 degrees gives 3993000. Input must be finite, which
// usable() establishes, because llround has no defined result for NaN or infinity.
std::int64_t to_units(double degrees) {
  return static_cast<std::int64_t>(std::llround(degrees * 100000.0));
}

// A degree of longitude shrinks with this cosine. The floor keeps divisions by it bounded near the
// poles: at 89.9 degrees the cosine is about 0.0017 and 0.01 is used.
double cos_floor(double lat_degrees) {
  return std::max(std::cos(lat_degrees * M_PI / 180.0), 0.01);
}

// How far, in dataset units, a point may lie outside a region's box and still
// be within the coast distance of it.
std::int64_t coast_margin_units(double lat_degrees) {
  // 4491.56 is 5 km / 111.32 km per degree x 100000 units. Dividing by the cosine widens it for
  // longitude: at 60 degrees of latitude the margin is 8984 units.
  return static_cast<std::int64_t>(std::ceil(4491.555874955085 / cos_floor(lat_degrees)));
}

bool in_box(const RegionRecord& r, std::int64_t x, std::int64_t y, std::int64_t margin) {
  return x >= r.min_x - margin && x <= r.max_x + margin && y >= r.min_y - margin &&
         y <= r.max_y + margin;
}

double haversine_km(double lat1, double lon1, double lat2, double lon2) {
  const double rad = M_PI / 180.0;
  const double dlat = (lat2 - lat1) * rad, dlon = (lon2 - lon1) * rad;
  const double a =
      std::sin(dlat / 2) * std::sin(dlat / 2) +
      std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::sin(dlon / 2) * std::sin(dlon / 2);
  return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(a)));
}

}  // namespace

// One box per ring, in the same order, empty rings included: the users below pair boxes with rings
// by index and ignore the boxes when the counts differ.
std::vector<RingBox> ring_boxes(const std::vector<Ring>& rings) {
  std::vector<RingBox> out;
  out.reserve(rings.size());
  for (const auto& ring : rings) {
    RingBox box;
    if (!ring.empty()) box = {ring[0].first, ring[0].second, ring[0].first, ring[0].second};
    for (const auto& [x, y] : ring) {
      box.min_x = std::min(box.min_x, x);
      box.max_x = std::max(box.max_x, x);
      box.min_y = std::min(box.min_y, y);
      box.max_y = std::max(box.max_y, y);
    }
    out.push_back(box);
  }
  return out;
}

// Casts a ray towards greater x and flips the answer at each edge it meets. All rings share one
// flag, so a ring inside another cuts a hole.
bool ring_contains(const std::vector<Ring>& rings, std::int64_t x, std::int64_t y,
                   std::span<const RingBox> boxes) {
  const bool boxed = boxes.size() == rings.size();
  bool inside = false;
  for (std::size_t r = 0; r < rings.size(); ++r) {
    const auto& ring = rings[r];
    if (ring.size() <= 2) continue;
    // A closed ring crosses the line through a point outside its box an even
    // number of times on each side, so it cannot change the answer.
    if (boxed &&
        (x < boxes[r].min_x || x > boxes[r].max_x || y < boxes[r].min_y || y > boxes[r].max_y))
      continue;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
      const std::int64_t xi = ring[i].first, yi = ring[i].second, xj = ring[j].first,
                         yj = ring[j].second;
      // An edge counts only when its ends lie on different sides of y, with an end at y itself
      // taken as below. A corner shared by two edges is therefore counted consistently, and level
      // edges drop out.
      if ((y < yi) == (y < yj)) continue;
      // The test x < xi + (xj - xi)(y - yi) / (yj - yi), multiplied out to stay in integers; the
      // sign of yj - yi decides the direction of the comparison. For the point (4, 5) and an edge
      // from i = (10, 0) to j = (10, 10), m = -60 and o = 0, so the edge lies to the right and
      // flips the answer.
      const std::int64_t m = (yj - yi) * (x - xi);
      const std::int64_t o = (xj - xi) * (y - yi);
      if ((yi < yj && m < o) || (yj < yi && o < m)) inside = !inside;
    }
  }
  return inside;
}

// Regions keep an offset into the bytes instead of decoded borders, so the bytes move into the
// result at the end and the offsets stay valid there.
std::expected<RegionDataset, std::string> load_region_dataset(std::vector<std::uint8_t> bytes) {
  RegionDataset data;
  Reader r(bytes);
  std::string error;
  auto header = read_header(r, "NBLG", 1, error);
  if (!header) return std::unexpected(error);
  CORVAK_TRY_INTO(data.countries, read_countries(r, "NBLG", header->first));
  for (std::uint32_t i = 0; i < header->second; ++i) {
    RegionRecord region;
    auto country = r.uint(2);
    auto code = country ? r.text() : std::nullopt;
    auto name = code ? r.text() : std::nullopt;
    auto alternates = name ? read_alternates(r) : std::nullopt;
    std::optional<std::uint64_t> box[4];
    for (auto& b : box) b = alternates ? r.uint(4) : std::nullopt;
    // A value in box[3] shows that the whole chain of reads succeeded. The index check is what
    // lets region_country_code index the countries unchecked.
    if (!box[3] || *country >= data.countries.size())
      return std::unexpected(
          fill_in("NBLG verisi {} bölge bildiriyor, {}. bölge okunamıyor", header->second, i + 1));
    region.country = static_cast<std::uint16_t>(*country);
    region.code = valid_or_empty(std::move(*code));
    region.name = valid_or_empty(std::move(*name));
    region.alternates = std::move(*alternates);
    // The corners are stored as 32-bit two's complement: FFFFFFFF reads as -1.
    region.min_x = static_cast<std::int32_t>(static_cast<std::uint32_t>(*box[0]));
    region.min_y = static_cast<std::int32_t>(static_cast<std::uint32_t>(*box[1]));
    region.max_x = static_cast<std::int32_t>(static_cast<std::uint32_t>(*box[2]));
    region.max_y = static_cast<std::int32_t>(static_cast<std::uint32_t>(*box[3]));
    region.rings_offset = r.at();
    // No record length is stored, so walking the borders is the way to the next region. It also
    // makes a cut-off border fail the load here instead of in a later query.
    if (!skip_region_rings(r))
      return std::unexpected(fill_in("NBLG verisinin {}. bölgesinin sınırları bozuk", i + 1));
    data.regions.push_back(std::move(region));
  }
  if (!r.done()) return std::unexpected("NBLG verisinin sonunda sayılmayan bayt var");
  data.bytes = std::move(bytes);
  return data;
}

// Copies every name out, so unlike the region loader it needs the bytes only during the call.
std::expected<CityGazetteer, std::string> load_gazetteer(std::span<const std::uint8_t> bytes) {
  CityGazetteer data;
  Reader r(bytes);
  std::string error;
  auto header = read_header(r, "NGAZ", 2, error);
  if (!header) return std::unexpected(error);
  CORVAK_TRY_INTO(data.countries, read_countries(r, "NGAZ", header->first));
  for (std::uint32_t i = 0; i < header->second; ++i) {
    auto lat = r.uint(4);
    auto lon = lat ? r.uint(4) : std::nullopt;
    auto country = lon ? r.uint(2) : std::nullopt;
    auto name = country ? r.text() : std::nullopt;
    auto alternates = name ? read_alternates(r) : std::nullopt;
    if (!alternates || *country >= data.countries.size())
      return std::unexpected(
          fill_in("NGAZ verisi {} şehir bildiriyor, {}. şehir okunamıyor", header->second, i + 1));
    GazetteerCity city;
    // Stored as raw 32-bit floats. Any bit pattern is accepted, NaN included, so later code tests
    // the coordinates before using them.
    city.lat = std::bit_cast<float>(static_cast<std::uint32_t>(*lat));
    city.lon = std::bit_cast<float>(static_cast<std::uint32_t>(*lon));
    city.country = static_cast<std::uint16_t>(*country);
    city.name = valid_or_empty(std::move(*name));
    city.alternates = std::move(*alternates);
    data.cities.push_back(std::move(city));
  }
  if (!r.done()) return std::unexpected("NGAZ verisinin sonunda sayılmayan bayt var");
  return data;
}

// Points are stored as steps from the previous one, starting from 0, 0 in each ring: steps
// (3200000, 3900000) and (10, -5) give the points (3200000, 3900000) and (3200010, 3899995). Data
// that ends early yields the rings completed so far.
std::vector<Ring> decode_region_rings(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::vector<Ring> rings;
  Reader r(bytes, offset);
  auto count = r.uint(4);
  if (!count) return rings;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto points = r.uint(4);
    if (!points) return rings;
    Ring ring;
    std::int64_t x = 0, y = 0;
    for (std::uint64_t p = 0; p < *points; ++p) {
      auto dx = r.zigzag_varint();
      auto dy = dx ? r.zigzag_varint() : std::nullopt;
      if (!dy) return rings;
      x += *dx;
      y += *dy;
      ring.emplace_back(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
    }
    rings.push_back(std::move(ring));
  }
  return rings;
}

// Gives the distance to the nearest border line, also for a point inside the region, where it is
// not zero. Longitudes are scaled by the cosine of the point's own latitude, a flat approximation
// that suits short distances.
double distance_to_region_km(const std::vector<Ring>& rings, std::int64_t x, std::int64_t y,
                             std::span<const RingBox> boxes) {
  const double c = cos_floor(static_cast<double>(y) / 100000.0);
  const double px = static_cast<double>(x) * c, py = static_cast<double>(y);
  const bool boxed = boxes.size() == rings.size();
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t r = 0; r < rings.size(); ++r) {
    const auto& ring = rings[r];
    if (boxed && !ring.empty()) {
      // No edge is nearer than the ring's box.
      const double dx = std::max({boxes[r].min_x * c - px, px - boxes[r].max_x * c, 0.0});
      const double dy = std::max({boxes[r].min_y - py, py - boxes[r].max_y, 0.0});
      if (dx * dx + dy * dy > best) continue;
    }
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const auto& a = ring[i];
      const auto& b = ring[(i + 1) % ring.size()];
      const double ax = a.first * c, ay = a.second, bx = b.first * c, by = b.second;
      const double dx = bx - ax, dy = by - ay;
      const double len2 = dx * dx + dy * dy;
      // t places the nearest point along the edge, 0 at a and 1 at b; the clamp keeps it between
      // them. Two equal points have no direction, so t = 0 measures to the point itself.
      double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
      t = std::clamp(t, 0.0, 1.0);
      const double qx = ax + t * dx - px, qy = ay + t * dy - py;
      best = std::min(best, qx * qx + qy * qy);
    }
  }
  // No edge was seen. The huge value lies beyond the distance limits used here.
  if (!std::isfinite(best)) return std::numeric_limits<double>::max();
  return std::sqrt(best) / 100000.0 * kKmPerDegree;
}

// The slots follow the order of kSlots: de_AT becomes de and takes slot 2. An unlisted language or
// an empty slot falls back to slot 1, English, and fewer than two slots give an empty text.
std::string country_name_for_language(std::span<const std::string> slots,
                                      std::string_view language) {
  static constexpr std::string_view kSlots[] = {"tr", "en", "de", "fr", "es", "pt", "ja", "ko"};
  const auto base = base_language(language);
  if (base.size() == 2)
    for (std::size_t i = 0; i < std::size(kSlots); ++i)
      if (kSlots[i] == base && i < slots.size() && !slots[i].empty()) return slots[i];
  return slots.size() >= 2 ? slots[1] : std::string();
}

std::string city_name_for_language(const GazetteerCity& city, std::string_view language) {
  return name_for_language(city.name, city.alternates, language);
}

std::string subdivision_name_for_language(const RegionRecord& region, std::string_view language) {
  return name_for_language(region.name, region.alternates, language);
}

// The per-region tables get their full size here and are only indexed afterwards, so rings() and
// boxes() can hand out references. That size is read from regions_, which therefore has to be
// declared before them in the class.
Gazetteer::Gazetteer(RegionDataset regions, CityGazetteer cities)
    : instance_([] {
        static std::atomic<std::uint64_t> made{0};
        return ++made;
      }()),
      regions_(std::move(regions)),
      cities_(std::move(cities)),
      ring_once_(std::make_unique<std::once_flag[]>(regions_.regions.size())),
      rings_(regions_.regions.size()),
      ring_boxes_(regions_.regions.size()) {}

// Each region has its own flag, so threads that need different borders decode them side by side,
// while a second caller for the same region waits. The boxes are filled in the same step, which
// boxes() relies on.
const std::vector<Ring>& Gazetteer::rings(std::size_t region) const {
  std::call_once(ring_once_[region], [&] {
    rings_[region] = decode_region_rings(regions_.bytes, regions_.regions[region].rings_offset);
    ring_boxes_[region] = ring_boxes(rings_[region]);
  });
  return rings_[region];
}

const std::vector<RingBox>& Gazetteer::boxes(std::size_t region) const {
  rings(region);
  return ring_boxes_[region];
}

namespace {

constexpr std::int64_t kCellUnits = 100000;  // one degree
constexpr std::int64_t kGridColumns = 360, kGridRows = 180;

// Shifting by 180 degrees makes the division round down for western longitudes too: 32.85 degrees
// gives column 212 and -0.5 gives 179. Exactly 180 degrees would give 360 and is clamped into the
// last column.
std::int64_t grid_column(std::int64_t x) {
  return std::clamp<std::int64_t>((x + 180 * kCellUnits) / kCellUnits, 0, kGridColumns - 1);
}
std::int64_t grid_row(std::int64_t y) {
  return std::clamp<std::int64_t>((y + 90 * kCellUnits) / kCellUnits, 0, kGridRows - 1);
}

}  // namespace

// A region is listed in each cell its box touches. Every list is in rising order because regions
// are added by index, and containing_region depends on that.
const std::vector<std::uint32_t>& Gazetteer::regions_in_cell(std::int64_t x, std::int64_t y) const {
  std::call_once(grid_once_, [&] {
    grid_.assign(static_cast<std::size_t>(kGridColumns * kGridRows), {});
    for (std::size_t i = 0; i < regions_.regions.size(); ++i) {
      const RegionRecord& r = regions_.regions[i];
      for (std::int64_t row = grid_row(r.min_y); row <= grid_row(r.max_y); ++row)
        for (std::int64_t column = grid_column(r.min_x); column <= grid_column(r.max_x); ++column)
          grid_[static_cast<std::size_t>(row * kGridColumns + column)].push_back(
              static_cast<std::uint32_t>(i));
    }
  });
  return grid_[static_cast<std::size_t>(grid_row(y) * kGridColumns + grid_column(x))];
}

std::vector<std::uint32_t> Gazetteer::regions_near(std::int64_t x, std::int64_t y,
                                                   std::int64_t margin) const {
  std::vector<std::uint32_t> out;
  const std::int64_t top = grid_row(y + margin), right = grid_column(x + margin);
  for (std::int64_t row = grid_row(y - margin); row <= top; ++row)
    for (std::int64_t column = grid_column(x - margin); column <= right; ++column)
      for (std::uint32_t i : regions_in_cell(column * kCellUnits - 180 * kCellUnits,
                                             row * kCellUnits - 90 * kCellUnits))
        if (in_box(regions_.regions[i], x, y, margin)) out.push_back(i);
  // Neighbouring cells repeat a region. Sorting makes the repeats adjacent for unique and restores
  // dataset order, which settles ties in find_region.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

const RegionRecord* Gazetteer::containing_region(std::int64_t x, std::int64_t y) const {
  // A cell lists its regions in dataset order, so the first match is the
  // same region a scan of the whole dataset finds.
  for (std::uint32_t i : regions_in_cell(x, y))
    if (in_box(regions_.regions[i], x, y, 0) && ring_contains(rings(i), x, y, boxes(i)))
      return &regions_.regions[i];
  return nullptr;
}

const RegionRecord* Gazetteer::find_region(double lat, double lon) const {
  if (!usable(lat, lon)) return nullptr;
  const auto x = to_units(lon), y = to_units(lat);
  if (auto* region = containing_region(x, y)) return region;
  const auto margin = coast_margin_units(lat);
  const RegionRecord* best = nullptr;
  double best_km = kCoastKm;
  for (std::uint32_t i : regions_near(x, y, margin)) {
    const double km = distance_to_region_km(rings(i), x, y, boxes(i));
    // The first candidate may lie at exactly 5 km; after it only a strictly nearer one wins, so
    // equal distances go to the earlier region.
    if (km <= best_km && (!best || km < best_km)) {
      best = &regions_.regions[i];
      best_km = km;
    }
  }
  return best;
}

const std::vector<std::uint32_t>& Gazetteer::cities_by_latitude() const {
  std::call_once(cities_by_lat_once_, [&] {
    // A city without a usable latitude is never near anything.
    for (std::size_t i = 0; i < cities_.cities.size(); ++i)
      if (std::isfinite(cities_.cities[i].lat))
        cities_by_lat_.push_back(static_cast<std::uint32_t>(i));
    // With NaN left out above, < is a proper ordering, as the sort and the later binary search
    // need. Equal latitudes keep gazetteer order.
    std::stable_sort(cities_by_lat_.begin(), cities_by_lat_.end(),
                     [&](std::uint32_t a, std::uint32_t b) {
                       return cities_.cities[a].lat < cities_.cities[b].lat;
                     });
  });
  return cities_by_lat_;
}

// The list runs parallel to the cities, so a city in no region still takes a place. The first call
// runs find_region for the whole gazetteer; find_region must not call back here, or call_once
// would wait for itself.
const std::vector<std::optional<std::string>>& Gazetteer::city_region_codes() const {
  std::call_once(city_codes_once_, [&] {
    for (const auto& city : cities_.cities) {
      auto* region = find_region(city.lat, city.lon);
      city_codes_.push_back(region ? std::optional(region->code) : std::nullopt);
    }
  });
  return city_codes_;
}

// Gives the region even when no city qualifies; the city pointer is then null and callers fall
// back to the region.
std::optional<std::pair<const RegionRecord*, const GazetteerCity*>>
Gazetteer::nearest_city_in_region(double lat, double lon) const {
  const RegionRecord* region = find_region(lat, lon);
  if (!region) return std::nullopt;
  const auto& codes = city_region_codes();
  const auto& by_lat = cities_by_latitude();
  const GazetteerCity* best = nullptr;
  std::size_t best_index = 0;
  double best_km = std::numeric_limits<double>::infinity();
  // Jumps to the southern edge of the window: for latitude 40 the scan starts at 39.3 and breaks
  // past 40.7. Longitude is left to the distance test.
  auto from = std::partition_point(by_lat.begin(), by_lat.end(), [&](std::uint32_t i) {
    return cities_.cities[i].lat - lat < -0.7;
  });
  for (auto it = from; it != by_lat.end(); ++it) {
    const std::size_t i = *it;
    const auto& city = cities_.cities[i];
    if (city.lat - lat > 0.7) break;
    if (std::abs(city.lat - lat) > 0.7) continue;
    const double km = haversine_km(lat, lon, city.lat, city.lon);
    // Of equally near cities the first in the gazetteer wins, whatever the order visited.
    if (km > kCityReachKm || km > best_km || (km == best_km && best && i > best_index)) continue;
    // A nearer city across the region border is passed over without shortening best_km. Cities
    // without a region have no code and never match, which also covers those with a non-finite
    // longitude, whose distance is NaN.
    if (codes[i] == region->code) {
      best = &city;
      best_index = i;
      best_km = km;
    }
  }
  return std::make_pair(region, best);
}

std::string Gazetteer::region_country_code(const RegionRecord& region) const {
  return regions_.countries[region.country].code;
}

// Writes the city's main name, whatever the display language, or else the region code, giving
// texts such as TR/Ankara. place_facet_entry reads this form back.
std::optional<std::string> Gazetteer::place_for_coordinates(std::optional<double> lat,
                                                            std::optional<double> lon) const {
  if (!lat || !lon || !usable(*lat, *lon)) return std::nullopt;
  auto found = nearest_city_in_region(*lat, *lon);
  if (!found) return std::nullopt;
  return fill_in("{}/{}", region_country_code(*found->first),
                 found->second ? found->second->name : found->first->code);
}

// Gives all regions with a border within km of the point, in dataset order. A region that holds
// the point is listed only if its border is that near. The coordinates must already be finite.
std::vector<const RegionRecord*> Gazetteer::nearest_region_distance(double lat, double lon,
                                                                    double km) const {
  std::vector<const RegionRecord*> out;
  const auto x = to_units(lon), y = to_units(lat);
  const auto margin =
      static_cast<std::int64_t>(std::ceil((km / kKmPerDegree) * 100000.0 / cos_floor(lat)));
  for (std::uint32_t i : regions_near(x, y, margin))
    if (distance_to_region_km(rings(i), x, y, boxes(i)) <= km) out.push_back(&regions_.regions[i]);
  return out;
}

std::optional<std::string> Gazetteer::country_name_by_code(std::string_view code,
                                                           std::string_view language) const {
  for (const auto& c : cities_.countries)
    if (c.code == code) return country_name_for_language(c.names, language);
  for (const auto& c : regions_.countries)
    if (c.code == code) {
      auto name = country_name_for_language(c.names, language);
      if (name.empty()) return std::nullopt;
      return name;
    }
  return std::nullopt;
}

std::optional<std::string> Gazetteer::full_region_text(const RegionRecord& region,
                                                       std::string_view language) const {
  auto country = country_name_by_code(region_country_code(region), language);
  if (!country) return std::nullopt;
  // Regions with -g in their code are shown by country alone, a rule that place_label and
  // count_labelled follow too.
  if (region.code.find("-g") != std::string::npos) return country;
  return fill_in("{}, {}", subdivision_name_for_language(region, language), *country);
}

// The answer gets coarser as the position gets less certain. Inside a region with no other within
// 0.5 km, it is region and country; near another, only the country, and nothing if the countries
// differ. Outside all regions, a single one within 0.5 km is named in full, while at up to 5 km
// even a single one gives only its country.
std::optional<std::string> Gazetteer::region_for_point(double lat, double lon,
                                                       std::string_view language) const {
  if (!usable(lat, lon)) return std::nullopt;
  auto one_country = [&](const std::vector<const RegionRecord*>& regions,
                         const RegionRecord* also) -> std::optional<std::string> {
    const auto code = region_country_code(also ? *also : *regions.front());
    for (auto* r : regions)
      if (region_country_code(*r) != code) return std::nullopt;
    return country_name_by_code(code, language);
  };
  const auto x = to_units(lon), y = to_units(lat);
  if (auto* inside = containing_region(x, y)) {
    auto near = nearest_region_distance(lat, lon, 0.5);
    std::erase_if(near, [&](const RegionRecord* r) { return r->code == inside->code; });
    if (near.empty()) return full_region_text(*inside, language);
    return one_country(near, inside);
  }
  auto near = nearest_region_distance(lat, lon, 0.5);
  if (near.size() == 1) return full_region_text(*near.front(), language);
  if (near.size() >= 2) return one_country(near, nullptr);
  auto wider = nearest_region_distance(lat, lon, kCoastKm);
  if (wider.empty()) return std::nullopt;
  return one_country(wider, nullptr);
}

// The lookup uses the rounded cell, so a label does not depend on which clip of the cell came
// first: 41.0082, 28.9784 has the key 4101, 2898 and is looked up at 41.01, 28.98. The key holds
// no language, so a context must stay with one language.
std::optional<PlaceLabel> Gazetteer::place_label(PlaceLabelContext& context,
                                                 std::optional<double> lat,
                                                 std::optional<double> lon) const {
  if (!lat || !lon || !usable(*lat, *lon)) return std::nullopt;
  const std::pair<std::int64_t, std::int64_t> key{std::llround(*lat * 100),
                                                  std::llround(*lon * 100)};
  if (auto it = context.cache.find(key); it != context.cache.end()) return it->second;
  std::optional<PlaceLabel> label;
  if (auto found = nearest_city_in_region(key.first / 100.0, key.second / 100.0)) {
    const auto& [region, city] = *found;
    PlaceLabel l;
    l.country_code = region_country_code(*region);
    l.country = country_name_by_code(l.country_code, context.language).value_or("");
    if (city)
      l.place = city_name_for_language(*city, context.language);
    else if (region->code.find("-g") != std::string::npos)
      l.place = l.country;
    else
      l.place = subdivision_name_for_language(*region, context.language);
    label = std::move(l);
  }
  context.cache.emplace(key, label);
  return label;
}

// Counts the positions that place_label would give this country and place. The region filter must
// admit every source of a place name that place_label has: city, country for -g regions, and
// region name. One missing here would lower the count.
std::uint64_t Gazetteer::count_labelled(PlaceLabelContext& context,
                                        std::span<const std::pair<double, double>> positions,
                                        std::string_view country_code,
                                        std::optional<std::string_view> place) const {
  // The regions whose points can carry the label: those of the country and,
  // for a place, those of that name or holding a city of that name.
  std::unordered_set<std::string_view> city_regions;
  if (place) {
    const auto& codes = city_region_codes();
    for (std::size_t k = 0; k < cities_.cities.size(); ++k)
      if (codes[k] && city_name_for_language(cities_.cities[k], context.language) == *place)
        city_regions.insert(*codes[k]);
  }
  std::optional<std::string> country_name;
  std::vector<char> wanted(regions_.regions.size(), 0);
  RingBox around{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
                 std::numeric_limits<std::int32_t>::min(),
                 std::numeric_limits<std::int32_t>::min()};
  bool any = false;
  for (std::size_t i = 0; i < regions_.regions.size(); ++i) {
    const RegionRecord& r = regions_.regions[i];
    if (region_country_code(r) != country_code) continue;
    if (place && !city_regions.contains(r.code)) {
      std::string own;
      if (r.code.find("-g") != std::string::npos) {
        if (!country_name)
          country_name = country_name_by_code(country_code, context.language).value_or("");
        own = *country_name;
      } else {
        own = subdivision_name_for_language(r, context.language);
      }
      if (own != *place) continue;
    }
    wanted[i] = 1;
    any = true;
    around = {std::min(around.min_x, r.min_x), std::min(around.min_y, r.min_y),
              std::max(around.max_x, r.max_x), std::max(around.max_y, r.max_y)};
  }
  if (!any) return 0;
  // Labels are made for 0.01-degree cells, so clips shot together are looked at once.
  struct CellHash {
    std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& k) const {
      return std::hash<std::int64_t>{}(k.first * 1000003 ^ k.second);
    }
  };
  std::unordered_map<std::pair<std::int64_t, std::int64_t>, bool, CellHash> seen;
  seen.reserve(positions.size());
  const auto matches = [&](double lat, double lon,
                           const std::pair<std::int64_t, std::int64_t>& key) {
    const double cell_lat = key.first / 100.0, cell_lon = key.second / 100.0;
    // Rounding can turn a usable point into 0, 0: the position 0.002, 0.003 has the key 0, 0.
    if (!usable(cell_lat, cell_lon)) return false;
    // find_region answers only a region whose box, widened by its coast
    // margin, holds the point.
    const auto x = to_units(cell_lon), y = to_units(cell_lat);
    const auto margin = coast_margin_units(cell_lat);
    if (x < around.min_x - margin || x > around.max_x + margin || y < around.min_y - margin ||
        y > around.max_y + margin)
      return false;
    const RegionRecord* region = find_region(cell_lat, cell_lon);
    // The pointer lies in the region vector, so subtracting its start gives the index into wanted.
    if (!region || !wanted[static_cast<std::size_t>(region - regions_.regions.data())])
      return false;
    if (!place) return true;
    // A wanted region may hold several cities, so the label itself decides.
    const auto label = place_label(context, lat, lon);
    return label && label->country_code == country_code && label->place == *place;
  };
  std::uint64_t count = 0;
  for (const auto& [lat, lon] : positions) {
    if (!usable(lat, lon)) continue;
    const std::pair<std::int64_t, std::int64_t> key{std::llround(lat * 100),
                                                    std::llround(lon * 100)};
    // One answer per cell serves all its positions: 41.001, 41.002 and 41.004 at one longitude
    // share a key, take one lookup and add 3.
    auto [at, fresh] = seen.try_emplace(key, false);
    if (fresh) at->second = matches(lat, lon, key);
    count += at->second ? 1 : 0;
  }
  return count;
}

// Takes a country code alone, or a country and a place divided by the first slash; later slashes
// stay in the place. TR/Ankara splits into TR and Ankara, and TR/ gives nothing.
std::optional<PlaceFacet> Gazetteer::place_facet_entry(std::string_view language,
                                                       std::string_view key,
                                                       std::int64_t count) const {
  const auto slash = key.find('/');
  std::string label;
  if (slash == std::string_view::npos) {
    auto name = country_name_by_code(key, language);
    if (!name) return std::nullopt;
    label = std::move(*name);
  } else {
    const auto country = key.substr(0, slash), rest = key.substr(slash + 1);
    if (rest.empty()) return std::nullopt;
    const GazetteerCity* city = nullptr;
    // Cities are tried before region codes, and a text matching neither is shown as it stands.
    for (const auto& c : cities_.cities)
      if (c.name == rest && cities_.countries[c.country].code == country) {
        city = &c;
        break;
      }
    const RegionRecord* region = nullptr;
    if (!city)
      for (const auto& r : regions_.regions)
        if (r.code == rest) {
          region = &r;
          break;
        }
    if (city)
      label = city_name_for_language(*city, language);
    else if (region) {
      if (region->code.find("-g") != std::string::npos) return std::nullopt;
      label = subdivision_name_for_language(*region, language);
    } else
      label = std::string(rest);
  }
  return PlaceFacet{fill_in("yer:{}", key), std::move(label), count};
}

// Built by the first caller, while others wait for it. A set that fails to load is logged and
// replaced by an empty one: without regions no point gets a label, and without cities labels fall
// back to region names.
const Gazetteer& embedded_gazetteer() {
  static const Gazetteer gazetteer = [] {
    auto region_bytes = embedded_region_dataset();
    auto regions =
        load_region_dataset(std::vector<std::uint8_t>(region_bytes.begin(), region_bytes.end()));
    auto cities = load_gazetteer(embedded_city_gazetteer());
    if (!regions) write_log_line("hata", fill_in("bölge verisi yüklenemedi: {}", regions.error()));
    if (!cities) write_log_line("hata", fill_in("şehir verisi yüklenemedi: {}", cities.error()));
    return Gazetteer(regions ? std::move(*regions) : RegionDataset{},
                     cities ? std::move(*cities) : CityGazetteer{});
  }();
  return gazetteer;
}

}  // namespace corvak::scan
