#pragma once
// Words that carry no meaning for text evidence and text indexes.
#include <string_view>

namespace corvak::scan {

// Exact, byte-for-byte match against a fixed list; the word is not folded here.
bool is_filler_word(std::string_view word);

}  // namespace corvak::scan
