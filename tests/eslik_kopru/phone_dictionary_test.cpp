// The phone's word dictionary and its side file.
#include <gtest/gtest.h>

#include "eslik_kopru/phone_dictionary.h"
#include "runtime/half_float.h"
#include "sense/sahne.h"
#include "support/temp_dir.h"

namespace corvak::eslik_kopru {
namespace {

// Undoes the side file's packing, low byte first. Testing i + 1 against the size ignores an odd
// last byte and copes with an empty string, where size() - 1 would wrap around.
std::vector<float> halves_of(const std::string& bytes) {
  std::vector<float> out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(half_to_float(static_cast<std::uint16_t>(
        static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8))));
  return out;
}

TEST(PhoneDictionary, WordsAreNormalisedForTheirLanguage) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Istanbul", "tr", "ıstanbul"},
      {"Istanbul", "en", "istanbul"},
      {"  İzmir\u00a0", "tr_TR", "izmir"},
      {"IRMAK", "AZ-az", "ırmak"},
      {"ÇAĞ", "de", "çağ"},
      {"Straße", "de", "straße"},
      {" \t", "en", ""}};
  for (auto [word, language, expected] : cases)
    EXPECT_EQ(normalise_dictionary_word(word, language), expected) << word << " " << language;
}

TEST(PhoneDictionary, FirstVectorOfAWordWinsAndOnlyRightSizesCount) {
  corvak::testing::TempDir dir;
  ConceptInput input;
  // With dimension 2, two of the five records survive, "deniz" and "sea", which makes 4 values in
  // the file.
  input.records = {{"Deniz", "tr", {1.0f, 0.5f}},
                   {"deniz", "tr", {9.0f, 9.0f}},  // same word: the first record stays
                   {"kısa", "tr", {1.0f}},         // wrong size
                   {"   ", "en", {1.0f, 1.0f}},    // empty once trimmed
                   {"Sea", "en", {-2.0f, 0.25f}}};
  input.kavramlar =
      std::vector<std::vector<float>>(3, {0.0f, 0.0f});  // not one per concept: left out
  auto built = build_phone_dictionary(dir.path(), "tr", 2, input);
  ASSERT_TRUE(built) << built.error();
  ASSERT_TRUE(*built);
  EXPECT_EQ((*built)->kelimeler, (std::vector<std::string>{"deniz", "sea"}));
  EXPECT_EQ(halves_of(corvak::testing::read_file(dir.path() / "sozluk")),
            (std::vector<float>{1.0f, 0.5f, -2.0f, 0.25f}));
}

TEST(PhoneDictionary, SceneConceptsInThePackageLanguageAndEnglish) {
  corvak::testing::TempDir dir;
  const auto& table = sense::scene_concepts();
  ASSERT_FALSE(table.empty());
  ConceptInput input;
  // The optional has to hold a list before push_back can be used on it.
  input.kavramlar.emplace();
  for (std::size_t i = 0; i < table.size(); ++i)
    input.kavramlar->push_back({static_cast<float>(i), 1.0f});
  auto built = build_phone_dictionary(dir.path(), "de", 2, input);
  // Two layers: the build succeeded, and there was a dictionary to return.
  ASSERT_TRUE(built && *built);
  const auto& words = (*built)->kelimeler;
  // The first concept's name in the package's language leads the list; its English name is looked
  // up anywhere, as its position is not fixed here.
  EXPECT_EQ(words[0], normalise_dictionary_word(table[0].name(UiLanguage::De), "de"));
  EXPECT_NE(
      std::ranges::find(words, normalise_dictionary_word(table[0].name(UiLanguage::En), "en")),
      words.end());
  // Two values of two bytes for each word, so words and vectors stay in step.
  EXPECT_EQ(corvak::testing::read_file(dir.path() / "sozluk").size(), words.size() * 4);
}

TEST(PhoneDictionary, NoWordNoFile) {
  corvak::testing::TempDir dir;
  ConceptInput input;
  // Three values against a dimension of 2: the sole record is dropped and no word remains, which
  // is a success with an empty result and not an error.
  input.records = {{"deniz", "tr", {1.0f, 2.0f, 3.0f}}};
  auto built = build_phone_dictionary(dir.path(), "tr", 2, input);
  ASSERT_TRUE(built);
  EXPECT_FALSE(*built);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "sozluk"));
}

TEST(HalfFloat, BackToFloat) {
  // Zeros of both signs, the smallest and largest subnormal (0x0001, 0x03FF), the smallest normal
  // (0x0400), the largest finite value (0x7BFF) and both infinities must survive the round trip
  // bit for bit.
  for (std::uint16_t h :
       {0x0000, 0x8000, 0x0001, 0x03FF, 0x0400, 0x3C00, 0x3C01, 0x7BFF, 0xC000, 0x7C00, 0xFC00})
    EXPECT_EQ(float_to_half(half_to_float(h)), h) << std::hex << h;
  EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));
  // Tested by class, since a NaN compares unequal even to itself.
  EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
}

}  // namespace
}  // namespace corvak::eslik_kopru
