// The card-cover pass over 500 covers of 960x540 against a bare loop of the
// same convert lines, one after another (aim: at most 1.1 times the bare loop).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "onbellek/card_covers.h"
#include "surec/limited_run.h"

namespace {

namespace fs = std::filesystem;
constexpr int kCovers = 500;

// Both benchmarks share one set of pictures, 0000.jpg to 0499.jpg, in a folder named after the
// process id. Picture 0 is drawn and the rest are byte copies, so each conversion has the same
// work to do.
struct Covers {
  fs::path root, thumbs;
  Covers() {
    root = fs::temp_directory_path() / ("corvak-card-covers-bench-" + std::to_string(::getpid()));
    thumbs = root / "thumbs";
    fs::create_directories(thumbs);
    setenv("XDG_STATE_HOME", root.c_str(), 1);
    const fs::path first = thumbs / "0000.jpg";
    const std::string draw =
        "/usr/bin/convert -size 960x540 plasma:fractal -quality 90 'jpeg:" + first.string() + "'";
    // Nothing is copied after a failed draw.
    if (std::system(draw.c_str()) != 0) return;
    for (int i = 1; i < kCovers; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%04d.jpg", i);
      fs::copy_file(first, thumbs / name);
    }
  }
  ~Covers() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Removes only names ending in .kart.jpg; sources such as 0007.jpg stay, since the next round
  // needs them.
  void drop_card_covers() const {
    for (const auto& entry : fs::directory_iterator(thumbs))
      if (entry.path().filename().string().ends_with(".kart.jpg")) fs::remove(entry.path());
  }
};

const Covers& covers() {
  static const Covers made;
  return made;
}

void BM_CardCoverPass(benchmark::State& state) {
  const Covers& c = covers();
  for (auto _ : state) {
    state.PauseTiming();
    // Done with the clock paused. Without it the second iteration would find the first one's card
    // covers already there.
    c.drop_card_covers();
    state.ResumeTiming();
    const std::size_t made = corvak::onbellek::make_card_covers(c.thumbs);
    if (made != kCovers) state.SkipWithError("not every card cover was made");
  }
}
BENCHMARK(BM_CardCoverPass)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_BareConvertLoop(benchmark::State& state) {
  const Covers& c = covers();
  // Every conversion overwrites this one file, so the loop leaves a single picture behind.
  const fs::path out = c.root / "bare.jpg";
  for (auto _ : state) {
    for (int i = 0; i < kCovers; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%04d.jpg", i);
      // The > in the size means shrink only, keeping the proportions: 960x540 becomes 512x288.
      const auto run = corvak::run_tool_capture(
          "kart kapağı",
          corvak::Command{"/usr/bin/convert",
                          {"jpeg:" + (c.thumbs / name).string(), "-resize", "512x512>", "-quality",
                           "80", "jpeg:" + out.string()}},
          20);
      if (!run || !run->success) state.SkipWithError("convert failed");
    }
  }
}
// convert runs as a child process, so wall time is measured instead of this thread's CPU time.
BENCHMARK(BM_BareConvertLoop)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
