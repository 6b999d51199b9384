// Repeat grouping with the hash test over 10,000 undecided clips against a
// bare loop making the same seed-by-seed popcount comparisons on a plain
// array: the ranking, the taken marks and the group lists should cost at
// most half again as much.
#include <benchmark/benchmark.h>

#include <bit>
#include <random>
#include <vector>

#include "tekrar/repeats.h"

namespace {

using corvak::tekrar::RepeatCandidate;

const std::vector<RepeatCandidate>& candidates() {
  static const std::vector<RepeatCandidate> list = [] {
    std::mt19937_64 random(42);
    std::vector<RepeatCandidate> out;
    for (std::int64_t id = 1; id <= 10000; ++id)
      out.push_back({id, random(), static_cast<double>(random() % 1000)});
    return out;
  }();
  return list;
}

void BM_ClusterRepeatsByHash(benchmark::State& state) {
  const auto& list = candidates();
  for (auto _ : state)
    benchmark::DoNotOptimize(corvak::tekrar::cluster_repeats<corvak::tekrar::dhash_within>(
        list, corvak::tekrar::kRepeatHashLimit));
}
BENCHMARK(BM_ClusterRepeatsByHash)->Unit(benchmark::kMillisecond);

void BM_BarePopcountLoop(benchmark::State& state) {
  // The same order of seeds as the ranking gives, prepared outside the loop.
  auto ranked = candidates();
  std::ranges::stable_sort(ranked, [](const RepeatCandidate& a, const RepeatCandidate& b) {
    return *a.sharpness > *b.sharpness || (*a.sharpness == *b.sharpness && a.id < b.id);
  });
  std::vector<std::uint64_t> hashes;
  for (const auto& c : ranked) hashes.push_back(c.dhash);
  for (auto _ : state) {
    std::vector<char> taken(hashes.size(), 0);
    std::size_t grouped = 0;
    for (std::size_t s = 0; s < hashes.size(); ++s) {
      if (taken[s]) continue;
      taken[s] = 1;
      for (std::size_t o = s + 1; o < hashes.size(); ++o) {
        if (taken[o] || std::popcount(hashes[s] ^ hashes[o]) > 6) continue;
        taken[o] = 1;
        ++grouped;
      }
    }
    benchmark::DoNotOptimize(grouped);
  }
}
BENCHMARK(BM_BarePopcountLoop)->Unit(benchmark::kMillisecond);

}  // namespace
