// Face counts over a frame sheet (--yuz), with OpenCV's frontal-face
// cascade standing in for the platform's face detector.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "atlas.h"
#include "corvak_tool/conventions.h"
#include "corvak_tool/picture.h"

namespace corvak::tools::atlas {

// These words are what yuzSay returns as its error text. The return after the switch covers a
// value outside the enumeration.
const char* yuz_hatasi_adi(YuzHatasi h) {
  switch (h) {
    case YuzHatasi::geometri:
      return "geometri";
    case YuzHatasi::okunamadi:
      return "okunamadi";
    case YuzHatasi::kirpilamadi:
      return "kirpilamadi";
    case YuzHatasi::analiz:
      return "analiz";
  }
  return "analiz";
}

// Picks at most five cells, evenly spaced, with the first and last included. For 7 cells, if HUCRE
// allows them, j * 6 / 4 gives 0, 1, 3, 4, 6. Since k never exceeds adet, no index occurs twice.
std::expected<std::vector<int>, YuzHatasi> yuzOrnekIndisleri(long long adet) {
  if (adet < 1 || adet > HUCRE) return std::unexpected(YuzHatasi::geometri);
  long long k = std::min<long long>(adet, 5);
  // A single cell is handled apart because the formula below would divide by k - 1 = 0.
  if (k == 1) return std::vector<int>{0};
  std::vector<int> out;
  for (long long j = 0; j < k; ++j) out.push_back(static_cast<int>(j * (adet - 1) / (k - 1)));
  return out;
}

// Turns the sampled cell numbers into pixel rectangles on the sheet. The sheet must match the grid
// exactly, as atlasCiz builds it; a sheet of another size is refused, not cut at guessed places.
std::expected<std::vector<Dikdortgen>, YuzHatasi> yuzHucreKutulari(long long hucreW,
                                                                   long long hucreH,
                                                                   long long sutun, long long adet,
                                                                   int sheetW, int sheetH) {
  auto positions = yuzOrnekIndisleri(adet);
  if (!positions) return std::unexpected(positions.error());
  // The column count must be the one calistir reports as "sutun". adet has already been checked to
  // be at least 1, so sutun is not zero when it is used as a divisor below.
  if (hucreW <= 0 || hucreH <= 0 || sutun != std::min<long long>(adet, SUTUN) || sheetW <= 0 ||
      sheetH <= 0) {
    return std::unexpected(YuzHatasi::geometri);
  }
  // Rounds up to whole rows: 7 cells in 4 columns make (7 + 3) / 4 = 2 rows, and cell 6 then sits
  // in column 2 of row 1.
  long long rows = (adet + sutun - 1) / sutun;
  if (sheetW != sutun * hucreW || sheetH != rows * hucreH)
    return std::unexpected(YuzHatasi::geometri);
  std::vector<Dikdortgen> out;
  for (int p : *positions) {
    out.push_back({static_cast<int>(hucreW * (p % sutun)), static_cast<int>(hucreH * (p / sutun)),
                   static_cast<int>(hucreW), static_cast<int>(hucreH)});
  }
  return out;
}

// Merges the boxes of one cell into the running result; box values are fractions of the cell. The
// result is touched only after the loop, so a bad box returns an error and leaves sonuc as it was.
std::expected<void, YuzHatasi> ekle(YuzSonucu& sonuc, const std::vector<YuzKutusu>& boxes) {
  long long faces = 0;
  double largest = 0;
  for (const auto& b : boxes) {
    if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.w) || !std::isfinite(b.h) ||
        b.w <= 0 || b.h <= 0) {
      return std::unexpected(YuzHatasi::analiz);
    }
    // A face cut by the cell edge is still a face: keep the part inside.
    double x0 = std::max(b.x, 0.0), y0 = std::max(b.y, 0.0);
    // A box at x -0.1, y 0.2 with w 0.4 and h 0.5 is cut to 0 to 0.3 by 0.2 to 0.7 and counts with
    // an area of 0.15.
    double x1 = std::min(b.x + b.w, 1.0), y1 = std::min(b.y + b.h, 1.0);
    if (x1 <= x0 || y1 <= y0) continue;  // wholly outside the cell
    ++faces;
    largest = std::max(largest, (x1 - x0) * (y1 - y0));
  }
  // Maxima over the cells, not sums: one face present in each of five cells gives 1, not 5. A cell
  // without faces still raises frames.
  sonuc.max_faces = std::max(sonuc.max_faces, faces);
  sonuc.max_face_ratio = std::max(sonuc.max_face_ratio, largest);
  sonuc.frames += 1;
  return {};
}

namespace {
constexpr const char* kCascade =
    "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

// Finds faces in one RGB cell and gives them as fractions of its size. An OpenCV exception from
// the detector becomes an error text instead of ending the program.
std::expected<std::vector<YuzKutusu>, std::string> detect_faces(cv::CascadeClassifier& cascade,
                                                                const cv::Mat& rgb) {
  cv::Mat gray;
  cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
  cv::equalizeHist(gray, gray);
  std::vector<cv::Rect> found;
  try {
    // The smallest face looked for is a twelfth of the short side: 30 pixels in a 640x360 cell.
    // Below a short side of 300 the floor of 24 applies.
    int min_side = std::max(24, std::min(gray.cols, gray.rows) / 12);
    cascade.detectMultiScale(gray, found, 1.1, 5, 0, cv::Size(min_side, min_side));
  } catch (const cv::Exception& e) {
    return std::unexpected(std::string("yuz algilama: ") + e.what());
  }
  std::vector<YuzKutusu> boxes;
  double W = gray.cols, H = gray.rows;
  for (const auto& r : found) {
    // y is measured from the bottom edge, while OpenCV counts from the top. In a cell 360 high, a
    // face at y 60 with height 90 gets (360 - 150) / 360 = 0.583.
    boxes.push_back({r.x / W, (H - (r.y + r.height)) / H, r.width / W, r.height / H});
  }
  return boxes;
}

// The length test must come first, since stepping back from the end of a shorter vector would
// leave its range.
bool ends_with(const std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> tail) {
  if (bytes.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<ptrdiff_t>(tail.size()));
}
}  // namespace

// Counts faces in sampled cells of a sheet file. The result is all or nothing: an error in one
// cell ends the count and nothing partial is returned.
std::expected<YuzSonucu, std::string> yuzSay(const std::string& sheet, long long hucreW,
                                             long long hucreH, long long sutun, long long adet) {
  auto fail = [](YuzHatasi h) { return std::unexpected(std::string(yuz_hatasi_adi(h))); };
  // yuzHucreKutulari tests the same conditions again; checking them here avoids reading and
  // decoding a file for arguments that cannot fit.
  if (hucreW < 1 || hucreH < 1 || adet < 1 || adet > HUCRE ||
      sutun != std::min<long long>(adet, SUTUN)) {
    return fail(YuzHatasi::geometri);
  }
  auto bytes = tools::read_file(sheet, size_t(512) << 20);
  if (!bytes) return std::unexpected(bytes.error() + ": " + std::strerror(errno));
  auto count = tools::picture_count(*bytes);
  // Exactly one picture is accepted; a file holding several is refused just like one whose count
  // cannot be read.
  if (!count || *count != 1) return fail(YuzHatasi::okunamadi);
  tools::PictureType type = tools::sniff_picture_type(*bytes);
  // PNG and JPEG files have to end with the closing bytes of their format, so one cut short, or
  // with data after its end, is refused before decoding. Other types get no such test.
  if (type == tools::PictureType::png && !ends_with(*bytes, {0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
                                                             0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82})) {
    return fail(YuzHatasi::okunamadi);
  }
  if (type == tools::PictureType::jpeg && !ends_with(*bytes, {0xFF, 0xD9}))
    return fail(YuzHatasi::okunamadi);
  auto picture = tools::decode_picture(*bytes);
  if (!picture) return fail(YuzHatasi::okunamadi);
  // The grid is checked against the decoded size, not against what the caller believes the sheet
  // to be.
  auto rects = yuzHucreKutulari(hucreW, hucreH, sutun, adet, picture->cols, picture->rows);
  if (!rects) return fail(rects.error());

  // Loaded once and reused for every sampled cell.
  cv::CascadeClassifier cascade;
  if (!cascade.load(kCascade))
    return std::unexpected(std::string("yuz modeli yuklenemedi: ") + kCascade);
  YuzSonucu sonuc;
  for (const auto& r : *rects) {
    cv::Rect rect(r.x, r.y, r.w, r.h);
    // The intersection equals the rectangle only when it lies wholly inside the picture.
    if ((rect & cv::Rect(0, 0, picture->cols, picture->rows)) != rect)
      return fail(YuzHatasi::kirpilamadi);
    cv::Mat cell = (*picture)(rect).clone();
    auto boxes = detect_faces(cascade, cell);
    if (!boxes) return std::unexpected(boxes.error());
    if (auto added = ekle(sonuc, *boxes); !added) return fail(added.error());
  }
  return sonuc;
}

// frames is the number of cells examined, at most five, not the number on the sheet. The line
// break is left to the caller.
std::string yuz_json(const YuzSonucu& s) {
  nlohmann::ordered_json j;
  j["max_faces"] = s.max_faces;
  j["max_face_ratio"] = s.max_face_ratio;
  j["frames"] = s.frames;
  return j.dump();
}

}  // namespace corvak::tools::atlas
