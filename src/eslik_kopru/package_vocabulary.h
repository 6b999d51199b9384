#pragma once
// The words a package build encodes for the phone: the user's tag and
// collection names, and the commonest words of the library's texts.
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace corvak::eslik_kopru {

inline constexpr std::size_t kVocabularyNames = 500;
inline constexpr std::size_t kTextIndexWords = 8000;

// Tag and collection names, trimmed, at least two characters, in name order.
db::SqlResult<std::vector<std::string>> tag_and_collection_names(db::Connection& db);

struct IndexWord {
  std::string word;
  std::string language;  // "tr" or empty
  bool operator==(const IndexWord&) const = default;
};
// Words of transcripts, screen texts, titles and notes, the ones in most
// clips first.
db::SqlResult<std::vector<IndexWord>> package_text_index(db::Connection& db);

}  // namespace corvak::eslik_kopru
