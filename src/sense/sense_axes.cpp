/*
 * Turns a fixed list of text prompts into the vectors that frames are compared with. The prompts
 * are flattened in one order, their vectors are loaded in that order, and each group is then cut
 * out by position, so prompt arrays, group counts and offsets have to agree. Labelled groups are
 * blended into one vector, while neutral prompts stay separate. The scored variant builds on the
 * plain axes but takes the shot negatives one by one from the input.
 */
#include "sense/sense_axes.h"

#include <cmath>

#include "sense/concept_vectors.h"

namespace corvak::sense {
namespace {

constexpr std::string_view kYakin[] = {"a close-up photo",
                                       "a close-up of a person's face filling the frame",
                                       "a close-up of a small object filling the frame"};
constexpr std::string_view kGenis[] = {"a wide shot of a large scene",
                                       "a wide angle landscape view",
                                       "a wide shot of a whole street or square"};
constexpr std::string_view kFramingNeutral[] = {"a medium shot of a scene", "a normal photo",
                                                "a medium shot of a person from the waist up",
                                                "a completely black frame"};
constexpr std::string_view kIc[] = {"an indoor scene inside a room", "the interior of a building"};
constexpr std::string_view kDis[] = {"an outdoor scene", "a photo taken outside under the sky"};
constexpr std::string_view kSpaceNeutral[] = {
    "a completely black frame", "an extreme close-up of an object", "a computer or phone screen",
    "the inside of a car", "a blurry out of focus photo"};
constexpr std::string_view kSelfiePositive[] = {
    "a selfie of a person holding the camera at arm's length",
    "a person's face close to the lens with their arm reaching toward the camera",
    "a front camera selfie of someone talking"};
constexpr std::string_view kSelfieNegative[] = {
    "a person filmed by someone else from a few meters away", "a landscape",
    "a close-up of an object"};
constexpr std::string_view kDronePositive[] = {"an aerial drone shot looking down from high above",
                                               "a bird's eye view of the ground from a drone",
                                               "a high aerial view of a landscape from a drone"};
constexpr std::string_view kDroneNegative[] = {
    "a photo taken at eye level", "a view from a window or balcony",
    "a photo from an airplane window", "a view from a mountain top"};

// Counts must match the prompt arrays: 3 + 3 + 4 = 10 puts the first space prompt at index 10.
const AxisGroup kFramingGroups[] = {
    {3, "sense_yakin", kYakin}, {3, "sense_genis", kGenis}, {4, std::nullopt, kFramingNeutral}};
// Two, two and five prompts fill indexes 10 to 18, so the selfie prompts begin at 19.
const AxisGroup kSpaceGroups[] = {
    {2, "sense_ic", kIc}, {2, "sense_dis", kDis}, {5, std::nullopt, kSpaceNeutral}};

// The thresholds are also scoring constants of the tagger version: change both together.
const AxisDefinition kAxes[] = {
    {"kadraj", 0, kFramingGroups, 0.01f, 0.7f},
    {"mekân", 10, kSpaceGroups, 0.01f, 0.7f},
};

// This order defines the indexes used below; a prompt added to or removed from one run shifts the
// offsets of the runs after it.
constexpr std::span<const std::string_view> kAllRuns[] = {
    kYakin,          kGenis,          kFramingNeutral, kIc,           kDis, kSpaceNeutral,
    kSelfiePositive, kSelfieNegative, kDronePositive,  kDroneNegative};

// Where each shot detector's prompts sit in sense_axis_prompts.
const struct {
  // Positive runs have three prompts, so only the negative count is stored. Selfie takes 19 to 21
  // and 22 to 24, drone 25 to 27 and 28 to 31.
  std::size_t positive, negative, negative_count;
  std::string_view label;
} kShots[] = {{19, 22, 3, "sense_selfie"}, {25, 28, 4, "sense_drone"}};

constexpr float kNormFloor = 1.1920929e-7f;

std::optional<std::vector<float>> sum_of_run(const std::vector<std::vector<float>>& vectors,
                                             std::size_t first, std::size_t count) {
  // Tested before the subspan, which does no bounds check of its own: 28 + 4 passes with 32
  // vectors and gives none with 31.
  if (first + count > vectors.size()) return std::nullopt;
  return normalized_vector_sum(std::span(vectors).subspan(first, count));
}

}  // namespace

std::span<const AxisDefinition> sense_axis_definitions() { return kAxes; }

std::vector<std::string> sense_axis_prompts() {
  std::vector<std::string> out;
  for (auto run : kAllRuns)
    for (auto prompt : run) out.emplace_back(prompt);
  return out;
}

std::optional<std::vector<float>> normalized_vector_sum(
    std::span<const std::vector<float>> vectors) {
  if (vectors.empty()) return std::nullopt;
  std::vector<float> sum(vectors.front().size(), 0.0f);
  for (const auto& v : vectors) {
    // The first vector fixes the length: extra components of a longer one are dropped, and a
    // shorter one adds nothing to the tail.
    const std::size_t n = std::min(v.size(), sum.size());
    for (std::size_t i = 0; i < n; ++i) sum[i] += v[i];
  }
  normalize_unless_tiny(sum);
  return sum;
}

void normalize_unless_tiny(std::vector<float>& v) {
  double squares = 0;
  // Squares are added in double, so small components are not lost to float rounding in a long sum.
  for (float x : v) squares += static_cast<double>(x) * x;
  const float norm = static_cast<float>(std::sqrt(squares));
  if (norm > kNormFloor)
    for (float& x : v) x /= norm;
}

std::optional<SenseAxes> sense_axes_from(const std::vector<std::vector<float>>& vectors) {
  SenseAxes axes;
  for (std::size_t a = 0; a < std::size(kAxes); ++a) {
    std::size_t at = kAxes[a].first;
    for (const auto& group : kAxes[a].groups) {
      // Neutral groups index the vectors directly, so the bound has to be tested here and not only
      // in sum_of_run.
      if (at + group.count > vectors.size()) return std::nullopt;
      if (group.label) {
        auto sum = sum_of_run(vectors, at, group.count);
        if (!sum) return std::nullopt;
        axes.eksenler[a].push_back({group.label, std::move(*sum)});
      } else {
        // Neutral prompts stay single and keep the length they came with. Framing thus gets 1 + 1
        // + 4 = 6 prototypes and space 1 + 1 + 5 = 7.
        for (std::size_t i = 0; i < group.count; ++i)
          axes.eksenler[a].push_back({std::nullopt, vectors[at + i]});
      }
      at += group.count;
    }
  }
  for (std::size_t s = 0; s < 2; ++s) {
    auto positive = sum_of_run(vectors, kShots[s].positive, 3);
    auto negative = sum_of_run(vectors, kShots[s].negative, kShots[s].negative_count);
    // One missing run discards the finished axes as well: callers get a complete set or none.
    if (!positive || !negative) return std::nullopt;
    axes.shots[s] = {std::move(*positive), std::move(*negative), kShots[s].label};
  }
  return axes;
}

std::optional<SenseAxes> build_sense_axes() {
  const auto prompts = sense_axis_prompts();
  auto vectors = load_concept_vectors("eksenler", prompts);
  if (!vectors) return std::nullopt;
  return sense_axes_from(*vectors);
}

std::optional<ScoredSenseAxes> score_sense_axes_from(
    const std::vector<std::vector<float>>& vectors) {
  auto axes = sense_axes_from(vectors);
  if (!axes) return std::nullopt;
  ScoredSenseAxes scored;
  scored.axes = std::move(axes->eksenler);
  for (std::size_t s = 0; s < 2; ++s) {
    const auto& shot = kShots[s];
    scored.detectors[s].key = shot.label;
    scored.detectors[s].positive = std::move(axes->shots[s].positive);
    // sense_axes_from has already returned none for fewer than 32 vectors, so the furthest end, 28
    // + 4, is in range.
    scored.detectors[s].negatives.assign(
        vectors.begin() + static_cast<std::ptrdiff_t>(shot.negative),
        vectors.begin() + static_cast<std::ptrdiff_t>(shot.negative + shot.negative_count));
  }
  return scored;
}

std::optional<ScoredSenseAxes> score_sense_axes() {
  const auto prompts = sense_axis_prompts();
  auto vectors = load_concept_vectors("eksenler", prompts);
  if (!vectors) return std::nullopt;
  return score_sense_axes_from(*vectors);
}

}  // namespace corvak::sense
