/*
 * Builds the language registry from the embedded JSON and resolves user-supplied language codes
 * against it. The document is parsed into raw entries, whose word lists are then case-folded,
 * once, on the first call that needs the registry. A language's position in the document is its
 * index, which parse_language_code returns and language_set_codes reads back. The list and
 * preference parsers send each code through the same lookup, so they yield canonical codes without
 * duplicates and fall back to a default when nothing matches.
 */
#include "dil_kaydi/language_table.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "dil_kaydi/diller_json.h"
#include "dil_kaydi/normalize.h"
#include "dil_kaydi/unicode.h"

namespace corvak {
inline namespace dil_kaydi {
namespace {

using nlohmann::json;

// One element that is not a string rejects the whole list. The message names only the member;
// read_language puts the language code in front.
std::expected<std::vector<std::string>, std::string> string_list(const json& value,
                                                                 std::string_view member) {
  if (!value.is_array()) return std::unexpected(std::string(member) + " bir dizi değil");
  std::vector<std::string> out;
  for (const json& item : value) {
    if (!item.is_string())
      return std::unexpected(std::string(member) + " metin olmayan öğe taşıyor");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<WordGroups, std::string> group_list(const json& value, std::string_view member) {
  if (!value.is_array()) return std::unexpected(std::string(member) + " bir dizi değil");
  WordGroups out;
  for (const json& item : value) {
    auto group = string_list(item, member);
    if (!group) return std::unexpected(group.error());
    out.push_back(std::move(*group));
  }
  return out;
}

// Only kod is required. An absent list stays empty, a present one of the wrong shape fails the
// language, and members with other names are ignored.
std::expected<HamDil, std::string> read_language(const json& object) {
  if (!object.is_object()) return std::unexpected("dil öğesi bir nesne değil");
  auto kod = object.find("kod");
  if (kod == object.end() || !kod->is_string()) return std::unexpected("dil öğesinde kod yok");
  HamDil dil;
  dil.kod = kod->get<std::string>();
  // Pairs each JSON name with the address of its field, so one loop fills them all; a new list
  // needs a row here, and one in fold_word_lists if it is to be folded.
  const std::pair<std::string_view, std::vector<std::string>*> lists[] = {
      {"vision", &dil.vision}, {"dolgu", &dil.dolgu},           {"korunan", &dil.korunan},
      {"aylar", &dil.aylar},   {"tarih_disi", &dil.tarih_disi}, {"esler", &dil.esler}};
  for (const auto& [member, field] : lists) {
    auto it = object.find(member);
    if (it == object.end()) continue;
    auto value = string_list(*it, member);
    if (!value) return std::unexpected(dil.kod + ": " + value.error());
    *field = std::move(*value);
  }
  const std::pair<std::string_view, WordGroups*> groups[] = {{"ay_kisaltma", &dil.ay_kisaltma},
                                                             {"goreli", &dil.goreli}};
  for (const auto& [member, field] : groups) {
    auto it = object.find(member);
    if (it == object.end()) continue;
    auto value = group_list(*it, member);
    if (!value) return std::unexpected(dil.kod + ": " + value.error());
    *field = std::move(*value);
  }
  return dil;
}

void fold_all(std::vector<std::string>& words) {
  for (std::string& word : words) word = fold_case_turkish(word);
}

// kod, vision and esler keep their spelling. Since parse_language_code compares against a
// lower-case code, kod and esler must already be lower case in the document to be found.
LanguageEntry fold_word_lists(HamDil dil) {
  fold_all(dil.dolgu);
  fold_all(dil.korunan);
  fold_all(dil.aylar);
  fold_all(dil.tarih_disi);
  for (auto& group : dil.ay_kisaltma) fold_all(group);
  for (auto& group : dil.goreli) fold_all(group);
  return dil;
}

std::vector<LanguageEntry> build_registry() {
  auto parsed = parse_registry_document(kDillerJson);
  if (!parsed) {
    // The document is part of the build, so this is a defect, never input.
    std::fprintf(stderr, "src/dil/diller.json geçerli (testler): %s\n", parsed.error().c_str());
    std::abort();
  }
  std::vector<LanguageEntry> entries;
  entries.reserve(parsed->size());
  for (HamDil& dil : *parsed) entries.push_back(fold_word_lists(std::move(dil)));
  return entries;
}

// Cuts at the first "_" or "-": "pt-BR" and "pt_BR" name pt.
std::string_view before_region(std::string_view code) {
  // Without a separator the search gives npos and the whole code is kept; a code that begins with
  // one becomes empty.
  return code.substr(0, code.find_first_of("_-"));
}

}  // namespace

std::expected<std::vector<HamDil>, std::string> parse_registry_document(std::string_view text) {
  // nlohmann keeps the last of two equal keys silently; a repeated member is
  // a defect of the document, so keys are checked while parsing.
  std::vector<std::set<std::string>> open_objects;
  std::string repeated;
  const json::parser_callback_t watch_keys = [&](int, json::parse_event_t event, json& parsed) {
    // One key set per open object, kept as a stack, so the same key in two sibling or nested
    // objects is not taken for a repeat.
    if (event == json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == json::parse_event_t::key && !open_objects.empty()) {
      const std::string key = parsed.get<std::string>();
      // Only the first repeated key is kept for the message; parsing goes on and the error is
      // raised afterwards.
      if (!open_objects.back().insert(key).second && repeated.empty()) repeated = key;
    }
    return true;
  };
  const json document = json::parse(text, watch_keys, /*allow_exceptions=*/false);
  // Without exceptions, bad syntax yields a discarded value. It is tested first, since such a
  // value would also fail the array test and get the wrong message.
  if (document.is_discarded()) return std::unexpected("belge JSON olarak okunamadı");
  if (!repeated.empty()) return std::unexpected("üye iki kez yazılmış: " + repeated);
  if (!document.is_array()) return std::unexpected("belge bir dizi değil");
  std::vector<HamDil> out;
  out.reserve(document.size());
  for (const json& object : document) {
    auto dil = read_language(object);
    if (!dil) return std::unexpected(dil.error());
    out.push_back(std::move(*dil));
  }
  return out;
}

// The static is built once, even when several threads make the first call, and lives to the end of
// the program, so references into it stay valid.
const std::vector<LanguageEntry>& language_registry() {
  static const std::vector<LanguageEntry> registry = build_registry();
  return registry;
}

// Trims, cuts the region, then lowers ASCII letters only: " PT-br " is looked up as "pt". Blank or
// unknown text gives no index.
std::optional<std::size_t> parse_language_code(std::string_view text) {
  std::string code(before_region(dil_kaydi::unicode::trim_white(text)));
  if (code.empty()) return std::nullopt;
  for (char& c : code) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto& registry = language_registry();
  // Entries from index 128 on are never matched, so a returned index is below 128.
  for (std::size_t i = 0; i < registry.size() && i < 128; ++i) {
    if (registry[i].kod == code) return i;
    // Aliases are tried before the next entry's kod, so if two entries claim the same code, the
    // earlier one wins.
    for (const std::string& alias : registry[i].esler) {
      if (alias == code) return i;
    }
  }
  return std::nullopt;
}

// The codes come out in registry order, whatever order the set was filled in.
std::vector<std::string> language_set_codes(LanguageSet set) {
  std::vector<std::string> codes;
  const auto& registry = language_registry();
  for (std::size_t i = 0; i < registry.size(); ++i) {
    if (set.contains(i)) codes.push_back(registry[i].kod);
  }
  return codes;
}

namespace {

// Unknown codes are dropped silently. Duplicates are compared after the lookup, so "pt-BR" and
// "pt" add one code, and the first mention fixes its place.
void append_canonical(std::vector<std::string>& codes, std::string_view code) {
  const auto index = parse_language_code(code);
  if (!index) return;
  const std::string& kod = language_registry()[*index].kod;
  for (const std::string& have : codes) {
    if (have == kod) return;
  }
  codes.push_back(kod);
}

}  // namespace

std::vector<std::string> parse_language_list(std::optional<std::string_view> text,
                                             std::string_view default_code) {
  std::vector<std::string> codes;
  if (text) {
    std::string_view rest = *text;
    while (true) {
      const std::size_t comma = rest.find(',');
      append_canonical(codes, rest.substr(0, comma));
      // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be cut and
      // the loop would never end.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Covers missing text, empty text and text with no known code. The default is added as given,
  // without a lookup, so the caller must pass a canonical code.
  if (codes.empty()) codes.emplace_back(default_code);
  return codes;
}

LanguagePreferences parse_language_preferences(std::optional<std::string_view> first,
                                               const std::vector<std::string>& codes, bool flag) {
  LanguagePreferences result{{}, flag};
  // Added ahead of the list so that it leads. With pt and en registered, "pt-BR" first and then
  // en, pt gives pt, en.
  if (first) append_canonical(result.codes, *first);
  for (const std::string& code : codes) append_canonical(result.codes, code);
  if (result.codes.empty()) result.codes.emplace_back("en");
  return result;
}

}  // namespace dil_kaydi
}  // namespace corvak
