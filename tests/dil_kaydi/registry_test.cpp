/*
 * Pins the built-in language table and the code handling built on it. The registry tests check
 * order, aliases and word lists against fixed values, then feed small documents to the JSON parser
 * to see which it refuses. The remaining tests go from text to registry index, from index to bit
 * in a two-word set, and from comma-separated text to code lists. An entry's position ties these
 * together: it is the parsed index, the bit number and the order in which a set lists its codes.
 */
#include "dil_kaydi/language_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "dil_kaydi/diller_json.h"
#include "dil_kaydi_support.h"

namespace corvak {
namespace {

using testing_support::langs;

// The registry order is a stored format (bits in language sets), so the whole
// order is pinned here.
constexpr std::string_view kOrder[100] = {
    "en", "zh", "de", "es",  "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv",
    "it", "id", "hi", "fi",  "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no",
    "th", "ur", "hr", "bg",  "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr",
    "az", "sl", "kn", "et",  "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si",  "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu",
    "am", "yi", "lo", "uz",  "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl",
    "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

// Looks an entry up by code or alias. An unknown code makes value() throw, so a mistyped code
// fails the calling test instead of reading another language's entry.
const LanguageEntry& entry(std::string_view code) {
  return language_registry().at(parse_language_code(code).value());
}

TEST(LanguageRegistry, HoldsTheHundredLanguagesInOrder) {
  const auto& registry = language_registry();
  // Stops the test on a wrong size, because the loop below would index past the end of a shorter
  // registry.
  ASSERT_EQ(registry.size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(registry[i].kod, kOrder[i]) << i;
}

TEST(LanguageRegistry, AliasesAndRecognitionIdentifiers) {
  std::map<std::string, std::vector<std::string>> aliases, vision;
  for (const LanguageEntry& e : language_registry()) {
    // Only languages that have aliases enter the map, so comparing whole maps also catches an
    // alias added to some other language.
    if (!e.esler.empty()) aliases[e.kod] = e.esler;
    if (!e.vision.empty()) vision[e.kod] = e.vision;
  }
  const std::map<std::string, std::vector<std::string>> want_aliases = {
      {"id", {"in"}}, {"he", {"iw"}}, {"no", {"nb"}}, {"tl", {"fil"}}, {"jw", {"jv"}}};
  EXPECT_EQ(aliases, want_aliases);
  // The count must come before the lookups below: operator[] adds an empty entry for a missing key
  // and would change the size.
  EXPECT_EQ(vision.size(), 26u);
  EXPECT_EQ(vision["zh"], (std::vector<std::string>{"zh-Hans", "zh-Hant"}));
  EXPECT_EQ(vision["ar"], (std::vector<std::string>{"ar-SA", "ars-SA"}));
  EXPECT_EQ(vision["no"], (std::vector<std::string>{"no-NO", "nb-NO"}));
  EXPECT_EQ(vision["vi"], (std::vector<std::string>{"vi-VT"}));
  EXPECT_EQ(vision["pt"], (std::vector<std::string>{"pt-BR"}));
  EXPECT_EQ(vision["yue"], (std::vector<std::string>{"yue-Hans", "yue-Hant"}));
}

TEST(LanguageRegistry, WordListsBelongToThirteenLanguagesAndAreFolded) {
  const std::set<std::string> with_lists = {"en", "zh", "de", "es", "ru", "ko", "fr",
                                            "ja", "pt", "tr", "nl", "ar", "it"};
  for (const LanguageEntry& e : language_registry()) {
    const bool has = !e.dolgu.empty() || !e.korunan.empty() || !e.aylar.empty() ||
                     !e.ay_kisaltma.empty() || !e.goreli.empty() || !e.tarih_disi.empty();
    // Checks both directions: a listed language must have at least one word list, and a language
    // outside the set must have none at all.
    EXPECT_EQ(has, with_lists.contains(e.kod)) << e.kod;
    // A month's number is its position plus one, so a list is either complete or absent; a shorter
    // one would shift months.
    EXPECT_TRUE(e.aylar.empty() || e.aylar.size() == 12) << e.kod;
    EXPECT_TRUE(e.ay_kisaltma.empty() || e.ay_kisaltma.size() == 12) << e.kod;
    // The position of a goreli group is the number of days back: 0 for today, 1 for yesterday, 2
    // for the day before.
    EXPECT_LE(e.goreli.size(), 3u) << e.kod;
  }
  // Folded spelling: the second month, şubat, is stored without its cedilla, as März is stored as
  // marz below.
  EXPECT_EQ(entry("tr").aylar[1], "subat");
  EXPECT_EQ(entry("tr").aylar[4], "mayis");
  EXPECT_EQ(entry("tr").korunan[0], "is");
  EXPECT_EQ(entry("fr").aylar[1], "fevrier");
  EXPECT_EQ(entry("de").aylar[2], "marz");
  // Each month has its own list of abbreviations, so one month can have several.
  EXPECT_EQ(entry("de").ay_kisaltma[2], (std::vector<std::string>{"mar", "mrz"}));
  EXPECT_EQ(entry("fr").goreli[0],
            (std::vector<std::string>{"aujourd'hui", "aujourd\u2019hui", "aujourdhui"}));
  // In German this word means "here", while French uses it for yesterday; the entry lets German
  // veto the French reading.
  EXPECT_EQ(entry("de").tarih_disi, (std::vector<std::string>{"hier"}));
  // A month without abbreviations keeps an empty list in its place, so that later months stay at
  // their positions.
  EXPECT_TRUE(entry("de").ay_kisaltma[4].empty());
  // Codes, aliases and identifiers are kept exactly as written.
  EXPECT_EQ(entry("zh").vision[0], "zh-Hans");
}

// One defect anywhere refuses the whole document: the parser returns no value rather than the
// entries it could read.
TEST(LanguageRegistry, DocumentDefectsAreRefused) {
  struct Case {
    std::string_view document;
    std::string_view why;
  };
  const Case cases[] = {
      {"[", "not JSON"},
      {R"({"kod":"en"})", "not an array"},
      {R"([{"ad":"English"}])", "no kod"},
      {R"([{"kod":1}])", "kod not a string"},
      {R"([{"kod":"en","dolgu":["a"],"dolgu":["b"]}])", "repeated member"},
      {R"([{"kod":"en","dolgu":"the"}])", "list not an array"},
      {R"([{"kod":"en","aylar":[1]}])", "list holds a number"},
      {R"([{"kod":"en","goreli":["today"]}])", "groups not nested"},
      {R"(["en"])", "entry not an object"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parse_registry_document(c.document).has_value()) << c.why;
  }
  // Absent members are empty lists; unknown members are carried and ignored.
  const auto minimal = parse_registry_document(R"([{"kod":"xx","ad":"X","yazi":"bosluklu"}])");
  ASSERT_TRUE(minimal.has_value());
  ASSERT_EQ(minimal->size(), 1u);
  EXPECT_EQ((*minimal)[0].kod, "xx");
  EXPECT_TRUE((*minimal)[0].goreli.empty());
  // The same key in two different objects is not a repeat.
  EXPECT_TRUE(parse_registry_document(kDillerJson).has_value());
}

// The text is trimmed and lowercased, cut at the first hyphen or underscore, and then matched
// against codes and aliases. " PT_br " becomes "pt", index 8; "-en" leaves nothing before the
// hyphen and gives none. Recognition identifiers are not consulted, so "ars" is unknown although
// Arabic lists "ars-SA".
TEST(LanguageCode, Parsing) {
  struct Case {
    std::string_view text;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {
      {"en", 0},   {" EN ", 0},  {"pt-BR", 8}, {" PT_br ", 8},        {"zh-Hant", 1},
      {"iw", 20},  {"he", 20},   {"nb", 29},   {"fil", 89},           {"tl", 89},
      {"in", 16},  {"jv", 97},   {"yue", 99},  {"\u3000tr\u00A0", 9}, {"", {}},
      {"-en", {}}, {"auto", {}}, {"ars", {}},  {"en-US ", 0},         {"xx", {}},
      {"   ", {}}, {"_", {}},    {"e n", {}},  {"ZH_hant", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_language_code(c.text), c.index) << c.text;
}

TEST(LanguageSet, MasksAndCodes) {
  const LanguageSet yue = LanguageSet::of(99);
  EXPECT_EQ(yue.low, 0u);
  // Index 99 lies in the high word, at bit 99 - 64 = 35.
  EXPECT_EQ(yue.high, std::uint64_t{1} << 35);
  EXPECT_EQ(LanguageSet::of(0).low, 1u);
  // Index 128 is past both 64-bit words, so it must set no bit; shifting a 64-bit value by 64
  // would be undefined.
  EXPECT_FALSE(LanguageSet::of(128).contains(128));
  EXPECT_TRUE(LanguageSet::of(128).empty());
  EXPECT_TRUE(LanguageSet{}.empty());
  EXPECT_EQ(language_set_codes(LanguageSet{}), std::vector<std::string>{});
  // Codes come out in registry order (0, 9, 20, 99), whatever the input order; the repeated "tr"
  // is one bit and "iw" comes back as "he".
  EXPECT_EQ(language_set_codes(langs({"yue", "tr", "iw", "en", "tr"})),
            (std::vector<std::string>{"en", "tr", "he", "yue"}));
  // Bits past the registry's 100 languages name nothing.
  EXPECT_EQ(language_set_codes(LanguageSet{0, ~std::uint64_t{0}}).size(), 36u);
}

// Unlike a set, a list keeps the order of the text. Unknown and empty parts are dropped, a repeat
// counts once, and the default is used only when nothing remains.
TEST(LanguageList, CommaSeparatedCodes) {
  struct Case {
    std::optional<std::string_view> text;
    std::string_view default_code;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {"tr, EN,xx,tr", "de", {"tr", "en"}},
      {"", "de", {"de"}},
      {std::nullopt, "de", {"de"}},
      {"auto", "ja", {"ja"}},
      {"pt-BR,iw,,nb", "en", {"pt", "he", "no"}},
      {"xx", "not-a-code", {"not-a-code"}},  // the default is not looked up
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_language_list(c.text, c.default_code), c.codes) << c.text.value_or("(none)");
  }
}

TEST(LanguageList, Preferences) {
  // The single code goes first and the list follows it; "TR" parses to "tr" and is dropped as a
  // repeat. The flag is passed through unchanged.
  EXPECT_EQ(parse_language_preferences("tr", {"de", "TR", "fr"}, true),
            (LanguagePreferences{{"tr", "de", "fr"}, true}));
  EXPECT_EQ(parse_language_preferences(std::nullopt, {"xx", "pt_BR"}, false),
            (LanguagePreferences{{"pt"}, false}));
  // With no usable code in either source the list falls back to "en", so it does not come back
  // empty.
  EXPECT_EQ(parse_language_preferences("xx", {}, true), (LanguagePreferences{{"en"}, true}));
  EXPECT_EQ(parse_language_preferences(std::nullopt, {}, false),
            (LanguagePreferences{{"en"}, false}));
}

}  // namespace
}  // namespace corvak
