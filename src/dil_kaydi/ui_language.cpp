/*
 * Resolves which interface language applies and converts languages to and from their codes. An
 * outside tag goes through ui_language_for_code, which cleans it before the exact table lookup;
 * localized_label cuts off only the region and then does the same lookup. current_ui_language
 * gathers the system's readings and leaves the decision to choose_ui_language, which works on its
 * arguments alone.
 */
#include "dil_kaydi/ui_language.h"

#include "dil_kaydi/unicode.h"
#include "platform/preferred_languages.h"
#include "platform/user_defaults.h"

namespace corvak {
inline namespace dil_kaydi {
namespace {

// The order must match UiLanguage, since positions here are cast to the enum and back.
constexpr std::array<std::string_view, kUiLanguageCount> kCodes = {"tr", "en", "de", "fr",
                                                                   "ja", "ko", "es", "pt"};

std::optional<UiLanguage> ui_language_for_exact(std::string_view two_letters) {
  for (std::size_t i = 0; i < kCodes.size(); ++i) {
    if (kCodes[i] == two_letters) return static_cast<UiLanguage>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view ui_language_code(UiLanguage language) {
  return kCodes[static_cast<std::size_t>(language)];
}

std::string_view ui_language_stored_form(UiLanguage language) {
  return language == UiLanguage::Pt ? "pt-BR" : ui_language_code(language);
}

std::optional<UiLanguage> ui_language_for_code(std::string_view code) {
  code = dil_kaydi::unicode::trim_white(code);
  code = code.substr(0, code.find_first_of("_-"));
  // The size is in bytes, after the cut: "pt-BR" has become "pt" and passes, while "fil" is
  // refused.
  if (code.size() != 2) return std::nullopt;
  std::string lower(code);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ui_language_for_exact(lower);
}

UiLanguage choose_ui_language(std::optional<std::string_view> user_default,
                              std::span<const std::string> preferred) {
  // A stored value that names no interface language, such as "zh", falls through to the preferred
  // list.
  if (user_default) {
    if (auto language = ui_language_for_code(*user_default)) return *language;
  }
  for (const std::string& tag : preferred) {
    if (auto language = ui_language_for_code(tag)) return *language;
  }
  return kFallbackUiLanguage;
}

UiLanguage current_ui_language() {
  const std::optional<std::string> stored = read_user_default_string(kUiLanguageDefaultKey);
  const std::vector<std::string> preferred = preferred_languages();
  // The view points into `stored`, which must outlive the call.
  return choose_ui_language(stored ? std::optional<std::string_view>(*stored) : std::nullopt,
                            preferred);
}

std::string_view localized_label(const LocalizedLabel& label, std::string_view code) {
  const auto language = ui_language_for_exact(code.substr(0, code.find_first_of("_-")));
  return label.texts[static_cast<std::size_t>(language.value_or(kFallbackUiLanguage))];
}

}  // namespace dil_kaydi
}  // namespace corvak
