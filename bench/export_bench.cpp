// The delivery of an export (per-file verified copies, the hash records,
// then the receipts, the ASC MHL generation and the delivery log) from one
// tmpfs to another, and with a backup target on a third, against the
// baseline a careful user would run by hand: cp, then xxhsum of the sources
// and of every copy. Needs root (three tmpfs mounts). The data size defaults
// to 4 GiB in clips of 64 to 512 MiB; CORVAK_BENCH_BYTES sets another.
#include <benchmark/benchmark.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "copy_baseline.h"
#include "disa_aktarma/delivery.h"
#include "disa_aktarma/is_sonu.h"

namespace {
namespace fs = std::filesystem;
namespace da = corvak::disa_aktarma;
using corvak::bench::finish;

// The unit of the tmpfs headroom, of the clip sizes and of the write block. Clip sizes are whole
// multiples of it, so the write loop needs no partial block.
constexpr std::uint64_t kMiB = 1 << 20;

// The variable is read as a plain decimal byte count, without suffixes. What is left over below a
// full MiB is dropped by the clip loop.
std::uint64_t data_bytes() {
  if (const char* v = std::getenv("CORVAK_BENCH_BYTES")) return std::strtoull(v, nullptr, 10);
  return 4096 * kMiB;
}

// Holds the three mounts and the plan of the clips on the first. ready turns true only after the
// mounts and clips are made. An early return still completes construction, so the destructor runs
// and detaches whatever was mounted.
struct Volumes {
  fs::path base = fs::temp_directory_path() / ("corvak-export-bench-" + std::to_string(::getpid()));
  fs::path source = base / "kaynak", target = base / "hedef", backup = base / "yedek";
  std::vector<da::PlanItem> items;
  std::uint64_t bytes = 0;
  bool ready = false;

  Volumes() {
    ::setenv("HOME", base.c_str(), 1);  // the run's log and ledger stay with the run
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("XDG_DATA_HOME");
    const std::uint64_t total = data_bytes();
    // The 256 MiB above the data leave room for receipts, manifests and file system overhead. A
    // tmpfs takes memory as it fills, so the default run with a backup needs about 3 x 4 GiB = 12
    // GiB of memory or swap.
    const std::string size = "size=" + std::to_string(total + 256 * kMiB);
    for (const auto& p : {source, target, backup}) {
      fs::create_directories(p);
      if (::mount("tmpfs", p.c_str(), "tmpfs", 0, size.c_str()) != 0) return;
    }
    std::vector<char> block(kMiB);
    std::uint64_t clip = 64 * kMiB;
    // Sizes double from 64 MiB up to 512 MiB, and the last clip takes what remains. For 4096 MiB
    // that is 64 + 128 + 256 + 512, then six of 512, then 64: 11 clips.
    for (int n = 1; bytes + kMiB <= total;
         ++n, clip = std::min<std::uint64_t>(clip * 2, 512 * kMiB)) {
      const std::uint64_t s = std::min(clip, (total - bytes) / kMiB * kMiB);
      const fs::path file = source / ("C" + std::to_string(1000 + n) + ".MP4");
      std::ofstream out(file, std::ios::binary);
      for (std::uint64_t at = 0; at < s; at += kMiB) {
        // Touches one byte in 64, which is cheap to fill; the other bytes keep the zeros the
        // vector began with.
        for (std::size_t i = 0; i < block.size(); i += 64)
          block[i] = static_cast<char>((at + i + n) * 2654435761u >> 7);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
      da::PlanItem item;
      item.file_id = n;
      item.old_path = file.string();
      // Odd and even numbers go to different folders, so the delivery has to create and record
      // more than one directory.
      item.dir = n % 2 ? "Gun 1" : "Gun 2";
      item.new_name = "Teslim_" + std::to_string(n) + ".MP4";
      item.size = static_cast<std::int64_t>(s);
      items.push_back(item);
      bytes += s;
    }
    ready = true;
  }
  ~Volumes() {
    // Unmounting comes before remove_all, since a mount point can't be removed while mounted.
    // MNT_DETACH lets go even if a file is still open, and the error for a path that was not
    // mounted is ignored.
    for (const auto& p : {source, target, backup}) ::umount2(p.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  // Removes what is inside the targets and keeps the directories themselves, which are mount
  // points. The sources and the ledger folder are untouched.
  void clear() const {
    for (const auto& t : {target, backup})
      for (const auto& e : fs::directory_iterator(t)) fs::remove_all(e.path());
  }
};

Volumes& volumes() {
  static Volumes v;
  return v;
}

void export_to(benchmark::State& state, bool with_backup, const std::string& key) {
  auto& v = volumes();
  if (!v.ready) return state.SkipWithError("needs root to mount tmpfs");
  for (auto _ : state) {
    state.PauseTiming();
    v.clear();
    state.ResumeTiming();
    // The clock starts after the old delivery is cleared and runs through both stages below, so
    // copying, hashing and the closing records all count.
    const auto start = std::chrono::steady_clock::now();
    da::DeliveryContext ctx;
    ctx.mode = "copy";
    ctx.target_root = v.target / "Teslim";
    // Without a backup the field keeps its default. It is copied to the end context below, so both
    // stages agree on whether a second target exists.
    if (with_backup) ctx.backup_root = v.backup / "Teslim";
    ctx.stop_requested = [] { return false; };
    da::use_verified_file_ops(ctx);
    const auto tally = da::deliver_export_files(v.items, ctx, {});
    if (tally.failed != 0 || tally.yedek_basarisiz != 0)
      return state.SkipWithError("a file failed");
    // The second stage gets the first one's tally and must be given the same roots and mode, or
    // its records would describe another delivery.
    da::ExportEndContext end;
    end.target_root = ctx.target_root;
    end.mode = "copy";
    end.ledger_folder = v.base / "defterler";
    end.backup_root = ctx.backup_root;
    end.project_folder_given = true;
    const auto ended = da::export_job_end(end, tally);
    // An MHL error or an empty manifest also counts as failure, as a run that skipped these
    // records would look too fast.
    if (!ended || ended->mhl_hatasi || ended->manifest.empty())
      return state.SkipWithError("the job end failed");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    finish(state, key, took.count(), v.bytes);
  }
}

// Passes clear() as a callback so that the shared baseline code can empty the targets itself.
void cp_then_xxhsum(benchmark::State& state, const std::vector<fs::path>& targets,
                    const std::string& key, const std::string& against) {
  auto& v = volumes();
  if (!v.ready) return state.SkipWithError("needs root to mount tmpfs");
  corvak::bench::cp_then_xxhsum(
      state, v.source, targets, v.bytes, [&v] { v.clear(); }, key, against);
}

void BM_Export(benchmark::State& state) { export_to(state, false, "export"); }
void BM_CpThenXxhsum(benchmark::State& state) {
  // "export" is the key BM_Export reports under; the two spellings must stay equal, as must
  // "export2" below.
  cp_then_xxhsum(state, {volumes().target}, "baseline", "export");
}
void BM_ExportWithBackup(benchmark::State& state) { export_to(state, true, "export2"); }
void BM_CpToBothThenXxhsum(benchmark::State& state) {
  cp_then_xxhsum(state, {volumes().target, volumes().backup}, "baseline2", "export2");
}

// With manual timing the library takes the duration handed to it in place of its own clock.
// Benchmarks run in the order registered, so an export comes before the baseline that names it.
BENCHMARK(BM_Export)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpThenXxhsum)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportWithBackup)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpToBothThenXxhsum)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
