// Sheet cells: geometry, cell times, frame grabs and refilling of empty cells;
// and the model frames with their coverage record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "atlas.h"
#include "corvak_tool/picture.h"

namespace corvak::tools::atlas {

namespace fs = std::filesystem;

namespace {
// Halving, truncating and doubling drops to the even number at or below v, so 361.9 gives 360;
// anything under 2, such as 1.5, would give 0 and is raised to 2.
int even_at_least_2(double v) { return std::max(2, static_cast<int>(v / 2) * 2); }
}  // namespace

// Finds the box with the video's aspect ratio whose area is HUCRE_PIKSEL and whose sides stay
// within HUCRE_TAVAN. With r = w / h, the width of such a box is sqrt(r * HUCRE_PIKSEL) and its
// height that width over r.
Kutu hucreKutusu(double w, double h) {
  // Written as !(w > 0) so that NaN lands here too, along with zero and negative sizes.
  if (!(w > 0) || !(h > 0)) return {640, 360};
  double r = w / h;
  double c = std::min(std::sqrt(r * HUCRE_PIKSEL), HUCRE_TAVAN);
  double bw, bh;
  // Only the width has been capped so far. A tall video can still exceed the limit in height, so
  // the height is then fixed at the cap and the width worked back from it.
  if (c / r > HUCRE_TAVAN) {
    bw = r * HUCRE_TAVAN;
    bh = HUCRE_TAVAN;
  } else {
    bw = c;
    bh = c / r;
  }
  return {even_at_least_2(bw), even_at_least_2(bh)};
}

// One cell per 1.5 seconds, never fewer than 4: 3 s rounds to 2 and is raised to 4, 10 s gives
// round(6.67) = 7 before the HUCRE cap. The clamp runs on the double, so a huge duration cannot
// overflow the int.
int hucreSayisi(double sure) {
  if (!(sure > 0)) return 4;
  double n = std::round(sure / 1.5);
  return static_cast<int>(std::clamp(n, 4.0, double(HUCRE)));
}

// Gives the grab limits for a box: at least the box itself, and large enough that a frame of the
// same shape has a short side of MODEL_KARE. One grab thus serves both the sheet cell and
// modelKareCiz.
Kutu ureticiBoyutu(int kutuW, int kutuH) {
  double r = double(kutuW) / std::max(kutuH, 1);
  double mw = r >= 1 ? MODEL_KARE * r : MODEL_KARE;
  // The 1e-9 taken off below absorbs floating-point noise; a product meant to be a whole number
  // would otherwise be pushed one pixel up by ceil.
  double mh = r >= 1 ? MODEL_KARE : MODEL_KARE / r;
  // Rounded up so the short side of the grabbed frame reaches the model square.
  return {std::max(kutuW, static_cast<int>(std::ceil(mw - 1e-9))),
          std::max(kutuH, static_cast<int>(std::ceil(mh - 1e-9)))};
}

// One grabbing pass over adet equal slices of the video. Frames and cells come back index-aligned
// and in time order, but slices without a usable answer are left out, so the result can be shorter
// than adet.
Kareler kareleriCikarTek(const std::string& video, double sure, int kutuW, int kutuH, int adet,
                         bool kesinAn) {
  Kareler out;
  if (adet < 1 || !(sure > 0)) return out;
  Kutu size = ureticiBoyutu(kutuW, kutuH);
  tools::GrabOptions opt;
  opt.max_w = size.w;
  opt.max_h = size.h;
  opt.tolerance = kesinAn ? tools::Tolerance::exact() : tools::Tolerance{};
  std::vector<double> times;
  // Each request sits in the middle of its slice: 12 s in 4 slices asks for 1.5, 4.5, 7.5 and
  // 10.5.
  for (int k = 0; k < adet; ++k) times.push_back(sure * (k + 0.5) / adet);

  std::mutex lock;
  std::vector<std::optional<std::pair<cv::Mat, Hucre>>> slots(adet);
  bool finished = tools::grab_frames(
      video, opt, times,
      [&](tools::GrabAnswer&& a) {
        if (!a.ok || a.picture.empty() || !std::isfinite(a.actual)) return;
        // The slot is recovered from the requested time, so the order in which answers arrive does
        // not matter: 4.5 / 12 * 4 = 1.5 truncates to slot 1. Asking at mid-slice keeps the
        // quotient half a unit from either neighbour, out of reach of rounding.
        int slot = std::clamp(static_cast<int>(a.requested / sure * adet), 0, adet - 1);
        std::lock_guard g(lock);
        slots[slot] = std::make_pair(std::move(a.picture), Hucre{a.requested, a.actual});
      },
      30.0);
  // Running out of time is reported but is no failure: the frames collected so far are still
  // returned.
  if (!finished) {
    std::fprintf(stderr, "zaman asimi (30sn): %s\n", fs::path(video).filename().c_str());
    std::fflush(stderr);
  }
  std::lock_guard g(lock);
  for (auto& s : slots) {
    if (!s) continue;
    out.frames.push_back(std::move(s->first));
    out.cells.push_back(s->second);
  }
  return out;
}

// Tells whether the grabbed frames really cover the video, judged by the actual times and not the
// requested ones. For 10 s the earliest must lie at 2.5 or before and the latest at 6 or after;
// fewer than two cells never qualify.
bool yayilmis(const std::vector<Hucre>& cells, double sure) {
  if (cells.size() < 2 || !(sure > 0)) return false;
  auto [lo, hi] =
      std::minmax_element(cells.begin(), cells.end(),
                          [](const Hucre& a, const Hucre& b) { return a.gercek < b.gercek; });
  return lo->gercek <= 0.25 * sure && hi->gercek >= 0.6 * sure;
}

Kareler kareleriCikar(const std::string& video, double sure, int kutuW, int kutuH) {
  int adet = hucreSayisi(sure);
  Kareler pass = kareleriCikarTek(video, sure, kutuW, kutuH, adet, false);
  // The first pass uses the default tolerance, which may let several requests land on nearby
  // frames. Only then is the exact pass run, and it replaces the first only if it is spread
  // itself; otherwise the first result stands and calistir tests the spread again.
  if (!yayilmis(pass.cells, sure)) {
    Kareler exact = kareleriCikarTek(video, sure, kutuW, kutuH, adet, true);
    if (yayilmis(exact.cells, sure)) pass = std::move(exact);
  }
  return bosHucreleriDoldur(video, std::move(pass), sure, adet, kutuW, kutuH);
}

// Tries to replace each blank frame with one from a little earlier or later in the same slice.
// Cells for which nothing better turns up keep their blank frame, so the number and order of cells
// never change.
Kareler bosHucreleriDoldur(const std::string& video, Kareler kareler, double sure, int dilimSayisi,
                           int kutuW, int kutuH) {
  size_t n = std::min(kareler.frames.size(), kareler.cells.size());
  std::vector<size_t> empty;
  for (size_t k = 0; k < n; ++k) {
    if (bosKare(kareler.frames[k])) empty.push_back(k);
  }
  if (empty.empty() || dilimSayisi < 1 || !(sure > 0)) return kareler;

  const double upper = std::max(sure - 0.05, 0.05);
  // Shift and tolerance together make 0.45 of a slice, less than half, so a replacement within
  // tolerance stays in its own slice. For 12 s in 4 slices the shift is 0.9 and the tolerance
  // 0.45: a blank cell asked for at 4.5 is retried at 3.6 and 5.4.
  const double shift = sure / dilimSayisi * 0.3;
  // Keeps requests 0.05 s away from both ends of the video. The upper bound is itself at least
  // 0.05, so a very short video gets 0.05 for both candidates.
  auto clampT = [&](double t) { return std::min(t <= 0.05 ? 0.05 : t, upper); };
  struct Aday {
    size_t k;
    double t;
  };
  std::vector<Aday> candidates;
  for (size_t k : empty) {
    double c = kareler.cells[k].istenen;
    candidates.push_back({k, clampT(c - shift)});
    candidates.push_back({k, clampT(c + shift)});
  }
  Kutu size = ureticiBoyutu(kutuW, kutuH);
  tools::GrabOptions opt;
  opt.max_w = size.w;
  opt.max_h = size.h;
  opt.tolerance = tools::Tolerance::both(sure / dilimSayisi * 0.15);
  std::vector<double> times;
  for (const auto& c : candidates) times.push_back(c.t);

  std::mutex lock;
  std::vector<std::optional<std::pair<cv::Mat, Hucre>>> replacement(n);
  tools::grab_frames(
      video, opt, times,
      [&](tools::GrabAnswer&& a) {
        // A replacement that is blank as well is refused here, leaving the cell open for its other
        // candidate.
        if (!a.ok || a.picture.empty() || !std::isfinite(a.actual) || bosKare(a.picture)) return;
        std::lock_guard g(lock);
        for (const auto& c : candidates) {
          if (std::abs(c.t - a.requested) <= 0.01) {
            // The first accepted answer wins. The cell records the shifted time as istenen, not
            // the original mid-slice time.
            if (!replacement[c.k])
              replacement[c.k] = std::make_pair(a.picture, Hucre{c.t, a.actual});
            break;
          }
        }
      },
      10.0);
  std::lock_guard g(lock);
  for (size_t k = 0; k < n; ++k) {
    if (!replacement[k]) continue;
    kareler.frames[k] = std::move(replacement[k]->first);
    kareler.cells[k] = replacement[k]->second;
  }
  return kareler;
}

// ---- model frames ----

std::string model_kare_adi(int position, double gercek) {
  // Position 3 at 4.5 s becomes 03-0000004500.jpg. The zero padding makes names sort by position
  // and then by time, and a negative time is written as 0.
  long long ms = std::llround(gercek * 1000);
  if (ms < 0) ms = 0;
  char name[64];
  std::snprintf(name, sizeof name, "%02d-%010lld.jpg", position, ms);
  return name;
}

namespace {
// Supplies the suffix of the temporary folder, so that two runs aimed at the same folder do not
// write into one another's files.
std::string uuid_text() {
  std::random_device rd;
  std::mt19937_64 gen((uint64_t(rd()) << 32) ^ rd());
  uint64_t a = gen(), b = gen();
  unsigned char bytes[16];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<unsigned char>(a >> (8 * i));
    bytes[8 + i] = static_cast<unsigned char>(b >> (8 * i));
  }
  bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3F) | 0x80;  // variant
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    out += hex;
  }
  return out;
}
}  // namespace

// Writes the model squares and their coverage record into a temporary folder and then puts that in
// place of folder. Each of the n frames ends as written, benzer or hatali. Returns nothing if no
// frame was written or the swap failed.
std::optional<std::vector<ModelKare>> modelKareleriYaz(
    const Kareler& kareler, const std::vector<std::optional<std::string>>& hashes,
    const std::string& folder, int istenen) {
  std::error_code ec;
  // The temporary folder is a sibling of the target, so the final rename stays within one
  // directory. That needs folder to come without a trailing slash.
  const std::string temp = folder + ".yarim-" + uuid_text();
  fs::create_directories(temp, ec);
  if (ec || !fs::is_directory(temp)) return std::nullopt;

  const size_t n = std::min(kareler.frames.size(), kareler.cells.size());
  // Cells that were wanted but never grabbed count as failed from the start: 8 wanted and 6
  // delivered begin with hatali at 2.
  long long hatali = istenen > static_cast<int>(n) ? istenen - static_cast<long long>(n) : 0;
  long long benzer = 0;
  std::optional<std::string> last;
  std::vector<ModelKare> written;
  for (size_t k = 0; k < n; ++k) {
    if (kareler.frames[k].empty() || hashes.size() < k + 1 || !hashes[k]) {
      ++hatali;
      continue;
    }
    const std::string& hash = *hashes[k];
    if (last) {
      // The comparison is with the last frame written, not the last one seen, so a slow drift is
      // still caught once it adds up to 7 bits. If the distance cannot be computed the frame is
      // kept.
      auto d = dhashUzakligi(*last, hash);
      if (d && *d < 7) {
        ++benzer;
        continue;
      }
    }
    auto square = modelKareCiz(kareler.frames[k]);
    if (!square) {
      ++hatali;
      continue;
    }
    // k counts all cells, so skipped frames leave gaps in the numbering.
    std::string name = model_kare_adi(static_cast<int>(k), kareler.cells[k].gercek);
    if (!goruntuYaz(*square, (fs::path(temp) / name).string(), 0.88)) {
      ++hatali;
      continue;
    }
    long long ms = std::max(0LL, std::llround(kareler.cells[k].gercek * 1000));
    // The path already names the final folder although the file still lies in temp; it becomes
    // valid with the rename below.
    written.push_back({(fs::path(folder) / name).string(), ms, hash});
    // Set only after a successful write, so a frame that could not be drawn or saved does not
    // suppress a similar one after it.
    last = hash;
  }
  // With nothing to show, only temp is removed and an existing folder keeps its earlier contents.
  if (written.empty()) {
    fs::remove_all(temp, ec);
    return std::nullopt;
  }
  nlohmann::ordered_json kapsam;
  // The four numbers add up: istenen = yazilan + benzer + hatali. With 8 wanted, 6 grabbed, 4
  // written, 1 similar and 1 failed, hatali is 2 + 1 = 3 and 4 + 1 + 3 = 8.
  kapsam["istenen"] = std::max<long long>(istenen, static_cast<long long>(n));
  kapsam["yazilan"] = written.size();
  kapsam["benzer"] = benzer;
  kapsam["hatali"] = hatali;
  {
    std::ofstream f(fs::path(temp) / "kapsam.json", std::ios::binary);
    f << kapsam.dump();  // best effort: the folder goes in place without it too
  }
  // The old folder has to go first because a rename cannot replace a directory that has contents.
  // An error here is not examined on its own; the rename resets ec and decides the outcome.
  fs::remove_all(folder, ec);
  fs::rename(temp, folder, ec);
  if (ec) {
    fs::remove_all(temp, ec);
    return std::nullopt;
  }
  return written;
}

}  // namespace corvak::tools::atlas
