#include "ocr.h"

#include <gtest/gtest.h>

#include <set>

namespace corvak::ocr {
namespace {

const std::vector<std::string> kSupported = {"en-US", "de-DE", "de-AT", "tr-TR", "zh-Hans", "zh-Hant"};

TEST(OcrLanguages, ArgumentMapsToSupportedTagsInOrder) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } rows[] = {
      {{"x", "--diller", "de, ,tr"}, {"de-DE", "tr-TR"}},
      {{"x", "--diller", "tr-TR,tr,de-CH,en-US"}, {"tr-TR", "de-DE", "en-US"}},
      {{"x", "--diller", "zh-Hant,fr,,xx"}, {"zh-Hant"}},
      {{"x", "--diller"}, {}},
      {{"x"}, {}},
      {{"x", "--diller", " \t , "}, {}},
  };
  for (const auto& r : rows) EXPECT_EQ(dilleriCozumle(r.args, kSupported), r.want) << r.args.back();
}

TEST(OcrLanguages, DetectionNeedsTwoLanguagesBesidesEnglish) {
  EXPECT_FALSE(dil_algila({"tr-TR", "en-US"}));
  EXPECT_FALSE(dil_algila({"en-US", "en-GB"}));
  EXPECT_TRUE(dil_algila({"tr-TR", "de-DE", "en-US"}));
}

TEST(OcrLanguages, EveryRegistryTagHasOneModel) {
  std::set<std::string> tags;
  for (const auto& row : tag_table()) {
    EXPECT_TRUE(tags.insert(row.tag).second) << row.tag;
    EXPECT_TRUE(traineddata_for(row.tag));
  }
  EXPECT_EQ(tags.size(), 30u);
  EXPECT_EQ(traineddata_for("zh-Hans"), "chi_sim");
  EXPECT_FALSE(traineddata_for("xx-YY"));
}

TEST(OcrText, KeptLinesFollowConfidenceLengthAndHeight) {
  std::vector<TextLine> lines = {
      {"  MERHABA\n", 0.9, 0.05}, {"a", 0.99, 0.05},  {"ab", 0.4, 0.05},   {"low", 0.39, 0.05},
      {"tiny", 0.9, 0.004},       {"ğü", 0.9, 0.05}, {" \n ", 0.9, 0.05},
  };
  EXPECT_EQ(join_kept_lines(lines), "MERHABA ab ğü");
}

TEST(OcrText, OsVersionHasThreeNumbers) {
  std::string v = isletim_surumu();
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
}

}  // namespace
}  // namespace corvak::ocr
