// Turkish suffixes, full-text forms, spoken-form variants and camera file names.
#include "search/govde.h"

#include <gtest/gtest.h>

#include "dil_kaydi/dil_kaydi_support.h"

namespace corvak::search {
namespace {

using testing_support::langs;
using Variants = std::vector<std::vector<std::string>>;

TEST(StripTurkishSuffix, RemovesOneEndingAndLeavesThreeBytes) {
  // The limit is counted in bytes. Taking "da" from "suda" would leave two, so the word stays
  // whole, while "kızda" keeps "kız", which is four bytes because ı takes two.
  const LanguageSet tr = langs({"tr", "en"});
  const struct {
    std::string_view word;
    std::string_view want;
  } cases[] = {
      {"evlerimizden", "evlerimiz"},  // lerimizden would leave two bytes
      {"kitaplarimizdan", "kitap"},
      {"kitaplarımızdan", "kitaplarımız"},  // Turkish letters keep the longer ending away
      {"kızda", "kız"},
      {"evlerde", "evler"},
      {"arabada", "araba"},
      {"suda", "suda"},
      {"evde", "evde"},
      {"lerimizden", "lerimizden"},  // nothing but an ending
      {"larda", "larda"},
      {"kedi", "kedi"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_turkish_suffix(c.word, tr), c.want) << c.word;
  // The same word loses its ending above. Here Turkish is not among the languages, so it comes
  // back as it was.
  EXPECT_EQ(strip_turkish_suffix("evlerimizden", langs({"en", "de"})), "evlerimizden");
}

TEST(TermMatchForms, ChoosesPrefixExactOrExtraForms) {
  const LanguageSet tr = langs({"tr"});
  EXPECT_EQ(term_match_forms(false, tr, "kedi"), (std::vector<std::string>{"\"kedi\"*"}));
  EXPECT_EQ(term_match_forms(false, tr, "ev"), (std::vector<std::string>{"\"ev\""}));
  // "göl" is four bytes like "kedi" but three characters, and it gets no prefix star: length is
  // judged in characters here. The Japanese words stay exact even at five characters.
  EXPECT_EQ(term_match_forms(false, tr, "göl"), (std::vector<std::string>{"\"göl\""}));
  EXPECT_EQ(term_match_forms(false, tr, "東京"), (std::vector<std::string>{"\"東京\""}));
  EXPECT_EQ(term_match_forms(false, tr, "東京タワー"),
            (std::vector<std::string>{"\"東京タワー\""}));

  const auto kol = term_match_forms(false, tr, "kol");
  // The word itself comes first, followed by 42 inflected forms. They depend on Turkish being in
  // the set, as the English case below shows.
  ASSERT_EQ(kol.size(), 43u);
  EXPECT_EQ(kol.front(), "\"kol\"");
  EXPECT_EQ(kol[1], "\"kola\"");
  EXPECT_EQ(kol.back(), "\"kolunuz\"");
  EXPECT_EQ(term_match_forms(false, langs({"en"}), "kol"), (std::vector<std::string>{"\"kol\""}));

  const auto seoul = term_match_forms(false, tr, "서울");
  // The word and 28 forms with Korean endings. Only Turkish is in the set, so the script of the
  // word is what selects them.
  ASSERT_EQ(seoul.size(), 29u);
  EXPECT_EQ(seoul[1], "\"서울은\"");
  EXPECT_EQ(seoul.back(), "\"서울로는\"");

  // The prefix flag wins over every other rule.
  for (std::string_view word : {"서울", "kol", "a", "東京"}) {
    EXPECT_EQ(term_match_forms(true, tr, word),
              (std::vector<std::string>{"\"" + std::string(word) + "\"*"}));
  }
}

TEST(SpokenFormVariants, ExpandsTurkishSpokenForms) {
  const LanguageSet tr = langs({"tr", "en"});
  const struct {
    // A variant is a whole word list, because a spoken form may join two words ("bir şey" to
    // "bisey") or split one ("dimi" to "degil mi"). The typed words lead, in their own spelling
    // and case.
    std::vector<std::string> words;
    Variants want;
  } cases[] = {
      {{"bir", "şey"}, {{"bir", "şey"}, {"bisey"}, {"birsey"}}},
      {{"degil", "mi"}, {{"degil", "mi"}, {"dimi"}}},
      {{"dimi"}, {{"dimi"}, {"degil", "mi"}}},
      {{"değil"}, {{"değil"}, {"diil"}}},
      {{"ne", "yapıyorsun"}, {{"ne", "yapıyorsun"}, {"napiyorsun"}}},
      {{"Kırmızı", "araba"}, {{"Kırmızı", "araba"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(spoken_form_variants(c.words, tr), c.want) << c.words[0];

  const Variants nerde = spoken_form_variants({"nerde"}, tr);
  // Only the first two variants are fixed here, and the assertion guards the index below.
  ASSERT_GE(nerde.size(), 2u);
  EXPECT_EQ(nerde[0], std::vector<std::string>{"nerde"});
  EXPECT_EQ(nerde[1], std::vector<std::string>{"nerede"});
  const Variants nap = spoken_form_variants({"napıyorsun"}, tr);
  EXPECT_EQ(nap.front(), std::vector<std::string>{"napıyorsun"});
  // The typed form keeps its ı, while the expansion is spelled with a plain i.
  EXPECT_EQ(nap.back(), (std::vector<std::string>{"ne", "yapiyorsun"}));

  // Without Turkish the words come back unchanged, alone.
  EXPECT_EQ(spoken_form_variants({"bir", "şey"}, langs({"en"})), (Variants{{"bir", "şey"}}));
}

TEST(SpokenFormVariants, NeverMoreThanEight) {
  const LanguageSet tr = langs({"tr"});
  // Two forms for each of four words would already make 16 combinations, so the limit of eight has
  // to cut the list.
  const Variants many = spoken_form_variants({"falan", "burada", "simdi", "oyle"}, tr);
  ASSERT_EQ(many.size(), 8u);
  // The first combinations are kept: the typed words first, then the spoken
  // forms of the last positions.
  EXPECT_EQ(many[0], (std::vector<std::string>{"falan", "burada", "simdi", "oyle"}));
  EXPECT_EQ(many[1], (std::vector<std::string>{"falan", "burada", "simdi", "ole"}));
  // The last position changes fastest: once "oyle" and "ole" are used up, "simdi" moves on to
  // "sindi" and the last word starts again at "oyle".
  EXPECT_EQ(many[2], (std::vector<std::string>{"falan", "burada", "sindi", "oyle"}));
}

TEST(LooksLikeCameraFileName, NeedsDigitsOrCameraWords) {
  // A camera word without digits ("IMG") is not enough, nor are digits beside an ordinary word or
  // a bare file extension. The fullwidth and Arabic-Indic digits do not count as digits here.
  const struct {
    std::string_view query;
    bool want;
  } cases[] = {
      {"GOPR0123", true},
      {"IMG 4711", true},
      {"DSC_0042.MP4", true},
      {"C0001", true},
      {"A001 C002", true},
      {"img_4711 mov", true},
      {"mp4 12", false},
      {"tatil 2024", false},
      {"\uff11\uff12\uff13\uff14", false},
      {"IMG", false},
      {"\u0661\u0662\u0663", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_camera_file_name(c.query), c.want) << c.query;
}

}  // namespace
}  // namespace corvak::search
