// Browsing a card tree of 50 folders x 1,000 files (videos and their side
// files) against `find` over the same tree, in one run; aim: at most twice
// as long as find.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "iceaktar/browse.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;

const fs::path& card_tree() {
  static const fs::path root = [] {
    const fs::path r = fs::temp_directory_path() / "corvak-browse-bench";
    fs::remove_all(r);
    for (int folder = 0; folder < 50; ++folder) {
      const fs::path dir = r / "DCIM" / ("1" + std::to_string(10 + folder) + "GOPRO");
      fs::create_directories(dir);
      for (int file = 0; file < 1000; ++file) {
        const char* ext = file % 4 == 0 ? ".LRV" : file % 4 == 1 ? ".THM" : ".MP4";
        std::ofstream(dir / ("GX" + std::to_string(100000 + file) + ext)) << "x";
      }
    }
    return r;
  }();
  return root;
}

void BM_BrowseCardTree(benchmark::State& state) {
  const std::string root = card_tree().string();
  for (auto _ : state) {
    auto entries = iceaktar::list_browse_entries(root);
    if (!entries) state.SkipWithError(entries.error().c_str());
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_BrowseCardTree)->Unit(benchmark::kMillisecond);

void BM_FindOverTheSameTree(benchmark::State& state) {
  const std::string command = "find '" + card_tree().string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  }
}
BENCHMARK(BM_FindOverTheSameTree)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvak
