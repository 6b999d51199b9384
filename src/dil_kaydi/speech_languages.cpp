/*
 * Works out which languages speech is expected in, from the stored setting and the interface
 * language, and reads the language recorded in a transcript's model tag. Code lists are turned
 * into LanguageSets through the registry, so different spellings of a code meet in one bit.
 */
#include "dil_kaydi/speech_languages.h"

#include "dil_kaydi/ui_language.h"
#include "dil_kaydi/unicode.h"

namespace corvak {
inline namespace dil_kaydi {
namespace {

// Codes the registry does not know are skipped, so the set can come out empty.
LanguageSet set_of_codes(const std::vector<std::string>& codes) {
  LanguageSet set;
  for (const std::string& code : codes) {
    if (auto index = parse_language_code(code)) set.insert(*index);
  }
  return set;
}

// The view borrows the string, which must outlive it.
std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

LanguageSet speech_language_setting(const SettingReader& settings) {
  const std::string_view ui_code = ui_language_code(current_ui_language());
  const std::optional<std::string> value = settings.read_setting(kSpeechLanguageKey);
  const std::vector<std::string> listed = parse_language_list(as_view(value), ui_code);
  return set_of_codes(parse_language_preferences(ui_code, listed, true).codes);
}

// Blank text and "auto" count as no choice. Trimming serves only the test: the value is returned
// as stored.
std::optional<std::string> chosen_speech_language(const SettingReader& settings) {
  std::optional<std::string> value = settings.read_setting(kSpeechLanguageKey);
  if (!value) return std::nullopt;
  const std::string_view trimmed = dil_kaydi::unicode::trim_white(*value);
  if (trimmed.empty() || trimmed == "auto") return std::nullopt;
  return value;
}

LanguageSet language_set_from_codes(const SettingReader& settings, std::string_view code) {
  const auto ui = ui_language_for_code(code);
  const std::string_view fallback = ui ? ui_language_code(*ui) : std::string_view("en");
  // The temporary string behind the view lives until this full statement ends, which covers the
  // parse.
  std::vector<std::string> codes =
      parse_language_list(as_view(chosen_speech_language(settings)), fallback);
  codes.emplace_back(code);
  return set_of_codes(codes);
}

// "whisper-base:auto:tr@x" gives "tr" with "algila", and "whisper-base:tr" gives "tr" with
// "zorla". The code is not checked against the registry.
std::optional<TranscriptLanguage> transcript_language_from_model(std::string_view tag) {
  constexpr std::string_view kPrefix = "whisper-base";
  if (!tag.starts_with(kPrefix)) return std::nullopt;
  std::string_view part = tag.substr(kPrefix.size());
  part = part.substr(0, part.find('@'));
  if (part.empty()) return TranscriptLanguage{"", "zorla"};
  if (!part.starts_with(':')) return std::nullopt;
  // The two longer prefixes must be tested before the bare colon, which would take "auto:tr" as
  // the code.
  if (part.starts_with(":auto:")) return TranscriptLanguage{std::string(part.substr(6)), "algila"};
  if (part.starts_with(":ipucu:")) return TranscriptLanguage{std::string(part.substr(7)), "ipucu"};
  return TranscriptLanguage{std::string(part.substr(1)), "zorla"};
}

std::optional<std::string> transcript_language_code(std::optional<std::string_view> tag) {
  if (!tag) return std::nullopt;
  const auto language = transcript_language_from_model(*tag);
  if (!language) return std::nullopt;
  const auto index = parse_language_code(language->code);
  if (!index) return std::nullopt;
  // Returns the registry's own spelling, not the tag's.
  return language_registry()[*index].kod;
}

}  // namespace dil_kaydi
}  // namespace corvak
