// The grouping loop, a template so that each pair test is inlined.
#include <algorithm>
#include <numeric>

namespace corvak::tekrar {

template <auto PairTest, typename Context>
std::vector<RepeatGroup> cluster_repeats(const std::vector<RepeatCandidate>& candidates,
                                         const Context& context) {
  // Copies in rank order rather than pointers: the inner loop then walks
  // one contiguous array instead of jumping around the caller's.
  std::vector<RepeatCandidate> ranked = candidates;
  std::ranges::stable_sort(ranked, [](const RepeatCandidate& a, const RepeatCandidate& b) {
    if (a.sharpness.has_value() != b.sharpness.has_value()) return a.sharpness.has_value();
    if (a.sharpness && *a.sharpness != *b.sharpness) return *a.sharpness > *b.sharpness;
    return a.id < b.id;
  });
  std::vector<char> taken(ranked.size(), 0);
  std::vector<RepeatGroup> groups;
  for (std::size_t s = 0; s < ranked.size(); ++s) {
    if (taken[s]) continue;
    taken[s] = 1;
    const RepeatCandidate& seed = ranked[s];
    RepeatGroup group{.members = {seed.id}, .seed = seed.id};
    for (std::size_t o = s + 1; o < ranked.size(); ++o) {
      if (taken[o] || !PairTest(context, seed, ranked[o])) continue;
      taken[o] = 1;
      group.members.push_back(ranked[o].id);
    }
    if (group.members.size() >= 2) groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace corvak::tekrar
