/*
 * Turns the evidence for a clip into a band, testing the strongest kinds first, and gives each
 * band its word.
 */
#include "search/grading.h"

namespace corvak::search {

std::string_view band_word(Band band) {
  switch (band) {
    case Band::Kesin:
      return "kesin";
    case Band::Golge:
      return "golge";
    case Band::Sinirda:
      break;
  }
  return "sinirda";
}

Band grade_hit(const HitEvidence& e) {
  if (e.conditions_only || e.whole_words || e.clear_visual) return Band::Kesin;
  // Tested before the vector flags, so a clip found by both is Sinirda, not Golge.
  if (e.full_text) return Band::Sinirda;
  if (e.weak_visual || e.text_vector) return Band::Golge;
  return Band::Sinirda;
}

}  // namespace corvak::search
