#pragma once
// The phone's offline filters for a package: the chips that match its
// clips, their layout in four sections, and labels for keys without a chip.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "eslik/src/katalog.h"

namespace corvak::eslik_kopru {

// "sense", "nereden", "teknik" or "ne".
std::string_view filter_section(std::string_view key);
// The item's own label, the camera of a "cam:" key, or the dictionary's
// "filter.{key}" text up to " (" in the package language; else none.
std::optional<std::string> filter_label(std::string_view language, std::string_view key,
                                        std::string_view own);

// Every filter of the library that matches at least one of the package's
// clips (`ids` as a comma-separated id list), in the counters' order.
db::SqlResult<std::vector<eslik::Suzgec>> build_filter_chips(db::Connection& db,
                                                             const std::string& ids,
                                                             std::string_view language);
std::vector<eslik::SuzgecBolumu> build_filter_layout(std::string_view language,
                                                     const std::vector<eslik::Suzgec>& chips);
std::map<std::string, std::string> build_key_labels(std::string_view language,
                                                    const std::vector<eslik::KlipKaydi>& clips,
                                                    const std::vector<eslik::Suzgec>& chips);
// Labels for the keys the search rules lead to that have neither a chip nor a label.
void complete_key_labels(std::string_view language, const eslik::AramaKurallari& rules,
                         const std::vector<eslik::Suzgec>& chips,
                         std::map<std::string, std::string>& labels);

}  // namespace corvak::eslik_kopru
