#pragma once
// The languages speech and the index work in: the speech-language setting read
// into a LanguageSet, and the language recorded in a transcript's model tag.
#include <optional>
#include <string>
#include <string_view>

#include "dil_kaydi/language_table.h"
#include "dil_kaydi/setting_reader.h"

namespace corvak {
inline namespace dil_kaydi {

inline constexpr std::string_view kSpeechLanguageKey = "speech.language";

// The interface language plus the languages of speech.language: the set the
// index rows and companion package texts are normalised for.
LanguageSet speech_language_setting(const SettingReader& settings);

// The languages of speech.language (default: the interface language `code`
// names, else en) plus the language of `code` itself. The search passes the
// page's interface language.
LanguageSet language_set_from_codes(const SettingReader& settings, std::string_view code);

// speech.language as stored; none when missing, blank or "auto".
std::optional<std::string> chosen_speech_language(const SettingReader& settings);

struct TranscriptLanguage {
  std::string code;       // may be empty: the tag fixed no language
  std::string_view mode;  // "zorla", "algila" or "ipucu"
  bool operator==(const TranscriptLanguage&) const = default;
};
// Reads "whisper-base[:auto:XX|:ipucu:XX|:XX][@…]"; none for any other tag.
std::optional<TranscriptLanguage> transcript_language_from_model(std::string_view tag);

// The registry kod of the transcript's language, or none.
std::optional<std::string> transcript_language_code(std::optional<std::string_view> tag);

}  // namespace dil_kaydi
}  // namespace corvak
