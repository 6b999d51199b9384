#pragma once
// The recorded form of a search request: what the page sent, and the search
// environment when the user marked a clip as the right answer, so that the
// scorecard can replay the search later and tell when the environment has
// changed. Records are read strictly: an object with the keys in any order
// or an array with the values in the tables' order, every required field
// present and of its exact type, no key twice, nothing after the value.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::sinav {

inline constexpr std::uint32_t kRequestRecordVersion = 1;
inline constexpr std::int64_t kSearchDictionaryVersion = 9;

struct AramaKapsamiGirdisi {
  std::string filter;
  std::int64_t collection = 0;
  std::string tag;
  std::vector<std::string> filters;
  bool operator==(const AramaKapsamiGirdisi&) const = default;
};

struct HaricCipi {
  std::string terim;
  std::vector<std::string> suzgecler;
  bool operator==(const HaricCipi&) const = default;
};

struct SinavGorunumu {
  std::uint32_t tahmin_tavani = 0;
  std::string politika;
  bool operator==(const SinavGorunumu&) const = default;
};

struct SinavIstegiGirdisi {
  std::vector<std::string> terimler;
  std::vector<std::string> suzgecler;
  std::vector<HaricCipi> haricler;
  AramaKapsamiGirdisi kapsam;
  std::string dil;
  SinavGorunumu gorunum;
  bool operator==(const SinavIstegiGirdisi&) const = default;
};

struct AramaOrtami {
  std::vector<std::string> diller;
  bool konusma = false;
  bool yazi = false;
  bool gorsel = false;
  std::optional<std::string> gorsel_model;
  std::int64_t sozluk_surumu = kSearchDictionaryVersion;
  bool operator==(const AramaOrtami&) const = default;
};

struct IstekKaydi {
  std::uint32_t surum = kRequestRecordVersion;
  SinavIstegiGirdisi girdi;
  AramaOrtami ortam;
  bool operator==(const IstekKaydi&) const = default;
};

// None when the text is unreadable (or not of version 1).
std::optional<IstekKaydi> read_request_record(std::string_view text);
// Compact, keys in the tables' order, `surum` 1.
std::string write_request_record(const SinavIstegiGirdisi& girdi, const AramaOrtami& ortam);

// A command's `istek`: missing or null gives none; the error text says what
// is wrong (the caller wraps it as an argument error).
std::expected<std::optional<SinavIstegiGirdisi>, std::string> read_request_argument(
    const nlohmann::json* value);
// A command's `kapsam` (the caller treats missing and null as no scope).
std::expected<AramaKapsamiGirdisi, std::string> read_scope_argument(const nlohmann::json& value);

}  // namespace corvak::sinav
