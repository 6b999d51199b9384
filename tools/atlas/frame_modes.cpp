// Frames at given times (--kareler) and the dense scan (--yogun).
#include <cmath>
#include <cstdio>
#include <mutex>

#include "atlas.h"
#include "corvak_tool/conventions.h"
#include "corvak_tool/picture.h"

namespace corvak::tools::atlas {

// Reads a comma-separated list and drops empty or unreadable pieces without a word, so "1.5,,3"
// gives 1.5 and 3. Later file numbers follow the kept times. An empty result is left for run to
// refuse.
std::vector<double> zaman_listesi(const std::string& arg) {
  std::vector<double> times;
  size_t start = 0;
  while (start <= arg.size()) {
    size_t comma = arg.find(',', start);
    // The last piece has no comma after it, so the end of the text takes its place; start then
    // moves past the end and the loop stops.
    if (comma == std::string::npos) comma = arg.size();
    std::string piece = arg.substr(start, comma - start);
    if (!piece.empty()) {
      if (auto v = tools::parse_number(piece)) times.push_back(*v);
    }
    start = comma + 1;
  }
  return times;
}

// Picks the width limit for the dense scan. Model squares need frames whose short side reaches
// MODEL_KARE: a landscape frame therefore needs MODEL_KARE times its aspect ratio in width, while
// for a portrait one, whose ratio is raised to 1, MODEL_KARE itself is enough.
int yogunBoyutu(int w, int h, bool model) {
  if (!model || w <= 0 || h <= 0) return YOGUN_GENISLIK;
  double r = std::max(double(w) / h, 1.0);
  return std::max(YOGUN_GENISLIK, static_cast<int>(std::ceil(r * MODEL_KARE)));
}

namespace {
// Matches an answer to its place in the list by time, with a millisecond of slack. When two listed
// times are that close, the earlier entry gets the answer.
std::optional<size_t> position_of(const std::vector<double>& times, double requested) {
  for (size_t i = 0; i < times.size(); ++i) {
    if (std::abs(times[i] - requested) <= 0.001) return i;
  }
  return std::nullopt;
}

// The number is the index in the time list, so entry 7 is 007.jpg even if earlier grabs failed.
std::string numbered(const std::string& folder, size_t i) {
  return folder + "/" + tools::format("%03zu.jpg", i);
}
}  // namespace

// Saves a frame for each listed time and prints one line per saved file: path, tab, time in
// seconds. Lines follow the order of the list, whatever order the answers came in. Returns 1 if
// nothing was saved.
int kareler_modu(const std::string& video, const std::string& folder, int width,
                 const std::vector<double>& times, std::optional<double> tolerance) {
  tools::GrabOptions opt;
  opt.max_w = width;
  // Without a tolerance the frames shown at the times are wanted, not the
  // nearest key frames: callers analyse what the viewer saw then.
  opt.tolerance = tolerance ? tools::Tolerance::both(*tolerance) : tools::Tolerance::exact();
  std::mutex lock;
  std::vector<std::string> paths(times.size());
  // -1 stands for not delivered. Entries without a path are skipped when printing, so the fallback
  // to the listed time there serves a frame that reports a negative time.
  std::vector<double> delivered(times.size(), -1);
  // The time limit grows with the list: up to 80 times get 30 seconds, 100 get 35.
  tools::grab_frames(
      video, opt, times,
      [&](tools::GrabAnswer&& a) {
        std::lock_guard g(lock);
        auto i = position_of(times, a.requested);
        if (!a.ok || a.picture.empty() || !i) return;
        std::string path = numbered(folder, *i);
        if (goruntuYaz(a.picture, path, 0.8)) {
          paths[*i] = path;
          delivered[*i] = std::isfinite(a.actual) ? a.actual : times[*i];
        }
      },
      std::max(times.size() * 0.25 + 10, 30.0));
  std::string out;
  {
    std::lock_guard g(lock);
    for (size_t i = 0; i < times.size(); ++i) {
      if (paths[i].empty()) continue;
      double t = delivered[i] < 0 ? times[i] : delivered[i];
      out += paths[i] + "\t" + tools::format("%.3f", t) + "\n";
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return out.empty() ? 1 : 0;
}

// Prints one JSON record per delivered time, with hash, netlik and, on request, text boxes and a
// model square. Returns 1 if the video's facts cannot be read or no frame arrived.
int yogun_modu(const std::string& video, const std::string& folder,
               const std::vector<double>& times, double tolerance, bool model, bool yazi) {
  // Needed before grabbing, as the width limit depends on the video's shape.
  auto facts = metadata(video);
  if (!facts) return 1;
  tools::GrabOptions opt;
  opt.max_w = yogunBoyutu(facts->w, facts->h, model);
  opt.tolerance = tools::Tolerance::both(tolerance);
  std::mutex lock;
  std::vector<std::optional<nlohmann::ordered_json>> records(times.size());
  tools::grab_frames(
      video, opt, times,
      [&](tools::GrabAnswer&& a) {
        // The analysis runs without the lock, which is taken only to store the finished record;
        // kareler_modu holds it for the whole callback.
        auto i = position_of(times, a.requested);
        if (!a.ok || a.picture.empty() || !i) return;
        nlohmann::ordered_json r;
        // Ties the record to the time list, since times that gave no frame have no record.
        r["i"] = *i;
        r["t"] = std::isfinite(a.actual) ? a.actual : times[*i];
        std::optional<std::string> hata;
        // Hash, netlik and text boxes come from the reduced picture. A failure here is noted in
        // "hata" and does not drop the record.
        if (auto small = kucukKare(a.picture)) {
          if (auto h = tools::dhash(*small)) r["dhash"] = *h;
          r["netlik"] = std::round(tools::netlik(*small) * 100) / 100;
          if (yazi) {
            if (auto boxes = yaziKutulari(*small)) {
              r["kutular"] = nlohmann::ordered_json::array();
              for (const auto& b : *boxes) r["kutular"].push_back({b[0], b[1], b[2], b[3]});
            } else {
              hata = "tespit";
            }
          }
        } else {
          hata = "kucultme";
        }
        if (model) {
          // The square is cut from the full grabbed picture, not the reduced one. If drawing or
          // saving fails, "model" is simply absent and "hata" is not set.
          if (auto square = modelKareCiz(a.picture)) {
            std::string path = numbered(folder, *i);
            if (goruntuYaz(*square, path, 0.88)) r["model"] = path;
          }
        }
        if (hata) r["hata"] = *hata;
        std::lock_guard g(lock);
        records[*i] = std::move(r);
      },
      std::max(times.size() * 0.4 + 10, 30.0));
  std::vector<nlohmann::ordered_json> taken;
  {
    std::lock_guard g(lock);
    for (auto& r : records) {
      if (r) taken.push_back(std::move(*r));
    }
  }
  // Printed only after grabbing has ended, so the records appear in list order.
  for (const auto& r : taken) yaz(r);
  return taken.empty() ? 1 : 0;
}

}  // namespace corvak::tools::atlas
