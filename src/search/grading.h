#pragma once
// How sure the search is of each hit, decided from the evidence that found
// it. The rule lives here and nowhere else:
//
//   kesin    every word of the free text stands in the clip's own indexed
//            texts as a whole word (in the index's folded form), or the clip
//            is a clear visual hit; a search of conditions or filters alone
//            is certain of every clip it keeps.
//   sinirda  the full-text channel found the clip, but only through a stem,
//            a stripped suffix, a spoken form, a prefix or a correction.
//   golge    only the vector channels found it: a visual hit that is not
//            clear, or a text-vector hit.
//
// A clip takes the best grade any of its evidence gives. Condition and
// filter words only narrow the set: they never lower a grade.
#include <cstdint>
#include <string_view>

namespace corvak::search {

enum class Band : std::uint8_t { Kesin = 0, Sinirda = 1, Golge = 2 };

// "kesin", "sinirda" or "golge".
std::string_view band_word(Band band);

// What found one clip.
struct HitEvidence {
  bool conditions_only = false;  // the search had no free text
  bool whole_words = false;      // every free-text word stands whole in its texts
  bool full_text = false;        // a full-text candidate, however it matched
  bool clear_visual = false;     // among the clear visual hits
  bool weak_visual = false;      // a visual hit below the clear ones
  bool text_vector = false;      // a text-vector hit
};

// The grade of a clip; sinirda for a clip without any evidence.
Band grade_hit(const HitEvidence& evidence);

}  // namespace corvak::search
