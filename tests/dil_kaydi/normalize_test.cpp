/*
 * Checks the text side of the index, from single characters up to the texts of a whole file.
 * Folding, spacing of scripts written without spaces, word splitting and Turkish variants are each
 * tested alone on small tables. normalize_index_text then joins them, and index_texts_for_file
 * applies that to name, speech and screen text with a language set for each. The expected strings
 * are exact, down to double spaces and the order of variants.
 */
#include "dil_kaydi/normalize.h"

#include <gtest/gtest.h>

#include "dil_kaydi_support.h"

namespace corvak {
namespace {

using testing_support::langs;

// The views point at string literals, which live as long as the program, so the tables need no
// copies.
struct TextCase {
  std::string_view input;
  std::string_view want;
};

TEST(FoldCaseTurkish, Folds) {
  // A mark is dropped once its letter has become plain ASCII; after other letters it composes if
  // it can and otherwise stays. The literal with the bad byte is split in two because "\xffA"
  // would be read as one long hex escape.
  const TextCase cases[] = {
      {"İSTANBUL", "istanbul"},
      {"ıstanbul", "istanbul"},
      {"Istanbul", "istanbul"},
      {"ISTANBUL", "istanbul"},
      {"Straße", "strasse"},
      {"Æsir", "aesir"},
      {"Łódź", "lodz"},
      {"Œuvre Þór ĳs", "oeuvre thor ijs"},
      {"ŞEKER ĞÜÇÖ", "seker guco"},
      {"caf\u00e9", "cafe"},
      {"cafe\u0301", "cafe"},                  // decomposed é
      {"s\u0327eker g\u0306", "seker g"},      // decomposed ş and ğ
      {"\u0438\u0306", "\u0439"},              // decomposed й composes
      {"\u0419", "\u0439"},                    // Й
      {"\u0415\u0308", "\u0451"},              // Ё decomposed, upper case
      {"\u03b1\u0301", "\u03ac"},              // decomposed ά
      {"\u0386", "\u03ac"},                    // composed Ά
      {"\u03b9\u0308\u0301", "\u03ca\u0301"},  // only one mark composes
      {"\u03a9", "\u03c9"},                    // Ω, no replacement beyond lowercase
      {"\u0301abc", "\u0301abc"},              // a leading mark stays
      {"\u0301\u0301", "\u0301\u0301"},
      {"\u00f1\u0303", "n"},  // a mark after an ASCII result drops
      {"\u05e9\u05b8\u05dc\u05d5\u05b9\u05dd", "\u05e9\u05dc\u05d5\u05dd"},  // pointed shalom
      {"\u0643\u064e\u062a\u064e\u0628\u064e", "\u0643\u062a\u0628"},        // kataba
      {"日本 한국어 ไทย", "日本 한국어 ไทย"},
      {"ABC-123_xyz", "abc-123_xyz"},
      {"\xff"
       "A",
       "\xef\xbf\xbd"
       "a"},  // bytes that are not UTF-8
      {"", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(fold_case_turkish(c.input), c.want) << c.input;
}

TEST(FoldLigatures, TableAndItsEdges) {
  // The last row is the code point just after ș, the upper-case Ț, which lies between two mapped
  // letters and must still give nothing.
  const std::pair<char32_t, std::optional<std::string_view>> cases[] = {
      {U'ß', "ss"},         {U'æ', "ae"},         {U'œ', "oe"},
      {U'þ', "th"},         {U'ĳ', "ij"},         {U'ð', "d"},
      {U'ı', "i"},          {U'ŉ', "n"},          {U'ĸ', "k"},
      {U'ſ', "s"},          {U'ș', "s"},          {U'ț', "t"},
      {U'ų', "u"},          {U'ž', "z"},          {U'ÿ', "y"},
      {U'ŵ', "w"},          {U'ø', "o"},          {U'É', std::nullopt},  // only lowercase letters
      {U'×', std::nullopt}, {U'÷', std::nullopt}, {U'a', std::nullopt},
      {U'ƀ', std::nullopt}, {U'ω', std::nullopt}, {U'ș' + 1, std::nullopt},
  };
  for (const auto& [c, want] : cases) {
    // The cast makes a failure print the code point as a number.
    EXPECT_EQ(fold_ligatures(c), want) << static_cast<std::uint32_t>(c);
  }
}

TEST(CombiningMark, Ranges) {
  // Many of the values sit at the two sides of a range's edge, such as 0x036F and 0x0370, where a
  // limit off by one would show. Of the neighbours 0x200B and 0x200C only the second counts as a
  // mark.
  const std::pair<char32_t, bool> cases[] = {
      {0x0300, true},  {0x036F, true},  {0x0370, false}, {0x0489, true},  {0x05BE, false},
      {0x05BF, true},  {0x093C, true},  {0x093D, false}, {0x093E, true},  {0x0950, false},
      {0x0951, true},  {0x0962, true},  {0x0D83, true},  {0x0D84, false}, {0x0E31, true},
      {0x0E32, false}, {0x0E48, true},  {0x1160, true},  {0x1100, false}, {0x17D3, true},
      {0x200C, true},  {0x200B, false}, {0x3099, true},  {0xFE0F, true},  {'a', false},
      {0x0E01, false}, {0x0DFF, false},
  };
  for (const auto& [c, want] : cases) {
    EXPECT_EQ(is_combining_mark(c), want) << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(SpaceUnspacedScripts, SetsSegmentedCharactersApart) {
  // Each segmented character gets a space before and one after, so two neighbours stand two spaces
  // apart. Hangul is left alone, as Korean text already has spaces between its words.
  const TextCase cases[] = {
      {"日本", " 日  本 "},
      {"a日b", "a 日 b"},
      {"plain text, unchanged", "plain text, unchanged"},
      {"한국어 텍스트", "한국어 텍스트"},
      {"東京タワー", " 東  京  タ  ワ  ー "},
      {"ｶﾀ", " ｶ  ﾀ "},
      {"\u0e01\u0e34\u0e19", " \u0e01\u0e34  \u0e19 "},  // the vowel sign stays on its letter
      {"\u0e34x", "\u0e34x"},                            // a lone mark is not segmented
      {"日 本", " 日   本 "},
      {"", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(space_unspaced_scripts(c.input), c.want) << c.input;
}

TEST(IndexWords, RunsOfLettersDigitsAndMarks) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> words;
  };
  // Marks count as part of a word, so a decomposed é does not split it, and ½ and ² count as well.
  // The underscore, the dot and the apostrophe separate words.
  const Case cases[] = {
      {"ne yapiyorsun?", {"ne", "yapiyorsun"}},
      {"  C0001.MP4 -- 4K_60fps ", {"C0001", "MP4", "4K", "60fps"}},
      {"cafe\u0301 ½ x²", {"cafe\u0301", "½", "x²"}},
      {" 日  本 ", {"日", "本"}},
      {"привет,мир", {"привет", "мир"}},
      {"aujourd'hui", {"aujourd", "hui"}},
      {"...", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(index_words(c.text), c.words) << c.text;
}

TEST(TurkishVerbVariants, StandardAndColloquialEndings) {
  struct Case {
    std::string_view word;
    std::vector<std::string> variants;
  };
  // The words are already folded, hence yapacagim without its Turkish letters. Long and short
  // endings lead to each other, as geliyorum and geliyom do. The stem is measured in characters,
  // so two letters of two bytes each remain too short.
  const Case cases[] = {
      {"geliyorum", {"geliyom"}},
      {"geliyom", {"geliyorum"}},
      {"yapiyorsun", {"yapiyon", "yapiyosun"}},
      {"yapiyosun", {"yapiyorsun"}},
      {"kosuyoruz", {"kosuyoz"}},
      {"yapacagim", {"yapcam"}},
      {"yapcam", {"yapacagim"}},
      {"gidecegiz", {"gidcez"}},
      {"geliyor", {"geliyo"}},
      {"duyor", {}},  // stem d is too short
      {"ev", {}},
      {"\u00e7\u00f6iyor", {}},  // a stem of two characters, though of four bytes
  };
  for (const Case& c : cases) EXPECT_EQ(turkish_verb_variants(c.word), c.variants) << c.word;
}

TEST(ExpandTurkishWords, GroupsContractionsAndNap) {
  struct Case {
    std::vector<std::string_view> words;
    std::vector<std::string> variants;
  };
  // The lists are compared in order. For "ne yapiyorsun" the n replaces "ne y" in yapiyon,
  // yapiyosun and yapiyorsun, which gives the three words in nap-; the two plain verb variants
  // follow.
  const Case cases[] = {
      {{"ne", "yapiyorsun"}, {"napiyon", "napiyosun", "napiyorsun", "yapiyon", "yapiyosun"}},
      {{"bir", "sey"}, {"bisey", "birsey"}},
      {{"birsey"}, {"bir", "sey"}},
      {{"bir", "de"}, {"bide"}},
      {{"degil", "mi"}, {"diil", "dimi"}},
      {{"burda"}, {"burada"}},
      {{"filan"}, {"falan", "felan"}},
      {{"burada", "burda"}, {}},      // a variant that is a word of the text is not added
      {{"orda", "orda"}, {"orada"}},  // nor twice
      {{"napiyon"}, {"napiyorsun", "ne", "yapiyorsun", "yapiyon"}},
      {{"nap"}, {"ne", "yap"}},
      {{"napolyon"}, {}},  // fourth letter o: not a contraction of ne yap
      {{"ne", "yap"}, {"nap"}},
      {{"ne", "ya"}, {}},
      {{"ne"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // The table has a row without words, where words[0] would read outside the vector.
    EXPECT_EQ(expand_turkish_words(c.words), c.variants)
        << (c.words.empty() ? "(empty)" : c.words[0]);
  }
}

TEST(NormalizeIndexText, FoldSpaceAndExpand) {
  struct Case {
    std::string_view text;
    LanguageSet set;
    std::string_view want;
  };
  // Variants are added after the text, and only when Turkish is in the set; the folding of İ
  // happens with an empty set too. The text "Burda 日本" ends in the space after 本, so the space
  // before burada makes two.
  const Case cases[] = {
      {"ne yapıyorsun", langs({"tr"}),
       "ne yapiyorsun napiyon napiyosun napiyorsun yapiyon yapiyosun"},
      {"ne yapıyorsun", langs({"en", "de"}), "ne yapiyorsun"},
      {"Bir Şey", langs({"tr", "en"}), "bir sey bisey birsey"},
      {"birşey", langs({"tr"}), "birsey bir sey"},
      {"Burda 日本", langs({"tr"}), "burda  日  本  burada"},
      {"日本", LanguageSet{}, " 日  本 "},
      {"İSTANBUL", LanguageSet{}, "istanbul"},
      {"", langs({"tr"}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_index_text(c.text, c.set), c.want) << c.text;
}

TEST(IndexTextsForFile, SpeechFollowsItsTranscriptLanguage) {
  struct Case {
    std::optional<std::string_view> tag;
    LanguageSet set;
    std::string_view speech;
  };
  // Burda shows which set was used: the variant burada appears only under Turkish. A language read
  // from the tag replaces the given set, so "en" removes the variant although the file is set to
  // Turkish. The tag may carry a word before the language and a version after the @.
  const Case cases[] = {
      {std::nullopt, langs({"tr"}), "burda burada"},
      {"whisper-base:en", langs({"tr"}), "burda"},
      {"whisper-base:auto:tr", langs({"en", "de"}), "burda burada"},
      {"whisper-base:ipucu:tr@v3", langs({"en"}), "burda burada"},
      {"whisper-base:xx", langs({"tr"}), "burda burada"},  // unknown: the given set
      {"whisper-base", langs({"tr"}), "burda burada"},     // no language recorded
      {"whisper-tiny:en", langs({"tr"}), "burda burada"},  // not a tag we read
  };
  for (const Case& c : cases) {
    const IndexTexts texts = index_texts_for_file("Orda.mov", "Burda", "BIR SEY", c.tag, c.set);
    EXPECT_EQ(texts.speech, c.speech) << c.tag.value_or("(none)");
    // Name and screen text keep the file's own set, whatever language the tag gives for the
    // speech.
    EXPECT_EQ(texts.core, normalize_index_text("Orda.mov", c.set));
    EXPECT_EQ(texts.ocr, normalize_index_text("BIR SEY", c.set));
  }
}

TEST(StripDiacritics, RemovesMarksAndKeepsLettersWhole) {
  // Unlike fold_case_turkish, this keeps upper case, ligatures and the dotless i, and it drops a
  // mark even with no letter before it. Hangul syllables come apart into jamo on the way and have
  // to be put together again at the end.
  const TextCase cases[] = {
      {"café", "cafe"},
      {"cafe\u0301", "cafe"},
      {"Ñandú Ærø", "Nandu Ærø"},  // ligatures and ø are letters, not marks
      {"ışık", "ısık"},            // the dotless i has no mark to lose
      {"İ", "I"},
      {"서울에서", "서울에서"},                    // Hangul syllables survive decomposition
      {"\u1109\u1165\u110b\u116e\u11af", "서울"},  // conjoining jamo compose
      {"がぎ", "かき"},                            // the voicing mark is a mark
      {"東京", "東京"},
      {"\u0301", ""},
      {"", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(strip_diacritics(c.input), c.want) << c.input;
}

}  // namespace
}  // namespace corvak
