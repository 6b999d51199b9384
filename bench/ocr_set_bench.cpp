// On-screen text over the benchmark set of bench/ocr_set/make_set.sh: each
// clip read by the text pass as the worker reads it (read_clip_text, then
// store_ocr_text into a catalogue), then searched for every word it shows.
// Against it, bare Tesseract (the engine's own defaults, as `tesseract IMG
// stdout -l tur+eng` reads) over every frame the pass looks at: one a second,
// extracted with corvak-atlas --kareler at the clip's size.
//
// Prints per clip the words found by search, the words stored, and both
// times; then recall (words whose search finds their clip / words shown),
// recall of words at least 40 px high shown at least 1 s, precision (stored
// words that were shown / stored words) and the time ratio.
// Aims: recall >= 0.97 for the large words, >= 0.9 overall, precision >= 0.95,
// time per clip <= 1.3x bare Tesseract.
//
// What the children and the engine write to standard error goes to
// corvak-ocr-set-bench.log in the temporary folder, so every row of the table
// stands on a line of its own.
//
// CORVAK_OCR_SET names a folder holding the set (made there when missing);
// CORVAK_OCR_SET_ONLY=a,b limits the run to those clips (by file name).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <tesseract/baseapi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "app/app.h"
#include "app/app_state.h"
#include "built_helpers.h"
#include "corvak_tool/picture.h"
#include "db/catalogue_open.h"
#include "db/settings.h"
#include "db/sqlite.h"
#include "kare/frames.h"
#include "makine/engines.h"
#include "ocr/clip_text.h"
#include "ocr/store.h"
#include "ocr/text_reader.h"
#include "plugin/capability_switch.h"
#include "runtime/unicode_case.h"
#include "search/aktif_arama.h"
#include "search/run_search.h"
#include "surec/programs.h"
#include "yogun/dense_scan.h"

namespace {

namespace fs = std::filesystem;
using namespace corvak;
using Clock = std::chrono::steady_clock;

struct Clip {
  std::string file;
  std::vector<std::string> words;
  int px = 0;
  double shown = 0;
  std::string kind;
  double seconds = 5;  // the clip's length
};

std::int64_t duration_ms(const Clip& clip) { return std::llround(clip.seconds * 1000.0); }

// Standard error sent to a file while it lives, children's included.
class StderrAside {
 public:
  explicit StderrAside(const fs::path& file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 2);
      ::close(fd);
    }
  }
  ~StderrAside() {
    std::fflush(stderr);
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  StderrAside(const StderrAside&) = delete;
  StderrAside& operator=(const StderrAside&) = delete;

 private:
  int saved_ = -1;
};

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string piece;
  std::istringstream in(s);
  while (std::getline(in, piece, sep))
    if (!piece.empty() || sep == '\t') out.push_back(piece);
  return out;
}

fs::path set_folder() {
  if (const char* dir = std::getenv("CORVAK_OCR_SET"); dir && *dir) return dir;
  return fs::path(CORVAK_BENCH_BINARY_DIR) / "ocr_set";
}

std::vector<Clip> load_set() {
  const fs::path folder = set_folder();
  if (!fs::exists(folder / "manifest.tsv")) {
    const std::string command = "'" + std::string(CORVAK_BENCH_SOURCE_DIR) +
                                "/bench/ocr_set/make_set.sh' '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
  }
  std::set<std::string> only;
  if (const char* o = std::getenv("CORVAK_OCR_SET_ONLY"); o && *o)
    for (const auto& name : split(o, ',')) only.insert(name);
  std::vector<Clip> clips;
  std::ifstream in(folder / "manifest.tsv");
  std::string line;
  while (std::getline(in, line)) {
    auto cols = split(line, '\t');
    if (cols.size() < 5) continue;
    if (!only.empty() && !only.contains(cols[0])) continue;
    clips.push_back({(folder / cols[0]).string(), split(cols[1], ' '), std::stoi(cols[2]),
                     std::stod(cols[3]), cols[4], cols.size() > 5 ? std::stod(cols[5]) : 5.0});
  }
  return clips;
}

// A word as compared: lower case, without the punctuation a reader puts around it.
std::string word_key(const std::string& w) {
  std::string s = lowercase_unicode(w);
  auto edge = [](unsigned char c) { return c < 0x80 && !std::isalnum(c); };
  while (!s.empty() && edge(s.front())) s.erase(s.begin());
  while (!s.empty() && edge(s.back())) s.pop_back();
  std::string key;
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (s[k] == '\xCC' && k + 1 < s.size() && s[k + 1] == '\x87') {
      ++k;
      continue;
    }
    key.push_back(s[k]);
  }
  return key;
}

// The pattern's own running clock (testsrc2 draws one): shown, but no word.
bool clock_text(const std::string& key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
  });
}

struct Tally {
  std::size_t shown = 0, found = 0, big_shown = 0, big_found = 0, stored = 0, stored_right = 0;
  double pass_s = 0, bare_s = 0;
  std::size_t bare_found = 0;
};

std::shared_ptr<app::App> make_app(const std::vector<Clip>& clips, const fs::path& home) {
  auto application = std::make_shared<app::App>();
  auto [tx, rx] = app::IncomingMediaChannel::make();
  // A catalogue file, as the search opens its readers beside the live connection.
  auto db = db::open_catalogue(home / "corvak.db");
  if (!db) return nullptr;
  for (std::size_t i = 0; i < clips.size(); ++i)
    (void)db->execute(
        "INSERT INTO files (path, file_name, size, mtime, created_at, duration_ms) "
        "VALUES (?1, ?2, 1, ?3, 0, ?4)",
        clips[i].file, fs::path(clips[i].file).filename().string(), static_cast<std::int64_t>(i),
        duration_ms(clips[i]));
  // Text recognition switched on, as set_plugin_enabled does: a home without
  // models leaves it off, and search then skips the screen text.
  (void)db::write_setting(*db, "plugin.text.enabled", "1");
  plugin::apply_capability_switch("text", true);
  application->manage(
      std::make_shared<app::AppState>(std::move(tx), home / "thumbs", std::move(*db)));
  return application;
}

// Bare Tesseract over the frames at the pass's times; answers the words read.
std::set<std::string> bare_tesseract(tesseract::TessBaseAPI& api, const Clip& clip,
                                     const fs::path& work) {
  kare::FrameRequest request;
  request.clip = clip.file;
  request.base = work;
  request.times = yogun::dense_frame_times(clip.seconds, std::nullopt);
  request.longest_side = 1600;
  request.tolerance = 0.25;
  request.label = "bare";
  kare::FrameSet set = kare::extract_frames_atlas(request);
  std::set<std::string> words;
  for (const auto& f : set.frames) {
    auto bytes = tools::read_file(f.path.string(), size_t(64) << 20);
    if (!bytes) continue;
    auto picture = tools::decode_picture(*bytes);
    if (!picture) continue;
    cv::Mat gray;
    cv::cvtColor(*picture, gray, cv::COLOR_RGB2GRAY);
    api.SetImage(gray.data, gray.cols, gray.rows, 1, static_cast<int>(gray.step[0]));
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    if (text) {
      std::istringstream in(text.get());
      std::string w;
      while (in >> w) words.insert(word_key(w));
    }
    api.Clear();
  }
  kare::discard_frame_files(set);
  return words;
}

void BM_OcrSet(benchmark::State& state) {
  bench::use_built_helpers();
  const fs::path log = fs::temp_directory_path() / "corvak-ocr-set-bench.log";
  StderrAside aside(log);
  const auto clips = load_set();
  if (clips.empty()) {
    const std::string why = "no benchmark set (see " + log.string() + ")";
    state.SkipWithError(why.c_str());
    return;
  }
  const fs::path home = fs::temp_directory_path() / "corvak-ocr-set-bench";
  fs::remove_all(home);
  fs::create_directories(home / "work");
  Tally tally;
  tesseract::TessBaseAPI bare;
  bare.Init(nullptr, "tur+eng", tesseract::OEM_LSTM_ONLY);
  for (auto _ : state) {
    auto app = make_app(clips, home);
    if (!app) {
      state.SkipWithError("no catalogue");
      return;
    }
    auto st = app->state();
    ocr::set_ocr_languages({"tr", "en"});
    std::printf("%-12s %-14s %5s %5s  %-28s %-40s %7s %7s\n", "clip", "case", "px", "shown",
                "found/shown", "stored", "pass s", "bare s");
    for (std::size_t i = 0; i < clips.size(); ++i) {
      const Clip& clip = clips[i];
      const auto id = static_cast<std::int64_t>(i + 1);
      const auto t0 = Clock::now();
      auto result = ocr::read_clip_text(
          clip.file, home / "work", duration_ms(clip), std::nullopt, [] { return false; },
          std::nullopt);
      const double pass_s = std::chrono::duration<double>(Clock::now() - t0).count();
      std::vector<std::string> stored;
      if (result) {
        std::vector<ocr::OcrMoment> moments;
        for (const auto& m : result->moments) {
          moments.push_back({m.start_ms, m.end_ms, m.text});
          std::istringstream in(m.text);
          std::string w;
          while (in >> w)
            if (!word_key(w).empty()) stored.push_back(w);
        }
        auto db = st->catalogue.lock();
        auto stored_ok =
            ocr::store_ocr_text(**db, id, "vision-tr,en", moments,
                                ocr::ocr_request_options(*result, {"tr", "en"}), false);
        if (!stored_ok)
          std::printf("%s: not stored: %s\n", clip.file.c_str(), stored_ok.error().message.c_str());
      }
      const auto t1 = Clock::now();
      const auto bare_words = bare_tesseract(bare, clip, home / "work");
      const double bare_s = std::chrono::duration<double>(Clock::now() - t1).count();

      std::size_t found = 0;
      std::string found_list;
      for (const auto& w : clip.words) {
        if (w.empty()) continue;
        auto answer = search::run_search(*st, search::begin_active_search(std::nullopt), {w}, {},
                                         std::nullopt, "tr");
        const bool hit =
            answer && std::find(answer->ids.begin(), answer->ids.end(), id) != answer->ids.end();
        found += hit;
        found_list += (found_list.empty() ? "" : ",") + std::string(hit ? "" : "!") + w;
        ++tally.shown;
        tally.found += hit;
        if (clip.px >= 40 && clip.shown >= 1.0) {
          ++tally.big_shown;
          tally.big_found += hit;
        }
        tally.bare_found += bare_words.contains(word_key(w));
      }
      std::set<std::string> shown_keys;
      for (const auto& w : clip.words) shown_keys.insert(word_key(w));
      std::string stored_list;
      for (const auto& w : stored) {
        const auto key = word_key(w);
        if (!shown_keys.contains(key) && clock_text(key)) continue;
        const bool right = shown_keys.contains(key);
        ++tally.stored;
        tally.stored_right += right;
        stored_list += (stored_list.empty() ? "" : " ") + w;
      }
      tally.pass_s += pass_s;
      tally.bare_s += bare_s;
      std::printf("%-12s %-14s %5d %5.1f  %-28s %-40.40s %7.2f %7.2f\n",
                  fs::path(clip.file).filename().c_str(), clip.kind.c_str(), clip.px, clip.shown,
                  found_list.c_str(), stored_list.c_str(), pass_s, bare_s);
      std::fflush(stdout);
    }
    makine::shut_text_reader(false);
  }
  auto ratio = [](std::size_t a, std::size_t b) { return b ? double(a) / double(b) : 0.0; };
  std::printf(
      "recall (>=40 px, >=1 s) %.3f (%zu/%zu)  recall %.3f (%zu/%zu)  precision %.3f (%zu/%zu)\n",
      ratio(tally.big_found, tally.big_shown), tally.big_found, tally.big_shown,
      ratio(tally.found, tally.shown), tally.found, tally.shown,
      ratio(tally.stored_right, tally.stored), tally.stored_right, tally.stored);
  std::printf(
      "time per clip: pass %.3f s, bare tesseract %.3f s, ratio %.2f; bare tesseract recall %.3f\n",
      tally.pass_s / clips.size(), tally.bare_s / clips.size(),
      tally.bare_s > 0 ? tally.pass_s / tally.bare_s : 0, ratio(tally.bare_found, tally.shown));
  state.counters["recall_big"] = ratio(tally.big_found, tally.big_shown);
  state.counters["recall"] = ratio(tally.found, tally.shown);
  state.counters["precision"] = ratio(tally.stored_right, tally.stored);
  state.counters["time_ratio"] = tally.bare_s > 0 ? tally.pass_s / tally.bare_s : 0;
  bare.End();
  fs::remove_all(home);
  std::printf("messages of the children and the engine: %s\n", log.c_str());
}

}  // namespace

BENCHMARK(BM_OcrSet)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
