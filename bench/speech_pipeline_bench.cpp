// Speech: one speech cycle over 8 catalogued 20 s clips (espeak-ng speech,
// 40 % silence, no voice-activity model, so every clip takes the whole-audio
// way) against bare whisper-cli with the same arguments on the clips'
// whole-audio WAVs, one run per WAV as that way runs them. `outside_ms_per_clip` is the cycle's
// time outside its own whisper-cli runs, per clip (aim: under 400): the cycle
// runs whisper-cli through a wrapper that logs how long each run took, so the
// figure does not depend on a second, separately timed bare run. The model is the
// toy one the tests write, or the real one CORVAK_WHISPER_TEST_MODEL names;
// only with a real model does the wall-time ratio say anything, so only then
// does each cycle also time bare whisper-cli and report `wall_ratio` (aim:
// at most 1.1).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_state.h"
#include "db/migration.h"
#include "db/sqlite.h"
#include "makine/models.h"
#include "surec/helper_folder.h"
#include "surec/programs.h"
#include "transcribe/cozum.h"
#include "transcribe/konusma_turu.h"
#include "transcribe/languages.h"

namespace {

namespace fs = std::filesystem;
using namespace corvak;
using Clock = std::chrono::steady_clock;

constexpr int kClips = 8;

const fs::path& bench_root() {
  static const fs::path root = [] {
    const fs::path r = fs::temp_directory_path() / "corvak-speech-bench";
    fs::create_directories(r / "home");
    // The application's data (the model, the work folder) stays in here.
    ::setenv("HOME", (r / "home").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    return r;
  }();
  return root;
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

fs::path real_whisper();

struct Clips {
  std::vector<fs::path> paths;
  std::vector<fs::path> wavs;
  Clips() {
    const fs::path dir = bench_root() / "clips";
    fs::create_directories(dir);
    for (int i = 0; i < kClips; ++i) {
      const auto clip = dir / ("K" + std::to_string(100 + i) + ".mov");
      const auto wav = dir / ("K" + std::to_string(100 + i) + ".wav");
      if (!fs::exists(clip)) {
        const fs::path speech = dir / "speech.wav";
        // 12 s of speech between 4 s silences at both ends.
        const std::string say =
            "espeak-ng -w '" + speech.string() + "' 'Clip number " + std::to_string(i) +
            ". The tide is coming in and we walk along the shore. The boats are back, the "
            "nets are drying and the gulls are loud over the harbour this evening.'";
        const std::string make =
            "ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:s=320x240:r=25:d=20 -i '" +
            speech.string() +
            "' -filter_complex "
            "'[1:a]aresample=16000,apad,atrim=0:12,adelay=4000:all=1,apad,atrim=0:20[a]' "
            "-map 0:v -map '[a]' -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le -t 20 '" +
            clip.string() + "'";
        if (!sh(say) || !sh(make)) return;
      }
      if (!fs::exists(wav) && !sh("ffmpeg -nostdin -v error -y -i '" + clip.string() +
                                  "' -vn -ac 1 -ar 16000 -c:a pcm_s16le '" + wav.string() + "'"))
        return;
      paths.push_back(clip);
      wavs.push_back(wav);
    }
  }
};
const Clips& clips() {
  static Clips made;
  return made;
}

bool install_model() {
  static const bool done = [] {
    const fs::path model = makine::speech_model_path();
    fs::create_directories(model.parent_path());
    std::error_code ec;
    fs::remove(model, ec);
    if (const char* real = std::getenv("CORVAK_WHISPER_TEST_MODEL"); real && *real) {
      fs::create_symlink(real, model, ec);
      return !ec;
    }
    return sh("/usr/bin/python3 '" CORVAK_SOURCE_DIR "/tests/support/make_whisper_model.py' '" +
              model.string() + "'");
  }();
  return done;
}

std::shared_ptr<app::App> bench_app() {
  static auto app = [] {
    auto application = std::make_shared<app::App>();
    auto [tx, rx] = app::IncomingMediaChannel::make();
    auto db = db::Connection::open_in_memory();
    (void)db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted);
    (void)db->execute("INSERT INTO settings (key, value) VALUES ('plugin.speech.enabled', '1')");
    for (int i = 0; i < kClips; ++i)
      (void)db->execute(
          "INSERT INTO files (path, file_name, size, mtime, created_at, duration_ms) "
          "VALUES (?1, ?1, 1, ?2, 0, 20000)",
          clips().paths[i].string(), i);
    application->manage(
        std::make_shared<app::AppState>(std::move(tx), bench_root() / "thumbs", std::move(*db)));
    return application;
  }();
  return app;
}

// Bare whisper-cli, niced like the cycle's, over the same WAVs: the whole-audio
// way gives each clip a run of its own, so the bare runs do too.
double bare_whisper_seconds() {
  const std::string program = real_whisper().string();
  const auto threads = transcribe::whisper_thread_count(::sysconf(_SC_NPROCESSORS_ONLN));
  const fs::path out = bench_root() / "bare";
  fs::create_directories(out);
  const auto start = Clock::now();
  for (int i = 0; i < kClips; ++i) {
    std::vector<transcribe::WhisperJob> jobs;
    jobs.push_back({clips().wavs[i], out / clips().wavs[i].stem()});
    std::string command = "nice -n 10 '" + program + "'";
    for (const auto& a :
         transcribe::whisper_arguments(makine::speech_model_path(), "auto", threads, true, jobs))
      command += " '" + a + "'";
    command += " > /dev/null 2>&1";
    benchmark::DoNotOptimize(sh(command));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

fs::path real_whisper() {
  const auto exe = executable_folder();
  return exe ? exe->parent_path() / "bin" / "whisper-cli" : fs::path("whisper-cli");
}

// The cycle finds this wrapper first; it logs each run's start and end
// (nanoseconds of the system clock).
const fs::path& run_log() {
  static const fs::path log = [] {
    const fs::path dir = bench_root() / "helpers";
    fs::create_directories(dir);
    const fs::path wrapper = dir / "whisper-cli";
    const fs::path l = bench_root() / "whisper-runs.txt";
    FILE* out = std::fopen(wrapper.c_str(), "w");
    std::fprintf(
        out,
        "#!/bin/sh\ns=$(date +%%s%%N)\n'%s' \"$@\"\nrc=$?\necho $s $(date +%%s%%N) >> '%s'\n"
        "exit $rc\n",
        real_whisper().c_str(), l.c_str());
    std::fclose(out);
    fs::permissions(wrapper, fs::perms::owner_all);
    set_test_helper_folder(dir);
    return l;
  }();
  return log;
}

struct LoggedRuns {
  int runs = 0;
  double seconds = 0;
  long long first_start_ns = 0, last_end_ns = 0;
};

LoggedRuns logged_whisper_runs() {
  LoggedRuns logged;
  FILE* in = std::fopen(run_log().c_str(), "r");
  if (!in) return logged;
  long long start = 0, end = 0;
  while (std::fscanf(in, "%lld %lld", &start, &end) == 2) {
    if (logged.runs++ == 0) logged.first_start_ns = start;
    logged.seconds += static_cast<double>(end - start) / 1e9;
    logged.last_end_ns = std::max(logged.last_end_ns, end);
  }
  std::fclose(in);
  return logged;
}

long long system_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool ready(benchmark::State& state) {
  (void)run_log();
  if (clips().paths.size() != kClips) {
    state.SkipWithError("espeak-ng or ffmpeg could not make the clips");
    return false;
  }
  if (!install_model()) {
    state.SkipWithError("the speech model could not be written");
    return false;
  }
  return true;
}

void BM_BareWhisper(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(bare_whisper_seconds());
}

void BM_SpeechRound(benchmark::State& state) {
  if (!ready(state)) return;
  auto app = bench_app();
  auto shared = app->state();
  const transcribe::SpeechLanguageChoice languages{{"en"}, true};
  // Only a real model hears the clips' language, so that the cycle runs the
  // same batches as bare whisper-cli and the two wall times compare.
  const char* real_model = std::getenv("CORVAK_WHISPER_TEST_MODEL");
  const bool compare = real_model && *real_model;
  double outside_ms = 0;
  double whisper_share = 0;
  double ratio = 0;
  double lead_in_ms = 0, tail_ms = 0;
  int runs = 0;
  std::uint64_t transcribed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (auto db = shared->catalogue.lock())
      (void)(**db).exec("DELETE FROM moments; DELETE FROM ham_desifre; DELETE FROM cozum_hatasi;");
    std::error_code ec;
    fs::remove(run_log(), ec);
    const double bare = compare ? bare_whisper_seconds() : 0;
    state.ResumeTiming();
    const long long started_ns = system_ns();
    const auto start = Clock::now();
    auto done = transcribe::speech_round(shared, languages, "", std::nullopt);
    const double round = std::chrono::duration<double>(Clock::now() - start).count();
    const long long ended_ns = system_ns();
    if (!done) {
      state.SkipWithError(done.error().c_str());
      return;
    }
    transcribe::speech_round_detail::reset_refilter_flag();
    if (auto db = shared->catalogue.lock())
      transcribed = static_cast<std::uint64_t>(
          (**db)
              .query_int64("SELECT count(DISTINCT file_id) FROM moments WHERE kind = 'transcript'")
              .value_or(0));
    const LoggedRuns logged = logged_whisper_runs();
    outside_ms = (round - logged.seconds) * 1000.0 / kClips;
    whisper_share = round > 0 ? logged.seconds / round : 0;
    ratio = bare > 0 ? round / bare : 0;
    runs = logged.runs;
    if (logged.runs > 0) {
      lead_in_ms = static_cast<double>(logged.first_start_ns - started_ns) / 1e6;
      tail_ms = static_cast<double>(ended_ns - logged.last_end_ns) / 1e6;
    }
  }
  state.counters["whisper_share"] = whisper_share;
  state.counters["outside_ms_per_clip"] = outside_ms;
  state.counters["clips_with_rows"] = static_cast<double>(transcribed);
  // Where the time outside whisper-cli goes: before its first start, after
  // its last end, and (the rest) between its runs.
  state.counters["whisper_runs"] = runs;
  state.counters["lead_in_ms"] = lead_in_ms;
  state.counters["tail_ms"] = tail_ms;
  if (compare) state.counters["wall_ratio"] = ratio;
}

}  // namespace

BENCHMARK(BM_BareWhisper)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SpeechRound)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
