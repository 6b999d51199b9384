#pragma once
// The shot chips' axes: framing (close or wide), space (indoor or outdoor)
// and the two shot axes (selfie, drone), each made of text prototypes that the
// tagger compares frame vectors with. The prompts' vectors come from the
// concept-vector caches under the name "eksenler".
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::sense {

struct AxisGroup {
  std::size_t count = 0;
  std::optional<std::string_view> label;  // none: a neutral group
  std::span<const std::string_view> prompts;
};

struct AxisDefinition {
  std::string_view name;  // "kadraj" or "mekân"
  std::size_t first = 0;  // index of the axis's first prompt in sense_axis_prompts
  std::span<const AxisGroup> groups;
  float kare = 0;  // frame margin
  float oy = 0;    // vote share
};

// Framing, then space.
std::span<const AxisDefinition> sense_axis_definitions();

// The 32 prompts in their fixed order (prototypes are cut from them by position).
std::vector<std::string> sense_axis_prompts();

struct Prototype {
  std::optional<std::string_view> label;
  std::vector<float> vector;
};
struct ShotAxis {
  std::vector<float> positive, negative;
  std::string_view label;
};
struct SenseAxes {
  std::array<std::vector<Prototype>, 2> eksenler;  // framing, space
  std::array<ShotAxis, 2> shots;                   // selfie, drone
};

// Blocking (may encode the prompts on first use); none when their vectors
// cannot be had.
std::optional<SenseAxes> build_sense_axes();
// The same over given prompt vectors (one per prompt, in order).
std::optional<SenseAxes> sense_axes_from(const std::vector<std::vector<float>>& vectors);

// What the per-clip decision compares frames with: the same axes as poles,
// and each shot detector with its negative prompts kept apart (a frame's
// strongest negative counts, not their blend).
using SensePole = Prototype;
struct SenseDetector {
  std::string_view key;
  std::vector<float> positive;
  std::vector<std::vector<float>> negatives;
};
struct ScoredSenseAxes {
  std::array<std::vector<SensePole>, 2> axes;  // framing, space
  std::array<SenseDetector, 2> detectors;      // selfie, drone
};
// Blocking like build_sense_axes; none when the prompt vectors are missing or too few.
std::optional<ScoredSenseAxes> score_sense_axes();
std::optional<ScoredSenseAxes> score_sense_axes_from(
    const std::vector<std::vector<float>>& vectors);

// Divides by the Euclidean norm unless that is at or below the float epsilon.
void normalize_unless_tiny(std::vector<float>& v);

// The component-wise sum over the first vector's length, L2-normalised unless
// its norm is at or below the float epsilon; none for an empty list.
std::optional<std::vector<float>> normalized_vector_sum(
    std::span<const std::vector<float>> vectors);

}  // namespace corvak::sense
