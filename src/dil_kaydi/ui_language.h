#pragma once
// The eight interface languages and which one the user works in.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvak {
inline namespace dil_kaydi {

// Numbers are fixed: they index per-language tables such as LocalizedLabel.
enum class UiLanguage : std::uint8_t { Tr = 0, En, De, Fr, Ja, Ko, Es, Pt };
inline constexpr std::size_t kUiLanguageCount = 8;
inline constexpr UiLanguage kFallbackUiLanguage = UiLanguage::En;

inline constexpr std::string_view kUiLanguageDefaultKey = "corvak.uiLanguage";

// Registry code: tr, en, de, fr, ja, ko, es or pt.
std::string_view ui_language_code(UiLanguage language);
// As kept in the user default: the registry code, but "pt-BR" for pt.
std::string_view ui_language_stored_form(UiLanguage language);

// "fr_CA", " EN ", "pt-BR" name an interface language; "zh", "C" and "" do not.
std::optional<UiLanguage> ui_language_for_code(std::string_view code);

// The user default corvak.uiLanguage when it names an interface language,
// else the first preferred language that does, else English. Read afresh on
// every call, so a language the page just set applies at once.
UiLanguage current_ui_language();
// The same choice over given readings.
UiLanguage choose_ui_language(std::optional<std::string_view> user_default,
                              std::span<const std::string> preferred);

// One text per interface language, in UiLanguage order.
struct LocalizedLabel {
  std::array<std::string_view, kUiLanguageCount> texts;
};
// The text for the language that `code` names up to its first "_" or "-"
// (exact bytes, no trimming or case change); English otherwise.
std::string_view localized_label(const LocalizedLabel& label, std::string_view code);

}  // namespace dil_kaydi
}  // namespace corvak
