/*
 * Checks how the stored "speech.language" setting turns into a set of languages, and how a
 * transcript's model tag turns back into a language. The setting comes from an in-memory table,
 * while the interface language is read from a defaults file in a private home, so those tests
 * write that file before asking. Tag parsing uses neither: it splits the text first, and a second
 * function looks the resulting code up in the registry.
 */
#include "dil_kaydi/speech_languages.h"

#include <gtest/gtest.h>

#include <map>

#include "dil_kaydi_support.h"

namespace corvak {
namespace {

using testing_support::langs;
using testing_support::PrivateHome;

// A settings table in memory.
class FakeSettings : public SettingReader {
 public:
  // The transparent comparator lets find take a string_view without building a string for the
  // lookup.
  std::map<std::string, std::string, std::less<>> rows;
  std::optional<std::string> read_setting(std::string_view key) const override {
    const auto it = rows.find(key);
    // A missing row gives none, which stays distinct from a row holding an empty string; the tests
    // use both.
    if (it == rows.end()) return std::nullopt;
    return it->second;
  }
};

// Passing none leaves the row out altogether instead of storing an empty value.
FakeSettings with_speech(std::optional<std::string> value) {
  FakeSettings settings;
  if (value) settings.rows["speech.language"] = *value;
  return settings;
}

class SpeechLanguages : public PrivateHome {
 protected:
  // The value is pasted into the JSON without escaping, so it must not contain quotes or
  // backslashes.
  void interface_in(std::string_view stored) {
    write_defaults(std::string(R"({"corvak.uiLanguage":")") + std::string(stored) + "\"}");
  }
};

// The result is the union of the chosen languages and the interface language. Unknown codes are
// skipped, and "auto", empty or unset adds nothing, which leaves the interface language alone.
TEST_F(SpeechLanguages, SettingAlwaysHoldsTheInterfaceLanguage) {
  interface_in("tr");
  struct Case {
    std::optional<std::string> value;
    LanguageSet want;
  };
  const Case cases[] = {
      {"de,fr", langs({"tr", "de", "fr"})},
      {std::nullopt, langs({"tr"})},
      {"auto", langs({"tr"})},
      {"", langs({"tr"})},
      {"xx, yue ,iw", langs({"tr", "yue", "he"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(speech_language_setting(with_speech(c.value)), c.want) << c.value.value_or("(none)");
  }
  // The stored form carries a region, yet it has to set the plain "pt" bit. Writing the file again
  // also shows that the language is not remembered from the earlier calls.
  interface_in("pt-BR");
  EXPECT_EQ(speech_language_setting(with_speech("en")), langs({"pt", "en"}));
}

TEST_F(SpeechLanguages, SetFromTheSearchInterfaceCode) {
  // The stored interface language plays no part here: the page's code does.
  interface_in("tr");
  struct Case {
    std::optional<std::string> value;
    std::string_view code;
    LanguageSet want;
  };
  // The passed code joins the chosen languages, and one the registry does not know counts as
  // English: "xx" gives the set of "en".
  const Case cases[] = {
      {"auto", "ja", langs({"ja"})},       {std::nullopt, "pt-BR", langs({"pt"})},
      {std::nullopt, "xx", langs({"en"})}, {"de, fr", "ko", langs({"de", "fr", "ko"})},
      {"  ", "es", langs({"es"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(language_set_from_codes(with_speech(c.value), c.code), c.want) << c.code;
  }
}

// Trimming serves only the comparison with blank and "auto": " de " comes back with its blanks.
// The comparison is case-sensitive, so "AUTO" counts as a choice.
TEST(ChosenSpeechLanguage, UnsetBlankAndAutoAreNone) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t", std::nullopt},
      {"auto", std::nullopt},
      {" auto ", std::nullopt},
      {"AUTO", "AUTO"},
      {" de ", " de "},
      {"tr,en", "tr,en"}};
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(chosen_speech_language(with_speech(value)), want) << value.value_or("(none)");
  }
}

// The tag must be "whisper-base" followed by its end, a colon or an at sign, so "whisper-base-tr"
// gives none. Text from the first at sign on is dropped: "es@x@y" leaves "es". A leading "auto:"
// gives "algila" and "ipucu:" gives "ipucu"; otherwise the rest is the code, with "zorla". Hence
// "auto" without a second colon is itself taken as a code.
TEST(TranscriptLanguage, FromModelTag) {
  struct Case {
    std::string_view tag;
    std::optional<TranscriptLanguage> want;
  };
  const Case cases[] = {
      {"whisper-base:auto:de", TranscriptLanguage{"de", "algila"}},
      {"whisper-base:ipucu:tr@large-v3-turbo", TranscriptLanguage{"tr", "ipucu"}},
      {"whisper-base:es", TranscriptLanguage{"es", "zorla"}},
      {"whisper-base", TranscriptLanguage{"", "zorla"}},
      {"whisper-base:", TranscriptLanguage{"", "zorla"}},
      {"whisper-base@v2", TranscriptLanguage{"", "zorla"}},
      {"whisper-base:auto:", TranscriptLanguage{"", "algila"}},
      {"whisper-base:auto", TranscriptLanguage{"auto", "zorla"}},
      {"whisper-base:es@x@y", TranscriptLanguage{"es", "zorla"}},
      {"whisper-base-tr", std::nullopt},
      {"whisper-tiny:en", std::nullopt},
      {"whisper-bas", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(transcript_language_from_model(c.tag), c.want) << c.tag;
}

// The code from the tag goes through the registry, which settles case and aliases: "DE" gives "de"
// and "iw" gives "he". An empty or unknown code gives none, the same answer as a foreign tag.
TEST(TranscriptLanguage, RegistryCode) {
  EXPECT_EQ(transcript_language_code(std::nullopt), std::nullopt);
  EXPECT_EQ(transcript_language_code("whisper-base:auto:DE"), "de");
  EXPECT_EQ(transcript_language_code("whisper-base:iw"), "he");
  EXPECT_EQ(transcript_language_code("whisper-base:xx"), std::nullopt);
  EXPECT_EQ(transcript_language_code("whisper-base"), std::nullopt);
  EXPECT_EQ(transcript_language_code("whisper-base-tr"), std::nullopt);
}

}  // namespace
}  // namespace corvak
