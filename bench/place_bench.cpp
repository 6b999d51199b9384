// The built-in place data: the one-time load, and place keys of random land
// positions once the rings in use are decoded. Sizes are reported as counters.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "scan/place_data.h"
#include "scan/place_names.h"

namespace {

using corvak::scan::Gazetteer;

// Parses both sets anew on each call and keeps nothing between calls, so the loop that times it
// pays the full cost each time. A set that fails to load is replaced by an empty one, and the load
// carries on.
Gazetteer load() {
  const auto regions = corvak::scan::embedded_region_dataset();
  auto r =
      corvak::scan::load_region_dataset(std::vector<std::uint8_t>(regions.begin(), regions.end()));
  auto c = corvak::scan::load_gazetteer(corvak::scan::embedded_city_gazetteer());
  return Gazetteer(r ? std::move(*r) : corvak::scan::RegionDataset{},
                   c ? std::move(*c) : corvak::scan::CityGazetteer{});
}

void BM_LoadPlaceData(benchmark::State& state) {
  for (auto _ : state) {
    Gazetteer g = load();
    benchmark::DoNotOptimize(g.city_region_codes().size());
  }
  state.counters["region_bytes"] =
      static_cast<double>(corvak::scan::embedded_region_dataset().size());
  state.counters["gazetteer_bytes"] =
      static_cast<double>(corvak::scan::embedded_city_gazetteer().size());
  // The counts come from the shared embedded gazetteer, read after the timed loop, so building it
  // here adds nothing to the measured load.
  state.counters["regions"] =
      static_cast<double>(corvak::scan::embedded_gazetteer().regions().regions.size());
  state.counters["cities"] =
      static_cast<double>(corvak::scan::embedded_gazetteer().cities().cities.size());
}
BENCHMARK(BM_LoadPlaceData)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100,000 positions drawn inside random regions' boxes and kept when a region
// holds them, from a fixed seed.
const std::vector<std::pair<double, double>>& land_positions() {
  // Drawn once, on the first call; later calls and repetitions get the same list.
  static const auto positions = [] {
    const Gazetteer& g = corvak::scan::embedded_gazetteer();
    const auto& regions = g.regions().regions;
    std::mt19937_64 random(20261217);
    // Both bounds are inclusive, hence the - 1; the list must hold at least one region.
    std::uniform_int_distribution<std::size_t> pick(0, regions.size() - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::pair<double, double>> out;
    while (out.size() < 100000) {
      const auto& r = regions[pick(random)];
      // Box edges are in 1/100000 degree: min_x 2900000, max_x 3000000 and a draw of 0.5 give
      // 2950000, so 29.5.
      const double lon = (r.min_x + unit(random) * (r.max_x - r.min_x)) / 100000.0;
      const double lat = (r.min_y + unit(random) * (r.max_y - r.min_y)) / 100000.0;
      // A box also covers ground outside its region, so a draw that no region holds is thrown away
      // and drawn again.
      if (g.find_region(lat, lon)) out.emplace_back(lat, lon);
    }
    return out;
  }();
  return positions;
}

void BM_PlaceForCoordinates(benchmark::State& state) {
  const Gazetteer& g = corvak::scan::embedded_gazetteer();
  const auto& positions = land_positions();
  // One untimed pass over the same positions decodes the rings they need, so that the loop below
  // measures lookups alone.
  for (const auto& [lat, lon] : positions)
    benchmark::DoNotOptimize(g.place_for_coordinates(lat, lon));
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [lat, lon] = positions[i++ % positions.size()];
    benchmark::DoNotOptimize(g.place_for_coordinates(lat, lon));
  }
}
BENCHMARK(BM_PlaceForCoordinates)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
