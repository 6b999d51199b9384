// A phone offload end to end (corvak-telefon's simulated phone at an
// unlimited rate, size and duration checks, durable flush, no-replace rename,
// the hash list read-back) into tmpfs, against what a careful user would do
// by hand with the same files: cp, then xxhsum of the copies. 20 files of
// 100 MiB; the target is /dev/shm when it is a tmpfs. Aim: the phone offload
// takes at most 1 / 0.6 of the hand-made copy's time.
#include <benchmark/benchmark.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "db/migration.h"
#include "db/sqlite.h"
#include "iceaktar/phone_helper.h"
#include "iceaktar/phone_offload.h"
#include "surec/programs.h"

namespace {
namespace fs = std::filesystem;
using namespace corvak;

// Times the same fixture files through run_phone_offload and through a shell command. One Phone,
// built on the first call of phone() and shared by the three benchmarks, writes the clips and the
// scenario, starts the helper and waits until the device lists its files. If a step of that setup
// fails, `ready` stays false and the benchmarks skip with an error. Each round first removes what
// the previous one copied, so the rounds start from an absent target.
constexpr int kFiles = 20;
constexpr std::uint64_t kFileBytes = 100ull << 20;

fs::path scratch_base() {
  // Falls back to the temporary folder when /dev/shm is missing or of another type; the process id
  // keeps concurrent runs apart.
  struct statfs st {};
  const bool shm_tmpfs = ::statfs("/dev/shm", &st) == 0 && st.f_type == 0x01021994;
  return (shm_tmpfs ? fs::path("/dev/shm") : fs::temp_directory_path()) /
         ("corvak-phone-bench-" + std::to_string(::getpid()));
}

// A playable clip padded to the file size: ffprobe reads its duration from
// the front (faststart), whatever follows the media data.
bool make_fixture(const fs::path& file) {
  // truncate extends the short clip to 104857600 bytes without writing the padding, and && lets a
  // failure of either command reach the return value.
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=1 "
      "-pix_fmt yuv420p -movflags +faststart '" +
      file.string() + "' && truncate -s " + std::to_string(kFileBytes) + " '" + file.string() + "'";
  return std::system(command.c_str()) == 0;
}

struct Phone {
  // `base` must stay the first member: the folders below are initialised from it in declaration
  // order.
  fs::path base = scratch_base();
  fs::path fixtures = base / "telefon", target = base / "hedef", by_hand = base / "elle";
  std::shared_ptr<app::App> app = std::make_shared<app::App>();
  std::shared_ptr<app::AppState> state;
  bool ready = false;

  Phone() {
    fs::create_directories(fixtures);
    nlohmann::json files = nlohmann::json::array();
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "IMG_" + std::to_string(1000 + i) + ".MOV";
      // Only the first clip is encoded. It gets the name IMG_1000.MOV, which the later rounds of
      // this loop copy to IMG_1001 up to IMG_1019.
      if (i == 0 ? !make_fixture(fixtures / name)
                 : !fs::copy_file(fixtures / "IMG_1000.MOV", fixtures / name))
        return;
      // The duration matches the one-second clip made by ffmpeg, which the padding leaves
      // unchanged.
      files.push_back({{"path", "DCIM/100APPLE/" + name},
                       {"source", (fixtures / name).string()},
                       {"type", "movie"},
                       {"duration", 1.0}});
    }
    // The uuid BENCH is the key the wait below looks up and the one the benchmarks name in
    // "iphone:BENCH"; change them together.
    const nlohmann::json scenario = {{"devices", nlohmann::json::array({{{"key", "p"},
                                                                         {"uuid", "BENCH"},
                                                                         {"name", "Bench"},
                                                                         {"vendor", 1452},
                                                                         {"rate", 1e15},
                                                                         {"files", files}}})}};
    // The temporary stream is closed at the end of this statement, so the scenario is complete on
    // disk before the helper starts. The variables are set before that start too, since a child
    // process inherits the environment as it is then.
    std::ofstream(base / "scenario.json") << scenario.dump();
    ::setenv("CORVAK_TELEFON_SIMULASYON", (base / "scenario.json").c_str(), 1);
    ::setenv("XDG_STATE_HOME", base.c_str(), 1);
    const auto exe = executable_folder();
    if (!exe) return;
    iceaktar::phone_helper_detail::set_program_for_tests(
        (*exe / ".." / "bin" / "corvak-telefon").string());
    auto db = db::Connection::open_in_memory();
    if (!db || !db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted)) return;
    auto [tx, rx] = app::IncomingMediaChannel::make();
    state = std::make_shared<app::AppState>(std::move(tx), base / "thumbs", std::move(*db));
    app->manage(state);
    iceaktar::start_phone_helper();
    // Waits at most 1000 x 20 ms, about 20 s. A device that is present but lists fewer than 20
    // files doesn't count as ready, since the offload would then copy too few.
    for (int i = 0; i < 1000 && !ready; ++i) {
      // The lock lives only for this if statement, so it is released before the sleep and others
      // can update the state meanwhile.
      if (auto phones = iceaktar::phone_state().lock()) {
        const auto it = (**phones).devices.find("BENCH");
        ready = it != (**phones).devices.end() && it->second.katalog &&
                it->second.katalog->size() == static_cast<std::size_t>(kFiles);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Runs after an early return of the constructor as well. The helper is stopped before its folder
  // goes, and the error code keeps a failed removal from throwing out of the destructor.
  ~Phone() {
    iceaktar::stop_phone_helper();
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

// Built on first use and destroyed at program exit; the benchmarks call it before their loops, so
// the setup isn't timed.
Phone& phone() {
  static Phone p;
  return p;
}

void BM_PhoneOffload(benchmark::State& bench) {
  Phone& p = phone();
  if (!p.ready) {
    bench.SkipWithError("the simulated phone did not come up (corvak-telefon, ffmpeg)");
    return;
  }
  for (auto _ : bench) {
    bench.PauseTiming();
    fs::remove_all(p.target);
    bench.ResumeTiming();
    auto run = iceaktar::run_phone_offload(p.app.get(), *p.state, {{"iphone:BENCH", std::nullopt}},
                                           p.target.string(), std::nullopt);
    // A run that returns without an error but copied fewer than 20 files is rejected too, as its
    // time would look too good.
    if (!run || run->downloaded != static_cast<std::uint64_t>(kFiles)) {
      bench.SkipWithError(run ? "not every file was copied" : run.error().c_str());
      return;
    }
  }
  // Three iterations give 3 x 20 x 104857600 = 6291456000 bytes, more than 32 bits hold, hence the
  // cast on the first factor.
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * kFiles * kFileBytes);
}

std::string by_hand_command(const Phone& p) {
  // `by_hand` must not exist beforehand: cp -r would otherwise put the folder inside it, and the
  // glob would match that folder instead of the clips. The glob stands outside the quotes so that
  // the shell expands it.
  return "cp -r '" + p.fixtures.string() + "' '" + p.by_hand.string() + "' && xxhsum '" +
         p.by_hand.string() + "'/* >/dev/null";
}

void BM_CopyThenXxhsumByHand(benchmark::State& bench) {
  Phone& p = phone();
  if (!p.ready) {
    bench.SkipWithError("the simulated phone did not come up (corvak-telefon, ffmpeg)");
    return;
  }
  const std::string command = by_hand_command(p);
  for (auto _ : bench) {
    bench.PauseTiming();
    fs::remove_all(p.by_hand);
    bench.ResumeTiming();
    if (std::system(command.c_str()) != 0) {
      bench.SkipWithError("cp or xxhsum failed");
      return;
    }
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * kFiles * kFileBytes);
}

// Both sides in turn, so that a change of the machine's load falls on both:
// `ratio` is the hand-made copy's total time over the offload's (the aim is
// at least 0.6), `median_ratio` the median of the rounds' ratios. The
// iteration time is the offload's.
void BM_OffloadAndByHandInTurn(benchmark::State& bench) {
  Phone& p = phone();
  if (!p.ready) {
    bench.SkipWithError("the simulated phone did not come up (corvak-telefon, ffmpeg)");
    return;
  }
  using Clock = std::chrono::steady_clock;
  const std::string command = by_hand_command(p);
  double ours = 0, bare = 0;
  std::vector<double> ratios;
  for (auto _ : bench) {
    // Both removals come before the first clock reading, so neither side's time includes them.
    fs::remove_all(p.target);
    fs::remove_all(p.by_hand);
    const auto started = Clock::now();
    auto run = iceaktar::run_phone_offload(p.app.get(), *p.state, {{"iphone:BENCH", std::nullopt}},
                                           p.target.string(), std::nullopt);
    const double this_ours = std::chrono::duration<double>(Clock::now() - started).count();
    if (!run || run->downloaded != static_cast<std::uint64_t>(kFiles)) {
      bench.SkipWithError(run ? "not every file was copied" : run.error().c_str());
      return;
    }
    const auto by_hand = Clock::now();
    if (std::system(command.c_str()) != 0) {
      bench.SkipWithError("cp or xxhsum failed");
      return;
    }
    const double this_bare = std::chrono::duration<double>(Clock::now() - by_hand).count();
    bench.SetIterationTime(this_ours);
    ours += this_ours;
    bare += this_bare;
    // Above 1 means the offload was faster: 3 s by hand against 4 s for the offload gives 0.75.
    ratios.push_back(this_bare / this_ours);
  }
  std::ranges::sort(ratios);
  bench.counters["ratio"] = bare / ours;
  // With five rounds this is index 2, the middle of the sorted ratios; an even count would take
  // the upper of the two middle ones.
  bench.counters["median_ratio"] = ratios[ratios.size() / 2];
  bench.counters["bare_ms"] = 1000 * bare / static_cast<double>(ratios.size());
}

// Wall time is needed here because work done in other processes, such as cp and xxhsum, doesn't
// show in this thread's CPU time.
BENCHMARK(BM_PhoneOffload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyThenXxhsumByHand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// UseManualTime makes the reported time the one given to SetIterationTime, which leaves the copy
// by hand out of it.
BENCHMARK(BM_OffloadAndByHandInTurn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
