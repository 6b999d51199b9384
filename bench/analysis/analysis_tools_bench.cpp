// corvak-ocr frames per second on 1080p frames with text (Tesseract is
// single-threaded in the tool), and corvak-sesortami over 10 minutes of
// 16 kHz audio as a multiple of real time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../child_bench_support.h"

namespace {

namespace fs = std::filesystem;
using corvak::bench::work_dir;

// An existing target is reused, so only the first run in a build tree pays for ffmpeg; a changed
// command has no effect until the old file is deleted. A non-zero exit aborts the whole benchmark
// process.
void make(const fs::path& target, const std::string& command) {
  if (fs::exists(target)) return;
  if (std::system(command.c_str()) != 0) std::abort();
}

// Also the numerator of frames_per_s, so the rate stays right when this changes.
constexpr int kFrames = 8;

void BM_OcrFramesPerSecond(benchmark::State& state) {
  fs::path dir = work_dir();
  fs::path list = dir / "ocr-requests.txt";
  {
    // The inner scope closes the stream, which flushes the list before a child opens it as its
    // stdin.
    std::ofstream requests(list);
    for (int i = 0; i < kFrames; ++i) {
      fs::path frame = dir / ("ocr-" + std::to_string(i) + ".png");
      make(frame,
           "ffmpeg -nostdin -v error -y -f lavfi -i \"color=white:size=1920x1080,drawtext=fontfile="
           "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf:text='SAHNE " +
               std::to_string(i) +
               " MERHABA "
               "DÜNYA':fontsize=80:x=120:y=300:fontcolor=black,drawtext=fontfile=/usr/share/fonts/"
               "truetype/dejavu/DejaVuSans.ttf:text='Alt yazi satiri "
               "ikinci':fontsize=48:x=300:y=900\" "
               "-frames:v 1 '" +
               frame.string() + "'");
      requests << frame.string() << "\n";
    }
  }
  std::string ocr = std::string(CORVAK_BINARY_DIR) + "/bin/corvak-ocr";
  for (auto _ : state) {
    // One child works through the whole list, so its start-up cost is spread over the eight
    // frames: 4 s for the run gives 2 frames per second.
    auto c = corvak::bench::run_child({ocr, "--diller", "tr,en"}, list.string());
    state.SetIterationTime(c.seconds);
    state.counters["frames_per_s"] = kFrames / c.seconds;
    state.counters["peak_MiB"] = c.peak_kib / 1024.0;
  }
}

void BM_SesortamiTenMinutes(benchmark::State& state) {
  fs::path wav = work_dir() / "ten-minutes-16k.wav";
  // Both generated sources last 600 s, the figure the real-time factor below divides by.
  make(wav,
       "ffmpeg -nostdin -v error -y -f lavfi -i \"anoisesrc=d=600:c=pink:a=0.05,volume=1\" -f "
       "lavfi -i "
       "\"sine=f=220:d=600\" -filter_complex amix=inputs=2 -ar 16000 -ac 1 -c:a pcm_s16le '" +
           wav.string() + "'");
  std::string tool = std::string(CORVAK_BINARY_DIR) + "/bin/corvak-sesortami";
  for (auto _ : state) {
    auto c = corvak::bench::run_child({tool, wav.string()});
    state.SetIterationTime(c.seconds);
    // 600 s of audio handled in 12 s gives 50.
    state.counters["x_real_time"] = 600.0 / c.seconds;
    state.counters["peak_MiB"] = c.peak_kib / 1024.0;
  }
}

// The children do the work, so the time comes from SetIterationTime. Counters are assigned rather
// than summed, so the second iteration's values are the ones reported.
BENCHMARK(BM_OcrFramesPerSecond)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SesortamiTenMinutes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
