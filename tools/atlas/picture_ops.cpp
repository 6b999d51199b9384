// Picture and video operations shared by every mode of corvak-atlas.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "atlas.h"
#include "corvak_tool/picture.h"
#include "corvak_tool/text_layout.h"

namespace corvak::tools::atlas {

namespace fs = std::filesystem;
using tools::Interpolation;

namespace {
// A plain bool without a lock: it is meant to be set once at start, because modelKareCiz also
// reads it inside grab callbacks.
bool g_sikistir = false;

bool write_all(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The calls stand before "&& ok" so that flush and close run even after a failed write;
  // otherwise the file would stay open.
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  return ok;
}
}  // namespace

bool sikistir() { return g_sikistir; }
void set_sikistir(bool on) { g_sikistir = on; }

// Goes by the extension of the last path component, ignoring case: a.HEIC is heic. No extension or
// an unknown one, png included, means jpeg.
Bicim bicimTipi(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return Bicim::jpeg;
  std::string ext = name.substr(dot + 1);
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF,
  // which a plain char can hold for non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (ext == "heic") return Bicim::heic;
  if (ext == "avif") return Bicim::avif;
  return Bicim::jpeg;
}

// Encodes, writes to a temporary name beside the target and renames it. The format is taken from
// path, not from the temporary name, whose ending would always mean jpeg.
bool goruntuYaz(const cv::Mat& picture, const std::string& path, double kalite) {
  tools::PictureType type = tools::PictureType::jpeg;
  switch (bicimTipi(path)) {
    case Bicim::heic:
      type = tools::PictureType::heic;
      break;
    case Bicim::avif:
      type = tools::PictureType::avif;
      break;
    case Bicim::jpeg:
      break;
  }
  auto bytes = tools::encode_picture(picture, type, kalite);
  if (!bytes) return false;
  const std::string temp = path + ".yarim";
  std::error_code ec;
  if (!write_all(temp, *bytes)) {
    fs::remove(temp, ec);
    return false;
  }
  // Reached only once the new file is complete, so a failed encode or write leaves the earlier
  // picture in place. The rename overwrites ec, so a target that did not exist is no error.
  fs::remove(path, ec);
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

std::optional<tools::VideoFacts> metadata(const std::string& video) {
  return tools::read_video_facts(video);
}

bool bosKare(const cv::Mat& picture) {
  auto b = tools::parlaklik(picture);
  if (!b) return false;
  return b->sapma < 0.025 || (b->sapma < 0.07 && b->ort < 0.05);
}

// Counts differing bits between two hexadecimal hashes of at most 16 digits: "0f" and "03" differ
// in 2. Empty, longer or non-hexadecimal text gives no distance, which is not the same as 0.
std::optional<int> dhashUzakligi(const std::string& a, const std::string& b) {
  auto read = [](const std::string& s) -> std::optional<uint64_t> {
    if (s.empty() || s.size() > 16) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return std::nullopt;
      v = (v << 4) | static_cast<uint64_t>(d);
    }
    return v;
  };
  auto x = read(a), y = read(b);
  if (!x || !y) return std::nullopt;
  return __builtin_popcountll(*x ^ *y);
}

std::optional<cv::Mat> kucukKare(const cv::Mat& frame) {
  if (frame.empty()) return std::nullopt;
  // A frame that is narrow enough is returned as is and shares its pixels with the input, so the
  // result must not be drawn on.
  if (frame.cols <= YOGUN_GENISLIK) return frame;
  // A very flat frame could round to height 0; 2 is the least.
  int h = std::max(2, static_cast<int>(std::lround(512.0 * frame.rows / frame.cols)));
  cv::Mat out = tools::scaled(frame, YOGUN_GENISLIK, h, Interpolation::high);
  if (out.empty()) return std::nullopt;
  return out;
}

// Makes the MODEL_KARE square in one of two ways: squeezed to fit, ignoring the aspect ratio, or
// scaled to cover the square and cropped at the centre.
std::optional<cv::Mat> modelKareCiz(const cv::Mat& frame) {
  if (frame.empty()) return std::nullopt;
  if (sikistir()) {
    cv::Mat out = tools::scaled(frame, MODEL_KARE, MODEL_KARE, Interpolation::high);
    if (out.empty()) return std::nullopt;
    return out;
  }
  // The larger factor makes both sides reach the square. For a 1920x1080 frame the height sets the
  // scale and the left and right edges are cut off.
  double scale = std::max(double(MODEL_KARE) / frame.cols, double(MODEL_KARE) / frame.rows);
  // Rounding must not end a pixel short, or the centred rectangle would reach outside the picture.
  int w = std::max(MODEL_KARE, static_cast<int>(std::lround(frame.cols * scale)));
  int h = std::max(MODEL_KARE, static_cast<int>(std::lround(frame.rows * scale)));
  cv::Mat big = tools::scaled(frame, w, h, Interpolation::high);
  if (big.empty()) return std::nullopt;
  cv::Rect centre((w - MODEL_KARE) / 2, (h - MODEL_KARE) / 2, MODEL_KARE, MODEL_KARE);
  // Without the clone the square would keep the whole scaled picture in memory.
  return big(centre).clone();
}

// No value means that detection failed, an empty list that no text was found; yogun_modu turns the
// first into "tespit".
std::optional<std::vector<std::array<double, 4>>> yaziKutulari(const cv::Mat& frame) {
  auto boxes = tools::detect_text_boxes(frame);
  if (!boxes) return std::nullopt;
  std::vector<std::array<double, 4>> out;
  for (const auto& b : *boxes) {
    // Only the first 32 boxes are kept, in the order the detector gave them.
    if (out.size() == 32) break;
    std::array<double, 4> r;
    // Four decimals: 0.123456 becomes 0.1235.
    for (int k = 0; k < 4; ++k) r[k] = std::round(b[k] * 10000) / 10000;
    out.push_back(r);
  }
  return out;
}

// Draws a 32x32 checkerboard of 8-pixel blocks in two colours, used by --sinama to try out writing
// a picture.
cv::Mat test_resmi() {
  cv::Mat out(32, 32, CV_8UC3);
  auto level = [](double v) { return static_cast<uint8_t>(std::lround(v * 255)); };
  for (int i = 0; i < 4; ++i) {
    // Swapping s and u from band to band, together with the swap from block to block below, is
    // what makes a checkerboard and not stripes.
    double s = (i % 2) ? 0.1 : 0.9, u = (i % 2) ? 0.9 : 0.1;
    // Band i counts from the bottom edge; rows are stored top first.
    for (int y = 32 - 8 * i - 8; y < 32 - 8 * i; ++y) {
      for (int x = 0; x < 32; ++x) {
        bool first = (x / 8) % 2 == 0;
        out.at<cv::Vec3b>(y, x) = first ? cv::Vec3b(level(s), level(0.5), level(u))
                                        : cv::Vec3b(level(u), level(0.5), level(s));
      }
    }
  }
  return out;
}

}  // namespace corvak::tools::atlas
