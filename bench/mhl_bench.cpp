// Verifying a copied folder against its hash history, next to xxhsum over the
// same files in one run. CORVAK_MHL_BENCH_BYTES sets the folder size (4 GiB).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "karma/karma.h"
#include "mhl/dogrulama.h"
#include "mhl/mhl.h"
#include "scan/read_ahead.h"

namespace fs = std::filesystem;
using namespace corvak;

namespace {

// Fills a temporary folder with pseudo-random files, hashing each one while writing it, and
// records the hashes in a manifest. Three benchmarks then read the same files: the full
// verification, the hashing alone and the external tool. The folder is built by whichever asks
// first, before its timed loop, then shared and left unchanged until it is deleted at exit.
constexpr int kFiles = 200;

// Owns the directory on disk: the constructor creates it and the destructor deletes it with its
// contents.
struct Folder {
  fs::path root;
  std::uint64_t bytes = 0;
  Folder() {
    const char* wanted = std::getenv("CORVAK_MHL_BENCH_BYTES");
    // The default of 4294967296 bytes gives 21474836 per file; the remaining 96 bytes are dropped,
    // which is why `bytes` adds up what was written. Text that is not a number parses as 0 and
    // gives empty files.
    const std::uint64_t total = wanted ? std::strtoull(wanted, nullptr, 10) : (4ull << 30);
    // mkdtemp replaces the X's in place, so it needs a writable string.
    std::string tmpl = (fs::temp_directory_path() / "corvak-mhl-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    std::string block(1 << 20, '\0');
    // A fixed seed makes the contents the same on each run.
    std::mt19937_64 random(7);
    std::vector<mhl::MhlRecord> records;
    const std::uint64_t per_file = total / kFiles;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "clip" + std::to_string(i) + ".mov";
      std::ofstream out(root / name, std::ios::binary);
      Xxh64State state;
      for (std::uint64_t done = 0; done < per_file;) {
        // The block size is a multiple of 8, so the last memcpy ends exactly at its end.
        for (std::size_t k = 0; k < block.size(); k += 8) {
          const auto v = random();
          std::memcpy(block.data() + k, &v, 8);
        }
        // The last write is usually shorter: 21474836 bytes are 20 full blocks and 503316 bytes.
        // The hash takes the same n bytes as the file.
        const std::size_t n = std::min<std::uint64_t>(block.size(), per_file - done);
        out.write(block.data(), static_cast<std::streamsize>(n));
        xxh64_update(state, block.data(), n);
        done += n;
      }
      records.push_back({std::nullopt, name, hex16(xxh64_finish(state)), per_file});
      bytes += per_file;
    }
    if (!mhl::write_mhl_manifest(root, records, 1741947302, std::nullopt, {})) std::abort();
  }
  ~Folder() { fs::remove_all(root); }
};

Folder& folder() {
  static Folder f;
  return f;
}

void BM_MhlVerify(benchmark::State& state) {
  auto& f = folder();
  for (auto _ : state) {
    // Success alone is not enough: the count must reach all 200 files, or a pass that skipped some
    // would look fast.
    auto result = mhl::run_mhl_verification(f.root);
    if (!result || result->saglam != kFiles) state.SkipWithError("verification failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

// The same files through the whole-file read-ahead alone: what the hashing
// costs without the verification's bookkeeping around each file.
void BM_FingerprintAheadSameFiles(benchmark::State& state) {
  auto& f = folder();
  for (auto _ : state) {
    for (int i = 0; i < kFiles; ++i) {
      const auto digest =
          scan::content_fingerprint_ahead(f.root / ("clip" + std::to_string(i) + ".mov"),
                                          scan::CacheUse::Uncached, nullptr, nullptr);
      if (!digest) state.SkipWithError("a file could not be read");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

void BM_XxhsumSameFiles(benchmark::State& state) {
  auto& f = folder();
  if (std::system("command -v xxhsum >/dev/null 2>&1") != 0) {
    state.SkipWithError("xxhsum missing");
    return;
  }
  // Quiet, so its progress line on stderr never begins the benchmark's row.
  const std::string command = "cd '" + f.root.string() + "' && xxhsum -q -H1 clip*.mov >/dev/null";
  for (auto _ : state) {
    // The pattern clip*.mov leaves the manifest out, so the tool reads just the bytes counted
    // below.
    if (std::system(command.c_str()) != 0) state.SkipWithError("xxhsum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

}  // namespace

// Wall time is the fair measure here: xxhsum runs in a child process, whose CPU time is not
// counted as this process's own.
BENCHMARK(BM_MhlVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FingerprintAheadSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_XxhsumSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
