// The sheet job: sheet, cover, hashes, model frames and the answer line.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "atlas.h"
#include "corvak_tool/json_lines.h"
#include "corvak_tool/picture.h"

namespace corvak::tools::atlas {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {
// A member that is absent or null is absent; one of another type makes the
// line no job at all.
bool optional_string(const json& j, const char* key, std::optional<std::string>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Walks nested arrays and objects. Only floating-point values can fail; integers, strings,
// booleans and null pass.
bool all_finite(const ordered_json& j) {
  if (j.is_number_float()) return std::isfinite(j.get<double>());
  if (j.is_structured()) {
    for (const auto& v : j) {
      if (!all_finite(v)) return false;
    }
  }
  return true;
}

ordered_json failure(long long id, long long ms, const char* hata) {
  ordered_json a;
  a["id"] = id;
  a["ok"] = false;
  a["ms"] = ms;
  a["hata"] = hata;
  return a;
}

// sn holds the time of the cover frame and means something only when written is true.
struct Kapak {
  bool written = false;
  double sn = 0;
};

// Grabs one frame at the cover's size. A negative time is treated as 0, and the first usable
// answer is kept; none within the limit gives no value, and kapak_yaz then falls back on the sheet
// frame.
std::optional<std::pair<cv::Mat, double>> kapakKaresi(const std::string& video, double an,
                                                      int kutuW, int kutuH) {
  tools::GrabOptions opt;
  opt.max_w = kutuW;
  opt.max_h = kutuH;
  opt.tolerance = tools::Tolerance::exact();
  std::mutex lock;
  std::optional<std::pair<cv::Mat, double>> kept;
  tools::grab_frames(
      video, opt, {std::max(an, 0.0) + 0.001},
      [&](tools::GrabAnswer&& a) {
        std::lock_guard g(lock);
        if (!kept && a.ok && !a.picture.empty())
          kept = std::make_pair(std::move(a.picture), a.actual);
      },
      10.0);
  std::lock_guard g(lock);
  return kept;
}

// Picks the non-blank frame nearest the middle of the video, grabs it again at cover size and
// writes it. job.kapak must be set, as it is dereferenced here.
Kapak kapak_yaz(const Is& job, const tools::VideoFacts& facts, const Kareler& k, Kutu cell) {
  std::vector<size_t> candidates;
  for (size_t i = 0; i < k.cells.size() && i < k.frames.size(); ++i) {
    if (!bosKare(k.frames[i])) candidates.push_back(i);
  }
  // If every frame is blank, all of them compete, so a blank cover is preferred to none.
  if (candidates.empty()) {
    for (size_t i = 0; i < k.cells.size() && i < k.frames.size(); ++i) candidates.push_back(i);
  }
  Kapak result;
  if (candidates.empty()) return result;
  size_t chosen = candidates[0];
  double half = facts.sure / 2;
  for (size_t i : candidates) {
    // The strict comparison keeps the earlier frame on a tie: in a 12 s video 4.5 and 7.5 are both
    // 1.5 from the middle, and 4.5 stays.
    if (std::abs(k.cells[i].gercek - half) < std::abs(k.cells[chosen].gercek - half)) chosen = i;
  }
  if (auto box = kapakKutusu(facts.w, facts.h)) {
    // Taken from src even when the sheet frames came from alt.
    if (auto frame = kapakKaresi(job.src, k.cells[chosen].gercek, box->w, box->h)) {
      if (auto picture = atlasCiz({frame->first}, box->w, box->h)) {
        result.written = goruntuYaz(*picture, *job.kapak, 0.78);
        if (result.written) result.sn = frame->second;
        return result;  // a failed write is final
      }
    }
  }
  // Reached when the cover size, the new grab or its drawing failed; the frame already in hand is
  // drawn at cell size instead.
  if (auto picture = atlasCiz({k.frames[chosen]}, cell.w, cell.h)) {
    result.written = goruntuYaz(*picture, *job.kapak, 0.78);
    if (result.written) result.sn = k.cells[chosen].gercek;
  }
  return result;
}
}  // namespace

// Turns an input line into a job, or nothing if it is not one. An integer id and the strings src
// and out are required; unknown members are ignored.
std::optional<Is> is_oku(const std::string& line) {
  json j;
  try {
    j = json::parse(line);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!j.is_object()) return std::nullopt;
  Is job;
  auto id = j.find("id");
  if (id == j.end() || !id->is_number_integer()) return std::nullopt;
  // Larger values would not survive the conversion to long long, and the answer would carry a
  // different id than the job.
  if (id->is_number_unsigned() && id->get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
  job.id = id->get<long long>();
  auto src = j.find("src");
  auto out = j.find("out");
  if (src == j.end() || !src->is_string() || out == j.end() || !out->is_string())
    return std::nullopt;
  job.src = src->get<std::string>();
  job.out = out->get<std::string>();
  if (!optional_string(j, "alt", job.alt) || !optional_string(j, "kapak", job.kapak) ||
      !optional_string(j, "model", job.model)) {
    return std::nullopt;
  }
  return job;
}

// Zero frames give one column and (0 + 0) / 1 = 0 rows, which atlasCiz refuses.
Izgara izgara(int n) {
  Izgara g;
  g.sutun = std::min(n, SUTUN);
  if (g.sutun < 2) g.sutun = 1;
  g.satir = (n + g.sutun - 1) / g.sutun;
  return g;
}

// Draws the frames into a grid, each scaled to fit its cell and centred, with the background
// showing around it. Gives nothing if there is no frame to draw, the cell size is not positive or
// a side would exceed 32768 pixels.
std::optional<cv::Mat> atlasCiz(const std::vector<cv::Mat>& frames, int kutuW, int kutuH) {
  int present = 0;
  for (const auto& f : frames) present += f.empty() ? 0 : 1;
  Izgara g = izgara(present);
  if (kutuW <= 0 || kutuH <= 0 || g.satir <= 0 || long(kutuW) * g.sutun > 32768 ||
      long(kutuH) * g.satir > 32768) {
    return std::nullopt;
  }
  cv::Mat sheet(kutuH * g.satir, kutuW * g.sutun, CV_8UC3, cv::Scalar(18, 20, 23));
  for (size_t j = 0; j < frames.size(); ++j) {
    const cv::Mat& f = frames[j];
    if (f.empty()) continue;
    int col = static_cast<int>(j) % g.sutun, row = static_cast<int>(j) / g.sutun;
    if (row >= g.satir) break;
    // The smaller factor keeps the whole frame visible. A 1080x1920 frame in a 640x360 cell is
    // scaled by 0.1875 to 203x360 and starts 218 pixels from the cell's left edge.
    double scale = std::min(double(kutuW) / f.cols, double(kutuH) / f.rows);
    // Keeps a side from rounding to 0 or past the cell, where the target rectangle could leave the
    // sheet.
    int w = std::clamp(static_cast<int>(std::lround(f.cols * scale)), 1, kutuW);
    int h = std::clamp(static_cast<int>(std::lround(f.rows * scale)), 1, kutuH);
    cv::Mat drawn = tools::scaled(f, w, h, tools::Interpolation::high);
    if (drawn.empty()) continue;
    int x = kutuW * col + (kutuW - w) / 2, y = kutuH * row + (kutuH - h) / 2;
    drawn.copyTo(sheet(cv::Rect(x, y, w, h)));
  }
  return sheet;
}

// Limits the width to KAPAK_GENISLIK without ever enlarging, keeps the aspect ratio and makes both
// sides even: 853x480 within the limit becomes 852x480.
std::optional<Kutu> kapakKutusu(int w, int h) {
  if (w <= 0 || h <= 0) return std::nullopt;
  int b = std::min(w, KAPAK_GENISLIK);
  double hh = std::round(double(h) * b / w);
  return Kutu{std::max(2, b / 2 * 2), std::max(2, static_cast<int>(hh / 2) * 2)};
}

// Runs one sheet job and builds its answer. Unreadable facts, no frames or a sheet that cannot be
// drawn or saved end it with ok false; a failed cover or missing model frames do not.
ordered_json calistir(const Is& job) {
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
  };
  auto facts = metadata(job.src);
  if (!facts) return failure(job.id, elapsed(), "okunamadi");
  // Only the sheet frames come from alt; the facts, and with them duration and cell size, are
  // always those of src.
  const std::string& grab_video = job.alt ? *job.alt : job.src;
  Kutu cell = hucreKutusu(facts->w, facts->h);
  Kareler k = kareleriCikar(grab_video, facts->sure, cell.w, cell.h);
  const size_t n = k.frames.size();
  if (n == 0) return failure(job.id, elapsed(), "kare_cikmadi");
  auto sheet = atlasCiz(k.frames, cell.w, cell.h);
  if (!sheet) return failure(job.id, elapsed(), "atlas_yazilamadi");
  // When the frames bunch up in time, neither the sheet nor the model frames are written, yet the
  // answer still goes out with ok true; the cell times in it show the bunching.
  const bool spread = yayilmis(k.cells, facts->sure);
  if (spread && !goruntuYaz(*sheet, job.out, 0.82))
    return failure(job.id, elapsed(), "atlas_yazilamadi");

  Kapak kapak;
  if (job.kapak) kapak = kapak_yaz(job, *facts, k, cell);

  std::vector<std::optional<std::string>> hashes;
  // A missing hash keeps its place, because modelKareleriYaz matches hashes to frames by index.
  for (const auto& f : k.frames) hashes.push_back(tools::dhash(f));

  std::optional<std::vector<ModelKare>> model;
  if (spread && job.model)
    model = modelKareleriYaz(k, hashes, *job.model, hucreSayisi(facts->sure));

  ordered_json a;
  a["id"] = job.id;
  a["ok"] = true;
  // Taken after the sheet, cover and model files are done, so their writing is included.
  a["ms"] = elapsed();
  a["w"] = facts->w;
  a["h"] = facts->h;
  a["sure"] = facts->sure;
  if (facts->kodek) a["kodek"] = *facts->kodek;
  a["fps"] = facts->fps;
  if (facts->cekim) a["cekim"] = *facts->cekim;
  a["hucreler"] = ordered_json::array();
  for (const auto& c : k.cells) {
    ordered_json h;
    h["istenen"] = c.istenen;
    h["gercek"] = c.gercek;
    a["hucreler"].push_back(h);
  }
  a["hucreW"] = cell.w;
  a["hucreH"] = cell.h;
  // Equals the column count atlasCiz used, and is the value yuzSay expects back.
  a["sutun"] = std::min<int>(static_cast<int>(n), SUTUN);
  a["dhash"] = ordered_json::array();
  for (const auto& h : hashes) {
    // Missing hashes are left out here, so this list can be shorter than "hucreler" and then no
    // longer lines up with it.
    if (h) a["dhash"].push_back(*h);
  }
  a["kapak"] = kapak.written;
  if (kapak.written) a["kapakSn"] = kapak.sn;
  // The member is absent, not empty, when no model frames were put in place.
  if (model) {
    a["modelKareler"] = ordered_json::array();
    for (const auto& m : *model) {
      ordered_json e;
      e["yol"] = m.yol;
      e["ms"] = m.ms;
      e["dhash"] = m.dhash;
      a["modelKareler"].push_back(e);
    }
  }
  return a;
}

// Prints an answer as a single line and flushes it, so a reader on a pipe gets it at once.
void yaz(const ordered_json& answer) {
  // JSON has no form for NaN or infinity, so an answer holding one is not printed at all.
  if (!all_finite(answer)) return;
  // By default dump throws on text that is not valid UTF-8, which a file path may be; here such
  // bytes are replaced.
  std::string line = answer.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace corvak::tools::atlas
