#pragma once
// The one table of human languages the system knows: 100 languages in a fixed
// order, each with its code, alias codes, text recognition identifiers and the
// word lists search needs. A language's registry index is its bit in a
// LanguageSet, the compact set with which index, speech, search and companion
// say which languages are in play.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvak {
inline namespace dil_kaydi {

// Indices 0-63 are bits of `low`, 64-127 bits of `high`; 128 and above can
// never be members.
struct LanguageSet {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  static LanguageSet of(std::size_t index) {
    LanguageSet set;
    set.insert(index);
    return set;
  }
  bool contains(std::size_t index) const {
    if (index < 64) return (low >> index) & 1;
    if (index < 128) return (high >> (index - 64)) & 1;
    return false;
  }
  void insert(std::size_t index) {
    if (index < 64)
      low |= std::uint64_t{1} << index;
    else if (index < 128)
      high |= std::uint64_t{1} << (index - 64);
  }
  bool empty() const { return low == 0 && high == 0; }
  bool operator==(const LanguageSet&) const = default;
};

using WordGroups = std::vector<std::vector<std::string>>;

// One language. In the registry the six word lists hold folded words
// (fold_case_turkish), so lookups compare bytes; kod, esler and vision are as
// written.
struct LanguageEntry {
  std::string kod;
  std::vector<std::string> vision;
  std::vector<std::string> dolgu;
  std::vector<std::string> korunan;
  std::vector<std::string> aylar;
  WordGroups ay_kisaltma;
  WordGroups goreli;
  std::vector<std::string> tarih_disi;
  std::vector<std::string> esler;
};
// One document object as read, before its word lists are folded.
using HamDil = LanguageEntry;

// Reads a registry document: an array of objects, each with a string `kod`
// and optional string-array members. Refuses anything else, including a
// member written twice in one object.
std::expected<std::vector<HamDil>, std::string> parse_registry_document(std::string_view json);

// The embedded registry, built on first use and kept for the life of the
// process. A defective embedded document stops the program.
const std::vector<LanguageEntry>& language_registry();

// Registry index of a code such as "pt-BR", " PT_br ", "iw" or "yue".
std::optional<std::size_t> parse_language_code(std::string_view text);

// The kod of every member, in registry order.
std::vector<std::string> language_set_codes(LanguageSet set);

// Canonical codes from a comma-separated list, first mention first; the
// default code alone (not looked up) when there is no text or nothing in it
// names a language.
std::vector<std::string> parse_language_list(std::optional<std::string_view> text,
                                             std::string_view default_code);

struct LanguagePreferences {
  std::vector<std::string> codes;
  bool flag = false;  // handed back unchanged for the caller
  bool operator==(const LanguagePreferences&) const = default;
};
// The first code (when given) and then `codes`, canonical and without repeats;
// "en" alone when none names a language.
LanguagePreferences parse_language_preferences(std::optional<std::string_view> first,
                                               const std::vector<std::string>& codes, bool flag);

}  // namespace dil_kaydi
}  // namespace corvak
