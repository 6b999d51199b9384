// Phone-size copies and one package build for 12 lavfi clips (1080p, 10 s,
// H.264 and AAC): the copy worker's encoder call for each clip, then the
// package contents with their side files and catalogue text, against bare
// ffmpeg making the same 12 copies with the same arguments one after
// another, in one run. Counters: the ratio of the two (aim: at most 1.10)
// and the build alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cep_kopya/worker.h"
#include "db/migration.h"
#include "db/sqlite.h"
#include "eslik/src/katalog.h"
#include "eslik_kopru/package_contents.h"
#include "makine/candidates.h"

namespace {
namespace fs = std::filesystem;
using namespace corvak;
using Clock = std::chrono::steady_clock;

constexpr int kClips = 12;

// Holds the clips and the catalogue that describes them. Every failure in the constructor returns
// early with ready still false, and the benchmark checks that flag before using db, which may be
// empty.
struct Library {
  fs::path base =
      fs::temp_directory_path() / ("corvak-package-bench-" + std::to_string(::getpid()));
  std::optional<db::Connection> db;
  bool ready = false;

  // Clip 0 is C1000.mp4 and clip 11 is C1011.mp4.
  fs::path clip(int i) const {
    return base / "klipler" / ("C" + std::to_string(1000 + i) + ".mp4");
  }

  Library() {
    fs::create_directories(base / "klipler");
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
        "testsrc2=size=1920x1080:rate=30:duration=10 -f lavfi -i "
        "sine=frequency=440:duration=10 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "
        "-shortest '" +
        clip(0).string() + "'";
    if (std::system(make.c_str()) != 0) return;
    auto opened = db::Connection::open_in_memory();
    if (!opened || !db::migrate_catalogue(*opened, db::PreMigrationBackup::NotWanted)) return;
    db.emplace(std::move(*opened));
    for (int i = 0; i < kClips; ++i) {
      // Clip 0 is the encoded original, so only the others are copied; a copy that reports false
      // ends the set-up.
      if (i > 0 && !fs::copy_file(clip(0), clip(i))) return;
      auto stmt = db->prepare(
          "INSERT INTO files (path, file_name, size, mtime, created_at, captured_at, duration_ms, "
          "width, height, fps, "
          "codec) VALUES (?1, ?2, ?3, 1, 0, ?4, 10000, 1920, 1080, 30, 'h264')");
      // The size is read from the real file, the duration of 10000 ms matches the 10 s clip, and i
      // as capture time gives each clip a different one in file order.
      if (!stmt ||
          !stmt->bind_all(clip(i).string(), clip(i).filename().string(),
                          static_cast<std::int64_t>(fs::file_size(clip(i))),
                          static_cast<std::int64_t>(i)) ||
          !stmt->run())
        return;
    }
    // Reached only once all twelve rows are in.
    ready = true;
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

Library& library() {
  static Library l;
  return l;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_PhoneCopiesAndPackageAgainstBareFfmpeg(benchmark::State& bench) {
  Library& l = library();
  if (!l.ready) {
    bench.SkipWithError(
        "the clips or the catalogue could not be made (ffmpeg with libx264 and libx265)");
    return;
  }
  double ours = 0, bare = 0, build = 0;
  for (auto _ : bench) {
    const fs::path copies = l.base / "kopyalar", by_hand = l.base / "elle",
                   package = l.base / "paket";
    // Emptied and made again before the clock starts, so no output of an earlier round is left in
    // the way.
    for (const auto& d : {copies, by_hand, package}) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    // This span covers the twelve encodes and the package build; build_start below marks off the
    // second part.
    const auto start = Clock::now();
    for (int i = 0; i < kClips; ++i) {
      // Output names count from 1, so clip 0 becomes 1.mp4. The bare loop names its files the same
      // way.
      auto made = cep_kopya::run_copy_ffmpeg(l.clip(i), copies / (std::to_string(i + 1) + ".mp4"),
                                             std::nullopt, 10000);
      if (!made) {
        bench.SkipWithError(made.error().c_str());
        return;
      }
    }
    const auto build_start = Clock::now();
    auto content =
        eslik_kopru::build_package_contents(*l.db, {}, package, "tr", makine::visual_model_id());
    // The size is read only when content holds a value. A package with fewer than twelve clips
    // counts as a failure, as it would have taken less work.
    if (!content || content->katalog.klipler.size() != static_cast<std::size_t>(kClips)) {
      bench.SkipWithError(content ? "not every clip is in the package" : content.error().c_str());
      return;
    }
    auto text = eslik::write_catalogue(content->katalog);
    benchmark::DoNotOptimize(text);
    // Taken before this_ours, so the build time is contained in ours and is not an extra to add to
    // it.
    build += seconds_since(build_start);
    const double this_ours = seconds_since(start);
    ours += this_ours;
    // Only the application's side is reported as the benchmark time; the bare run shows up through
    // the counters.
    bench.SetIterationTime(this_ours);

    const auto bare_start = Clock::now();
    for (int i = 0; i < kClips; ++i) {
      std::string command = "ffmpeg -nostdin -threads 1 -filter_threads 1";
      // The arguments come from the application's own function, with a height of 720 passed to the
      // scale filter, so a change to the encoder settings there reaches this side as well. Single
      // quotes keep the shell from interpreting filter expressions.
      for (const auto& a : cep_kopya::phone_copy_args(
               l.clip(i), cep_kopya::fit_scale_filter(l.clip(i), 720, std::nullopt),
               by_hand / (std::to_string(i + 1) + ".mp4")))
        command += " '" + a + "'";
      if (std::system(command.c_str()) != 0) {
        bench.SkipWithError("bare ffmpeg failed");
        return;
      }
    }
    bare += seconds_since(bare_start);
  }
  // 66 s against 60 s gives 1.10, the upper end of the aim. The build is included in the first
  // figure and has no counterpart in the second.
  bench.counters["ratio"] = ours / bare;
  // Mean per iteration, turned from seconds into milliseconds: 0.3 s is shown as 300.
  bench.counters["build_ms"] = 1000 * build / static_cast<double>(bench.iterations());
  bench.counters["bare_s"] = bare / static_cast<double>(bench.iterations());
}
// A single iteration already encodes 24 clips, twelve on each side.
BENCHMARK(BM_PhoneCopiesAndPackageAgainstBareFfmpeg)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
