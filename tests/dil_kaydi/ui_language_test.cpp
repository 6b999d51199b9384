/*
 * Checks how the interface language is chosen and how it picks a label's text. A code is reduced
 * to one of eight languages; the choice tries the user default first, then the preferred locales
 * in order, and ends at English. The fixture tests run the same choice against a real defaults
 * file and real environment variables, changed step by step, so their statements depend on the
 * ones before them.
 */
#include "dil_kaydi/ui_language.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "dil_kaydi_support.h"
#include "platform/user_defaults.h"

namespace corvak {
namespace {

using testing_support::PrivateHome;

// Blanks, case and whatever follows the first separator are ignored, but the part before it must
// match in full: "eng" is not English. "zh" gives none because Chinese is in the registry but is
// not an interface language.
TEST(UiLanguage, ForCode) {
  struct Case {
    std::string_view code;
    std::optional<UiLanguage> language;
  };
  const Case cases[] = {
      {"tr", UiLanguage::Tr},
      {" EN ", UiLanguage::En},
      {"pt-BR", UiLanguage::Pt},
      {"fr_CA", UiLanguage::Fr},
      {"ko", UiLanguage::Ko},
      {"ES", UiLanguage::Es},
      {"de-AT", UiLanguage::De},
      {"ja", UiLanguage::Ja},
      {"zh", {}},
      {"", {}},
      {"-en", {}},
      {"eng", {}},
      {"C", {}},
      {"e", {}},
      {"pt-BR-x", UiLanguage::Pt},
  };
  for (const Case& c : cases) EXPECT_EQ(ui_language_for_code(c.code), c.language) << c.code;
}

// Portuguese is the one language here whose stored form differs from its code: it is stored as
// "pt-BR" while the code is "pt".
TEST(UiLanguage, CodesAndStoredForms) {
  const std::pair<UiLanguage, std::string_view> stored[] = {
      {UiLanguage::Tr, "tr"}, {UiLanguage::En, "en"},   {UiLanguage::De, "de"},
      {UiLanguage::Fr, "fr"}, {UiLanguage::Ja, "ja"},   {UiLanguage::Ko, "ko"},
      {UiLanguage::Es, "es"}, {UiLanguage::Pt, "pt-BR"}};
  for (const auto& [language, form] : stored) {
    EXPECT_EQ(ui_language_stored_form(language), form);
    // Every stored form reads back as its own language.
    EXPECT_EQ(ui_language_for_code(form), language);
  }
  EXPECT_EQ(ui_language_code(UiLanguage::Pt), "pt");
  // Pt is the last of the eight values, matching the last text in the label test below.
  EXPECT_EQ(static_cast<int>(UiLanguage::Pt), 7);
}

// The first candidate that names an interface language wins. With "zh" as the default and "fr-CA"
// next, the default is passed over and French is chosen; "C" and "POSIX" name no language, so that
// list ends at English.
TEST(UiLanguage, ChoiceOverDefaultAndPreferences) {
  struct Case {
    std::optional<std::string_view> user_default;
    std::vector<std::string> preferred;
    UiLanguage want;
  };
  const Case cases[] = {
      {"pt-BR", {"de"}, UiLanguage::Pt},
      {"zh", {"fr-CA", "en-US"}, UiLanguage::Fr},
      {std::nullopt, {"zh_TW", "ko_KR"}, UiLanguage::Ko},
      {std::nullopt, {}, UiLanguage::En},
      {"", {"C", "POSIX"}, UiLanguage::En},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_ui_language(c.user_default, c.preferred), c.want)
        << c.user_default.value_or("(none)");
  }
}

using CurrentUiLanguage = PrivateHome;

TEST_F(CurrentUiLanguage, ReadsTheUserDefaultsFileAndLocaleAtEachCall) {
  EXPECT_EQ(user_defaults_file(), root_ / "config" / "corvak" / "defaults.json");
  // There is no defaults file yet, so this needs an environment whose locale variables name no
  // other interface language.
  EXPECT_EQ(current_ui_language(), UiLanguage::En);

  // From here each variable outranks the ones set before it, which shows the order of precedence
  // without unsetting anything. Region and character set are cut off: "de_DE.UTF-8" reads as
  // German.
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(current_ui_language(), UiLanguage::De);
  setenv("LC_MESSAGES", "es_ES.UTF-8@euro", 1);
  EXPECT_EQ(current_ui_language(), UiLanguage::Es);
  setenv("LC_ALL", "C.UTF-8", 1);  // names no language: the next one counts
  EXPECT_EQ(current_ui_language(), UiLanguage::Es);
  // This variable holds a colon-separated list. Chinese is passed over and Japanese, the next
  // entry, is taken ahead of the Spanish in LC_MESSAGES.
  setenv("LANGUAGE", "zh_CN:ja_JP:fr", 1);
  EXPECT_EQ(current_ui_language(), UiLanguage::Ja);

  // A usable value in the file outranks all the locale variables set above, and other members do
  // not disturb it.
  write_defaults(R"({"corvak.uiLanguage": "pt-BR", "other": 1})");
  EXPECT_EQ(current_ui_language(), UiLanguage::Pt);
  write_defaults(R"({"corvak.uiLanguage": "tr"})");
  EXPECT_EQ(current_ui_language(), UiLanguage::Tr);
  // A value that is not an interface language, or a file that is not an
  // object, leaves the choice to the locale.
  write_defaults(R"({"corvak.uiLanguage": "zh"})");
  EXPECT_EQ(current_ui_language(), UiLanguage::Ja);
  write_defaults(R"({"corvak.uiLanguage": 7})");
  EXPECT_EQ(current_ui_language(), UiLanguage::Ja);
  write_defaults("not json");
  EXPECT_EQ(current_ui_language(), UiLanguage::Ja);
}

TEST_F(CurrentUiLanguage, RelativeConfigHomeIsIgnored) {
  // A relative path would make the file depend on the working directory, so the .config directory
  // under the home is used instead.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(user_defaults_file(), root_ / ".config" / "corvak" / "defaults.json");
}

// The code is cut at the first separator but neither trimmed nor lowercased, unlike in
// ui_language_for_code: "TR" and " tr" both fall back to English, while "tr-" still finds Turkish.
TEST(LocalizedLabel, PicksTheInterfaceLanguageText) {
  // The texts stand in the order of the UiLanguage values, from Tr at 0 to Pt at 7; swapping two
  // would show the wrong language.
  const LocalizedLabel label{{"TR", "EN", "DE", "FR", "JA", "KO", "ES", "PT"}};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"pt-BR", "PT"}, {"de_AT", "DE"}, {"ko", "KO"}, {"TR", "EN"},
      {"zh", "EN"},    {" tr", "EN"},   {"", "EN"},   {"tr-", "TR"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(localized_label(label, code), text) << code;
}

}  // namespace
}  // namespace corvak
