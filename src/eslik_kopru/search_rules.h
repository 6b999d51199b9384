#pragma once
// The phone's offline search rules for a package: which words of the user
// lead to which filter chip, the filler words, month and relative-date words
// and the languages the package speaks.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dil_kaydi/setting_reader.h"
#include "dil_kaydi/ui_language.h"
#include "eslik/src/katalog.h"

namespace corvak::eslik_kopru {

// The text of "filter.{key}" in one interface language (English where that
// language has none). Tests hand in their own table.
using FilterLabelLookup =
    std::function<std::optional<std::string>(UiLanguage, std::string_view key)>;
std::optional<std::string> dictionary_filter_label(UiLanguage language, std::string_view key);

// The 26 keys whose phrases the phone lists as technical names.
bool is_technical_filter_key(std::string_view key);

// Never fails; the same inputs give the same rules.
eslik::AramaKurallari build_search_rules(const SettingReader& settings, std::string_view language,
                                         const std::vector<eslik::Suzgec>& chips,
                                         const FilterLabelLookup& labels = dictionary_filter_label);

}  // namespace corvak::eslik_kopru
