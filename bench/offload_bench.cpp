// A whole offload of a card (walk, target checks, verified copy with the
// read-back overlapping the next file's copy, ASC MHL manifest) from one
// tmpfs to another, against the baseline a careful user would run by hand:
// cp, then xxhsum of the source and of the copy. Needs root (two tmpfs
// mounts). The data size defaults to 4 GiB; CORVAK_BENCH_BYTES sets another
// (in bytes) on a machine with less memory to spare. The offload-and-import
// case copies the card to two targets while the copies are catalogued, and
// needs the card's size three times over in memory.
#include <benchmark/benchmark.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "copy_baseline.h"
#include "db/catalogue_open.h"
#include "db/connection_access.h"
#include "runtime/guarded.h"
#include "scan/streaming_catalogue.h"
#include "transfer/offload.h"

namespace {
namespace fs = std::filesystem;
using corvak::bench::finish;

constexpr std::uint64_t kMiB = 1 << 20;
// The target checks ask for 2 GiB of room beyond the data on another disk;
// tmpfs takes memory only as it fills.
constexpr std::uint64_t kTargetMargin = 2048 * kMiB + 64 * kMiB;

std::uint64_t data_bytes() {
  if (const char* v = std::getenv("CORVAK_BENCH_BYTES")) return std::strtoull(v, nullptr, 10);
  return 4096 * kMiB;
}

// A clip of a few kilobytes from ffmpeg's test source; empty without ffmpeg.
std::string small_clip(const fs::path& folder) {
  const fs::path file = folder / "kaynak.mp4";
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=1 "
      "-pix_fmt yuv420p '" +
      file.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Clips of 64 MiB to 512 MiB in a camera-like tree, plus a side file per clip.
struct Card {
  fs::path base =
      fs::temp_directory_path() / ("corvak-offload-bench-" + std::to_string(::getpid()));
  fs::path source = base / "kart", target = base / "hedef", target2 = base / "hedef2";
  std::uint64_t bytes = 0;
  bool ready = false;

  Card() {
    ::setenv("HOME", base.c_str(), 1);  // the run's log stays with the run
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("XDG_DATA_HOME");
    const std::uint64_t total = data_bytes();
    fs::create_directories(source);
    fs::create_directories(target);
    fs::create_directories(target2);
    const std::string source_size = "size=" + std::to_string(total + 64 * kMiB);
    const std::string target_size = "size=" + std::to_string(total + kTargetMargin);
    if (::mount("tmpfs", source.c_str(), "tmpfs", 0, source_size.c_str()) != 0) return;
    if (::mount("tmpfs", target.c_str(), "tmpfs", 0, target_size.c_str()) != 0) return;
    if (::mount("tmpfs", target2.c_str(), "tmpfs", 0, target_size.c_str()) != 0) return;
    const std::string clip = small_clip(base);
    if (clip.empty()) return;
    const fs::path clips = source / "PRIVATE/M4ROOT/CLIP";
    fs::create_directories(clips);
    std::vector<char> block(kMiB);
    std::uint64_t size = 64 * kMiB;
    for (int n = 1; bytes + kMiB <= total;
         ++n, size = std::min<std::uint64_t>(size * 2, 512 * kMiB)) {
      const std::uint64_t s = std::min(size, (total - bytes) / kMiB * kMiB);
      const std::string stem = "C" + std::to_string(1000 + n);
      std::ofstream out(clips / (stem + ".MP4"), std::ios::binary);
      // A real clip at the front, the rest one `free` box: the catalogue
      // probes every copy as the video it is.
      const std::uint64_t box = s - clip.size();
      const char header[8] = {static_cast<char>(box >> 24),
                              static_cast<char>(box >> 16),
                              static_cast<char>(box >> 8),
                              static_cast<char>(box),
                              'f',
                              'r',
                              'e',
                              'e'};
      out.write(clip.data(), static_cast<std::streamsize>(clip.size()));
      out.write(header, sizeof header);
      for (std::uint64_t at = 0, left = box - sizeof header; left > 0; at += kMiB) {
        for (std::size_t i = 0; i < block.size(); i += 64) {
          block[i] = static_cast<char>((at + i + n) * 2654435761u >> 7);
        }
        const std::uint64_t piece = std::min<std::uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(piece));
        left -= piece;
      }
      std::ofstream(clips / (stem + "M01.XML")) << "<clip n=\"" << n << "\"/>\n";
      bytes += s;
    }
    ready = true;
  }
  ~Card() {
    for (const auto& p : {source, target, target2}) ::umount2(p.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  void clear_target() const {
    for (const auto& t : {target, target2})
      for (const auto& e : fs::directory_iterator(t)) fs::remove_all(e.path());
  }
};

Card& card() {
  static Card c;
  return c;
}

// Never stopped, never paused.
const corvak::transfer::TransferControl control{.stop_requested = [] { return false; },
                                                .paused = [] { return false; }};

void BM_Offload(benchmark::State& state) {
  auto& c = card();
  if (!c.ready) return state.SkipWithError("needs root to mount tmpfs, and ffmpeg");
  for (auto _ : state) {
    state.PauseTiming();
    c.clear_target();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto result = corvak::transfer::run_offload(nullptr, control, {{c.source.string(), {}}},
                                                (c.target / "copies").string(), std::nullopt, {});
    if (!result) return state.SkipWithError(result.error().c_str());
    if (!result->basarisiz.empty()) return state.SkipWithError("a file failed");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    finish(state, "offload", took.count(), c.bytes);
  }
}

void cp_then_xxhsum(benchmark::State& state, const std::vector<fs::path>& targets,
                    const std::string& key, const std::string& against) {
  auto& c = card();
  if (!c.ready) return state.SkipWithError("needs root to mount tmpfs, and ffmpeg");
  corvak::bench::cp_then_xxhsum(
      state, c.source, targets, c.bytes, [&c] { c.clear_target(); }, key, against);
}

void BM_CpThenXxhsum(benchmark::State& state) {
  cp_then_xxhsum(state, {card().target}, "baseline", "offload");
}

// The offload-and-import of a card to two targets, one after the other as
// the user starts them, with the streaming catalogue taking every copied clip
// on its own thread as the job body runs it.
void BM_OffloadTwoTargetsCatalogued(benchmark::State& state) {
  auto& c = card();
  if (!c.ready) return state.SkipWithError("needs root to mount tmpfs, and ffmpeg");
  for (auto _ : state) {
    state.PauseTiming();
    c.clear_target();
    // A fresh catalogue each round: every copy is a new clip to it.
    const fs::path db_file = c.base / "katalog.db";
    for (const char* end : {"", "-wal", "-shm"}) fs::remove(db_file.string() + end);
    auto opened = corvak::db::open_catalogue(db_file);
    if (!opened) return state.SkipWithError("the catalogue could not be opened");
    corvak::Guarded<corvak::db::Connection> catalogue(std::move(*opened));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    // Only `paths` may stay a sender: every live one keeps the channel open.
    std::optional<corvak::scan::PathChannel::Sender> paths;
    auto input = [&] {
      auto made = corvak::scan::PathChannel::make();
      paths.emplace(made.first);
      return corvak::scan::StreamingCatalogueInput(std::move(made.second),
                                                   corvak::db::guarded_access(catalogue), 0);
    }();
    corvak::scan::StreamingCatalogueResult streamed;
    std::thread stream([&] { streamed = corvak::scan::run_streaming_catalogue(std::move(input)); });
    bool failed = false;
    for (const auto& t : {c.target, c.target2}) {
      auto result = corvak::transfer::run_offload(nullptr, control, {{c.source.string(), {}}},
                                                  (t / "copies").string(), paths, {});
      failed = failed || !result || !result->basarisiz.empty();
    }
    paths.reset();  // the last sender: the stream drains and ends
    stream.join();
    if (failed) return state.SkipWithError("an offload failed");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    finish(state, "offload2", took.count(), c.bytes);
    state.counters["catalogued"] = static_cast<double>(streamed.catalogued);
  }
}

void BM_CpToBothThenXxhsum(benchmark::State& state) {
  cp_then_xxhsum(state, {card().target, card().target2}, "baseline2", "offload2");
}

BENCHMARK(BM_Offload)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpThenXxhsum)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OffloadTwoTargetsCatalogued)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpToBothThenXxhsum)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
