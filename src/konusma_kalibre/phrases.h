#pragma once
// The lines speech recognisers print over silence, music or the end of a
// video rather than from what was said: subtitle credits and channel
// phrases, prepared once for whole-word matching.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::konusma_kalibre {

struct PhraseEntry {
  std::vector<std::string> words;      // folded, cut into letter-and-digit runs
  std::optional<std::string> compact;  // only for phrases holding CJK characters
  bool operator==(const PhraseEntry&) const = default;
};

// Folded with fold_case_turkish, then cut into words (and compacted for CJK).
PhraseEntry prepare_phrase(std::string_view phrase);

// Built on first use, once per process; read-only afterwards.
const std::vector<PhraseEntry>& credit_phrases();
const std::vector<PhraseEntry>& channel_phrases();

// The maximal runs of letters and digits, in order.
std::vector<std::string> alnum_words(std::string_view text);
// The letters and digits of the text, everything else removed.
std::string compact_alnum_text(std::string_view text);

// Finds the phrase's first occurrence as whole words and flags its positions
// in `mask` (one flag per word); an empty phrase or one longer than the text
// is never found.
bool match_phrase(std::span<const std::string> words, std::span<const std::string> phrase,
                  std::vector<bool>& mask);

}  // namespace corvak::konusma_kalibre
