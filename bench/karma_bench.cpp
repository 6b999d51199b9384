// Streaming XXH64 against libxxhash's one-shot digest over the same 1 GiB
// buffer: the copy loop hashes every byte, so the wrapper must cost nothing.
#include <benchmark/benchmark.h>

#include <vector>

#include "karma/karma.h"

namespace {

const std::vector<char>& buffer() {
  static const std::vector<char> data = [] {
    std::vector<char> d(std::size_t{1} << 30);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>(i * 2654435761u >> 13);
    return d;
  }();
  return data;
}

void BM_StreamingIn8MiBReads(benchmark::State& state) {
  const auto& data = buffer();
  constexpr std::size_t kRead = 8 << 20;  // the copy loop's read size
  for (auto _ : state) {
    corvak::Xxh64State s;
    for (std::size_t at = 0; at < data.size(); at += kRead) {
      corvak::xxh64_update(s, data.data() + at, std::min(kRead, data.size() - at));
    }
    benchmark::DoNotOptimize(corvak::xxh64_finish(s));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_LibraryOneShot(benchmark::State& state) {
  const auto& data = buffer();
  for (auto _ : state) benchmark::DoNotOptimize(XXH64(data.data(), data.size(), 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_StreamingIn8MiBReads)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LibraryOneShot)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
