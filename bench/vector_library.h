#pragma once
// What the vector benchmarks share: a home of the benchmark's own holding a
// text model that the size check accepts (so the text-vector search runs over
// its cache rather than the catalogue scan it falls back to without a model),
// and random unit vectors.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "makine/models.h"

namespace corvak::bench {

inline std::filesystem::path bench_home() {
  return std::filesystem::temp_directory_path() / ("corvak-bench-" + std::to_string(::getpid()));
}

inline void install_bench_text_model() {
  namespace fs = std::filesystem;
  const fs::path home = bench_home();
  fs::create_directories(home);
  // Gone when the benchmark ends, whichever benchmark installed it.
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(bench_home(), ec);
  });
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  std::vector<std::pair<std::string, makine::SourceFacts>> table;
  fs::create_directories(makine::text_model_dir());
  for (const auto& s : makine::text_model_sources(makine::text_model_dir())) {
    std::FILE* f = std::fopen(s.hedef.c_str(), "w");
    std::fputs("model", f);
    std::fclose(f);
    table.push_back({s.url, {5, std::nullopt}});
  }
  makine::set_model_source_table_for_tests(table);
}

inline std::vector<float> random_unit(std::mt19937& rng, std::size_t n) {
  std::normal_distribution<float> d;
  std::vector<float> v(n);
  double sq = 0;
  for (float& x : v) {
    x = d(rng);
    sq += double(x) * x;
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(sq));
  return v;
}

}  // namespace corvak::bench
