/*
 * Turns small worlds described by plain structs into byte vectors. Both builders start with the
 * same header, which carries the counts and the countries, then append one record per entry in
 * input order. The output names no field, so the order of the writes is the format. Regions and
 * cities point to a country by its index in the list, and that index is written unchecked, which
 * lets a test use one that does not exist.
 */
#pragma once
// Writes region datasets and gazetteers in the built-in binary layout, so
// tests can draw small worlds with exact borders.
#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvak::testing {

struct Bytes {
  std::vector<std::uint8_t> b;
  // Little-endian: the lowest of the n bytes goes first, and bits above them are dropped.
  void u(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void raw(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
  // The single length byte limits a string to 255 bytes, counted in UTF-8: "İzmit" is written with
  // length 6.
  void text(const std::string& s) {
    u(s.size(), 1);
    raw(s);
  }
  void varint(std::int64_t v) {
    // Zigzag keeps small negative steps short: -1 becomes 1, 1 becomes 2, and 64 becomes 128,
    // written as 0x80 0x01.
    std::uint64_t z = (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
    do {
      std::uint8_t byte = z & 0x7f;
      z >>= 7;
      b.push_back(z ? byte | 0x80 : byte);
    } while (z);
  }
};

struct TestCountry {
  std::string code;
  std::vector<std::string> names;  // up to 8 slots, the rest empty
};
struct TestRegion {
  std::uint16_t country;
  std::string code, name;
  std::vector<std::pair<std::string, std::string>> alternates;
  std::vector<std::vector<std::pair<double, double>>> rings;  // (lon, lat) degrees
};
struct TestCity {
  double lat, lon;
  std::uint16_t country;
  std::string name;
  std::vector<std::pair<std::string, std::string>> alternates;
};

inline void put_country(Bytes& out, const TestCountry& c) {
  out.raw(c.code);
  for (std::size_t i = 0; i < 8; ++i) out.text(i < c.names.size() ? c.names[i] : "");
}

inline void put_alternates(Bytes& out,
                           const std::vector<std::pair<std::string, std::string>>& alternates) {
  out.u(alternates.size(), 1);
  for (const auto& [language, name] : alternates) {
    out.raw(language);
    out.text(name);
  }
}

// With a four-letter tag the country count starts at byte 6 and the entry count at byte 8; tests
// that patch those bytes depend on it.
inline Bytes header(const std::string& tag, int version, const std::vector<TestCountry>& countries,
                    std::size_t entries) {
  Bytes out;
  out.raw(tag);
  out.u(version, 2);
  out.u(countries.size(), 2);
  out.u(entries, 4);
  for (const auto& c : countries) put_country(out, c);
  return out;
}

inline std::vector<std::uint8_t> region_dataset(const std::vector<TestCountry>& countries,
                                                const std::vector<TestRegion>& regions) {
  Bytes out = header("NBLG", 1, countries, regions.size());
  for (const auto& r : regions) {
    out.u(r.country, 2);
    out.text(r.code);
    out.text(r.name);
    put_alternates(out, r.alternates);
    // Inverted bounds let the first point set all four; a region without rings keeps them
    // inverted.
    std::int32_t box[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const auto& ring : r.rings)
      for (const auto& [lon, lat] : ring) {
        const auto x = static_cast<std::int32_t>(std::llround(lon * 1e5));
        const auto y = static_cast<std::int32_t>(std::llround(lat * 1e5));
        box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
      }
    for (auto v : box) out.u(static_cast<std::uint32_t>(v), 4);
    out.u(r.rings.size(), 4);
    for (const auto& ring : r.rings) {
      out.u(ring.size(), 4);
      // Steps restart from 0,0 in each ring, so its first point is absolute: a box from 28.0, 40.5
      // to 30.0, 41.5 begins 2800000, 4050000, then 200000, 0.
      std::int64_t px = 0, py = 0;
      for (const auto& [lon, lat] : ring) {
        const auto x = std::llround(lon * 1e5), y = std::llround(lat * 1e5);
        out.varint(x - px);
        out.varint(y - py);
        px = x, py = y;
      }
    }
  }
  return out.b;
}

inline std::vector<std::uint8_t> gazetteer(const std::vector<TestCountry>& countries,
                                           const std::vector<TestCity>& cities) {
  Bytes out = header("NGAZ", 2, countries, cities.size());
  for (const auto& c : cities) {
    // Latitude comes first here, as float bits, unlike the longitude-first integers of the rings.
    out.u(std::bit_cast<std::uint32_t>(static_cast<float>(c.lat)), 4);
    out.u(std::bit_cast<std::uint32_t>(static_cast<float>(c.lon)), 4);
    out.u(c.country, 2);
    out.text(c.name);
    put_alternates(out, c.alternates);
  }
  return out.b;
}

}  // namespace corvak::testing
