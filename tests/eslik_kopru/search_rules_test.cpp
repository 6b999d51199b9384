// The phone's search rules: phrases from filter labels, their number forms,
// aliases, places, date words and fillers.
#include <gtest/gtest.h>

#include <map>

#include "eslik/src/katalog.h"
#include "eslik_kopru/search_rules.h"

namespace corvak::eslik_kopru {
namespace {

// Answers each key with nullopt, so the rules built here depend on the language, chips and label
// table a test passes in, not on any stored setting.
class NoSettings final : public SettingReader {
 public:
  std::optional<std::string> read_setting(std::string_view) const override { return std::nullopt; }
};

using LabelTable = std::map<std::pair<UiLanguage, std::string>, std::string>;

// Like the dictionaries: a language without the text answers with English.
FilterLabelLookup labels_from(LabelTable table) {
  // The lambda owns the table by move, so the lookup stays usable after labels_from has returned
  // and its parameter is gone.
  return [table = std::move(table)](UiLanguage language,
                                    std::string_view key) -> std::optional<std::string> {
    // The exact language wins, English is the second try, and nullopt comes back only when both
    // miss. With the table named turkish below, {Tr, "vertical"} misses here and gets the English
    // "Dik" from the next lookup.
    if (auto it = table.find({language, std::string(key)}); it != table.end()) return it->second;
    if (auto it = table.find({UiLanguage::En, std::string(key)}); it != table.end())
      return it->second;
    return std::nullopt;
  };
}

// Each label has a shape that the phrase builder treats differently: a range, an open-ended
// minimum, a bracketed remark, a slash pair, and plain words.
const LabelTable kEnglish = {
    {{UiLanguage::En, "fps_smooth"}, "~50–60 FPS"},
    {{UiLanguage::En, "fps_slowmo"}, "90+ FPS (high frame rate)"},
    {{UiLanguage::En, "codec_hevc"}, "HEVC / H.265"},
    {{UiLanguage::En, "bit10"}, "10-bit and above"},
    {{UiLanguage::En, "log"}, "Log"},
    {{UiLanguage::En, "silent"}, "Silent"},
    {{UiLanguage::En, "res_8k"}, "8K"},
};

eslik::Suzgec chip(std::string key, std::optional<std::string> label = std::nullopt) {
  return eslik::Suzgec{std::move(key), std::move(label), {1}, std::nullopt, std::nullopt};
}

// An unknown phrase gives the empty string, so the tests can check presence and absence with the
// same EXPECT_EQ. It uses find because the rules are const and operator[] would insert.
std::string key_of(const eslik::AramaKurallari& rules, const std::string& phrase) {
  auto it = rules.sozluk.find(phrase);
  return it == rules.sozluk.end() ? "" : it->second;
}

TEST(SearchRules, PhrasesFromLabelsAndTheirNumberForms) {
  const auto rules = build_search_rules(NoSettings{}, "en", {}, labels_from(kEnglish));
  EXPECT_EQ(rules.surum, 1u);
  // A label gives its whole lower-cased text plus derived forms. "~50–60 FPS" yields both ends,
  // each spelled "50 fps", "50fps" and "50-fps"; "HEVC / H.265" also yields each side of the
  // slash, and the second side without its dot. "90+ FPS" covers higher rates such as 480 that the
  // label never mentions. Keys work as phrases too, with the underscore read as a space ("codec
  // hevc"). The Turkish, German and Japanese phrases are found although the table passed in holds
  // English alone.
  const std::pair<const char*, const char*> expected[] = {
      {"~50–60 fps", "fps_smooth"},
      {"50 fps", "fps_smooth"},
      {"50fps", "fps_smooth"},
      {"50-fps", "fps_smooth"},
      {"60 fps", "fps_smooth"},
      {"60fps", "fps_smooth"},
      {"60-fps", "fps_smooth"},
      {"90+ fps", "fps_slowmo"},
      {"90 fps", "fps_slowmo"},
      {"90fps", "fps_slowmo"},
      {"100 fps", "fps_slowmo"},
      {"480-fps", "fps_slowmo"},
      {"960fps", "fps_slowmo"},
      {"hevc / h.265", "codec_hevc"},
      {"hevc", "codec_hevc"},
      {"h.265", "codec_hevc"},
      {"h265", "codec_hevc"},
      {"h-265", "codec_hevc"},
      {"codec hevc", "codec_hevc"},
      {"res 8k", "res_8k"},
      {"8k", "res_8k"},
      {"8 k", "res_8k"},
      {"10-bit and above", "bit10"},
      {"bit10", "bit10"},
      {"log", "log"},
      {"silent", "silent"},
      {"no folder", "uncollected"},
      {"konusmasiz", "silent"},
      {"ohne ordner", "uncollected"},
      {"無音", "silent"},
  };
  for (auto [phrase, key] : expected) EXPECT_EQ(key_of(rules, phrase), key) << phrase;
  // Text in brackets never becomes a phrase of its own, and "10-bit and above" yields no short
  // number forms, unlike the FPS labels.
  for (const char* absent :
       {"high frame rate", "10 bit", "10bit", "10-bit", "(high frame rate)", "60 fps ("})
    EXPECT_EQ(key_of(rules, absent), "") << absent;
  // "log" and "silent" stay searchable through sozluk, as checked above; what is tested here is
  // that neither is also listed in teknik_adlar.
  EXPECT_EQ(std::ranges::count(rules.teknik_adlar, "log"), 0) << "log is never a technical name";
  EXPECT_EQ(std::ranges::count(rules.teknik_adlar, "h265"), 1);
  EXPECT_EQ(std::ranges::count(rules.teknik_adlar, "silent"), 0);
  EXPECT_TRUE(std::ranges::is_sorted(rules.teknik_adlar));
}

TEST(SearchRules, AFormTwoKeysMakeBelongsToNeither) {
  LabelTable table = kEnglish;
  // This range ends at 50, where "~50–60 FPS" begins, so both keys produce the "50" forms. Those
  // are dropped, while the unshared ends 25 and 60 keep their keys.
  table[{UiLanguage::En, "fps_standard"}] = "25–50 FPS";
  const auto rules = build_search_rules(NoSettings{}, "en", {}, labels_from(table));
  EXPECT_EQ(key_of(rules, "50 fps"), "");
  EXPECT_EQ(key_of(rules, "50fps"), "");
  EXPECT_EQ(key_of(rules, "25 fps"), "fps_standard");
  EXPECT_EQ(key_of(rules, "60 fps"), "fps_smooth");
}

TEST(SearchRules, APrimaryLabelTakesOverAnEarlierSecondaryPhrase) {
  // vertical comes before horizontal: the slash part "quer" of its label is
  // taken over by horizontal's primary label.
  const LabelTable table = {{{UiLanguage::En, "vertical"}, "Portrait / Quer"},
                            {{UiLanguage::En, "horizontal"}, "Quer"}};
  const auto rules = build_search_rules(NoSettings{}, "en", {}, labels_from(table));
  EXPECT_EQ(key_of(rules, "portrait / quer"), "vertical");
  EXPECT_EQ(key_of(rules, "portrait"), "vertical");
  EXPECT_EQ(key_of(rules, "quer"), "horizontal");
  // A Turkish package takes horizontal's Turkish label as its primary one;
  // an unknown language takes English first, so "dik" stays a secondary.
  const LabelTable turkish = {{{UiLanguage::En, "vertical"}, "Dik"},
                              {{UiLanguage::Tr, "horizontal"}, "Dik"},
                              {{UiLanguage::En, "horizontal"}, "Wide"}};
  EXPECT_EQ(key_of(build_search_rules(NoSettings{}, "tr", {}, labels_from(turkish)), "dik"),
            "horizontal");
  // With "xx", horizontal's primary label is "Wide". Its Turkish "Dik" is then just a secondary
  // phrase and can't displace vertical's primary one.
  EXPECT_EQ(key_of(build_search_rules(NoSettings{}, "xx", {}, labels_from(turkish)), "dik"),
            "vertical");
}

TEST(SearchRules, PlacesLanguagesDatesAndFillers) {
  // The label table is empty, so the place phrase can come only from the chip's own label. "yer:x"
  // and "vertical" carry no label, which the builder must accept.
  const auto rules = build_search_rules(
      NoSettings{}, "tr", {chip("yer:tr/istanbul", "İstanbul"), chip("yer:x"), chip("vertical")},
      labels_from({}));
  // The dotted capital İ has to end up as a plain "i", or a search typed in simple letters would
  // miss the place.
  EXPECT_EQ(key_of(rules, "istanbul"), "yer:tr/istanbul");
  EXPECT_EQ(rules.diller, std::vector<std::string>{"tr"});
  EXPECT_FALSE(rules.metin_dilleri.empty());
  // Month names of both languages are present even though the package is Turkish.
  EXPECT_EQ(rules.aylar.at("ocak"), 1u);
  EXPECT_EQ(rules.aylar.at("january"), 1u);
  EXPECT_EQ(rules.goreli.at("dun"), 1u);
  EXPECT_FALSE(rules.dolgu.empty());
  // The order matters to the next check as well: adjacent_find sees only equal neighbours, so it
  // proves there are no repeats only when the list is sorted.
  EXPECT_TRUE(std::ranges::is_sorted(rules.dolgu));
  EXPECT_EQ(std::ranges::adjacent_find(rules.dolgu), rules.dolgu.end()) << "no repeats";
}

TEST(SearchRules, OneInputOneText) {
  const std::vector<eslik::Suzgec> chips = {chip("yer:tr/izmir", "İzmir"), chip("fhd")};
  std::string first, second;
  // The rules are built twice from scratch, not written twice from one object, so an unstable
  // order in either the building or the writing would show up as a difference.
  eslik::write_search_rules(first,
                            build_search_rules(NoSettings{}, "en", chips, labels_from(kEnglish)));
  eslik::write_search_rules(second,
                            build_search_rules(NoSettings{}, "en", chips, labels_from(kEnglish)));
  EXPECT_EQ(first, second);
  EXPECT_NE(first.find(R"("surum":1)"), std::string::npos) << first.substr(0, 200);
}

}  // namespace
}  // namespace corvak::eslik_kopru
