/*
 * Builds the text that stamps sense results with the settings they came from. The scoring
 * constants become one canonical text, that text and both prompt lists are reduced to digests, and
 * these are joined with the model id and the method number. Equal inputs must give equal text, so
 * order and number formatting are part of the version.
 */
#include "sense/tagger_version.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/fill.h"
#include "sense/sahne.h"
#include "sense/sense_axes.h"

namespace corvak::sense {
namespace {

std::string hex_of(std::uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
  return buf;
}

}  // namespace

std::array<float, 10> sense_scoring_constants() {
  const auto axes = sense_axis_definitions();
  // The order feeds the digest, so swapping two entries changes the version although no value
  // changed.
  return {axes[0].kare,     axes[0].oy,     axes[1].kare, axes[1].oy,         kVotersShare,
          kShotFrameMargin, kShotVoteShare, kSubjectLead, kSubjectSimilarity, kSecondSubjectLead};
}

std::string shortest_float_text(float value) {
  char buf[32];
  // Nine significant digits are enough for a finite float to read back unchanged. For example,
  // 0.065f fails at one digit and stops at two with "0.065".
  for (int precision = 1; precision <= 9; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(value));
    if (std::strtof(buf, nullptr) == value) break;
  }
  return buf;
}

std::string scoring_constants_text(const std::array<float, 10>& constants) {
  std::string out;
  for (std::size_t i = 0; i < constants.size(); ++i) {
    if (i) out += '|';
    out += shortest_float_text(constants[i]);
  }
  return out;
}

std::string tagger_version_of(std::string_view model_id, std::span<const std::string> scene_prompts,
                              std::span<const std::string> axis_prompts,
                              const std::array<float, 10>& constants) {
  const std::uint64_t constants_digest =
      fnv1a_fold(fnv1a_fold(kFnvOffsetBasis, scoring_constants_text(constants)), "\n");
  return fill_in("{}|{}|{}|{}|m{}", model_id, hex_of(list_digest(scene_prompts)),
                 hex_of(list_digest(axis_prompts)), hex_of(constants_digest), kScoringMethod);
}

std::string sense_tagger_version(std::string_view model_id) {
  return tagger_version_of(model_id, photo_prompts(), sense_axis_prompts(),
                           sense_scoring_constants());
}

}  // namespace corvak::sense
