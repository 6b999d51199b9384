#pragma once
// The version of the sense results: the visual model id, the digests of the
// scene prompts and of the axis prompts, the digest of the scoring constants
// and the scoring method, joined by "|". Rows of another version are stale,
// so any change of model, vocabulary, prompts or thresholds retires them.
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace corvak::sense {

// The tagger's thresholds besides the axes' own (frame margin and vote share
// of framing and space, held by the axis definitions).
inline constexpr float kVotersShare = 0.3f;          // "oy veren"
inline constexpr float kShotFrameMargin = 0.015f;    // "çekim kare"
inline constexpr float kShotVoteShare = 0.5f;        // shot axes' "oy"
inline constexpr float kSubjectLead = 0.02f;         // "konu ayırt"
inline constexpr float kSubjectSimilarity = 0.065f;  // least cosine to the clip
inline constexpr float kSecondSubjectLead = 0.005f;  // second subject within this of the first
inline constexpr int kScoringMethod = 3;

// The ten constants in version order.
std::array<float, 10> sense_scoring_constants();
// Each in the shortest decimal form that reads back as the same float, joined by "|".
std::string scoring_constants_text(const std::array<float, 10>& constants);
std::string shortest_float_text(float value);

// Cheap but not free (hashes about 15 KB): compute it once outside a loop.
// Without an argument: for the current visual model (see scene_sense.h).
std::string sense_tagger_version();
std::string sense_tagger_version(std::string_view model_id);
// The same over given lists and constants.
std::string tagger_version_of(std::string_view model_id, std::span<const std::string> scene_prompts,
                              std::span<const std::string> axis_prompts,
                              const std::array<float, 10>& constants);

}  // namespace corvak::sense
