/*
 * Turns a picture file into the normalised float tensor that the image encoder takes.
 * image_to_tensor drives the work: decode_picture chooses a decoder, resize_catmull_rom runs only
 * when the size differs, and the pixels are then split into colour planes. The resize makes one
 * pass per axis, each guided by axis_taps, which lists the source pixels and weights behind each
 * target pixel.
 */
#include "image.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace corvak::embedder {

namespace {

std::expected<std::string, std::string> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(path + ": " + std::strerror(errno));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(path + ": " + std::strerror(errno));
  return data;
}

std::expected<RgbImage, std::string> decode_jpeg(const std::string& data) {
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
  if (!tj) return std::unexpected(std::string(tjGetErrorStr()));
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (tjDecompressHeader3(tj.get(), bytes, data.size(), &w, &h, &subsamp, &colorspace) != 0)
    return std::unexpected(std::string(tjGetErrorStr2(tj.get())));
  if (w <= 0 || h <= 0) return std::unexpected(std::string("JPEG boyutu geçersiz"));
  RgbImage img{static_cast<uint32_t>(w), static_cast<uint32_t>(h), {}};
  // Widening the factors to size_t keeps the product from overflowing: 30000 × 30000 × 3 is 2.7
  // billion, more than a 32-bit int holds. The pitch of 0 passed below means rows packed without
  // padding, as RgbImage expects.
  img.pixels.resize(size_t(w) * size_t(h) * 3);
  if (tjDecompress2(tj.get(), bytes, data.size(), img.pixels.data(), w, 0, h, TJPF_RGB,
                    TJFLAG_ACCURATEDCT) != 0) {
    // A warning (a slightly damaged but readable file) still gives a picture.
    if (tjGetErrorCode(tj.get()) != TJERR_WARNING)
      return std::unexpected(std::string(tjGetErrorStr2(tj.get())));
  }
  return img;
}

std::expected<RgbImage, std::string> decode_png(const std::string& data) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
    return std::unexpected(std::string(image.message));
  // Read with alpha and drop it afterwards: reading straight to RGB would
  // blend transparent pixels onto a background instead.
  image.format = PNG_FORMAT_RGBA;
  const size_t w = image.width, h = image.height;
  // PNG_IMAGE_SIZE depends on image.format, so the format has to be set before this.
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    std::string msg = image.message;
    png_image_free(&image);
    return std::unexpected(msg);
  }
  RgbImage img{static_cast<uint32_t>(w), static_cast<uint32_t>(h), {}};
  img.pixels.resize(w * h * 3);
  for (size_t i = 0; i < w * h; ++i) std::memcpy(&img.pixels[i * 3], &rgba[i * 4], 3);
  return img;
}

// Catmull-Rom: the cubic with B = 0, C = 0.5, support 2.
float kernel(float x) {
  const float a = std::fabs(x);
  // The curve is 1 at 0, falls to 0 at 1, and is -0.0625 at 1.5. Those negative weights are why
  // resized values can leave the range 0 to 255.
  if (a < 1.0f) return (9.0f * a * a * a - 15.0f * a * a + 6.0f) / 6.0f;
  if (a < 2.0f) return (-3.0f * a * a * a + 15.0f * a * a - 24.0f * a + 12.0f) / 6.0f;
  return 0.0f;
}

// The inputs of one target index: weights[k] belongs to source index first + k.
struct Taps {
  size_t first;
  std::vector<float> weights;
};

// The source taps of each target index for one axis from `from` to `to`.
std::vector<Taps> axis_taps(uint32_t from, uint32_t to) {
  std::vector<Taps> out(to);
  const float r = static_cast<float>(from) / static_cast<float>(to);
  // Shrinking widens the filter by the ratio, so source pixels between the target centres still
  // contribute. Enlarging keeps its normal width.
  const float s = r >= 1.0f ? r : 1.0f;
  const float w = 2.0f * s;
  const float last = static_cast<float>(from) - 1.0f;
  for (uint32_t i = 0; i < to; ++i) {
    // The target pixel's centre in source coordinates. Going from 4 to 2, index 0 has its centre
    // at 1 and a reach of 4, so the span from -3 to 5 is clipped to source pixels 0 to 3.
    const float c = (static_cast<float>(i) + 0.5f) * r;
    const float a = std::max(std::min(std::floor(c - w), last), 0.0f);
    const float ce = std::ceil(c + w);
    // Leaves at least one tap even if the span would come out empty.
    const float e = ce <= a ? a + 1.0f : std::min(ce, static_cast<float>(from));
    Taps& t = out[i];
    t.first = static_cast<size_t>(a);
    float sum = 0.0f;
    for (float j = a; j < e; j += 1.0f) {
      float k = kernel((j - c + 0.5f) / s);
      t.weights.push_back(k);
      sum += k;
    }
    // Widening and clipping change the sum, which is about 1.89 in the 4 to 2 case. Dividing
    // brings it back to 1, so a flat colour stays flat.
    for (float& k : t.weights) k /= sum;
  }
  return out;
}

}  // namespace

std::expected<RgbImage, std::string> decode_picture(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // Drops the dot. Names such as "photo" or ".png" have no extension and are refused before the
  // file is opened.
  if (!ext.empty()) ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const bool jpeg = ext == "jpg" || ext == "jpeg" || ext == "jfif";
  const bool png = ext == "png" || ext == "apng";
  if (!jpeg && !png) {
    if (ext.empty()) return std::unexpected(std::string("resim biçimi dosya adından anlaşılamadı"));
    return std::unexpected("desteklenmeyen resim biçimi: " + ext);
  }
  auto data = read_all(path);
  if (!data) return std::unexpected(data.error());
  return jpeg ? decode_jpeg(*data) : decode_png(*data);
}

RgbImage resize_catmull_rom(const RgbImage& src, uint32_t side) {
  const size_t W = src.width, H = src.height, S = side;
  // Returning zeros here also keeps axis_taps from dividing by a side of 0.
  if (S == 0 || W == 0 || H == 0) return RgbImage{side, side, std::vector<uint8_t>(S * S * 3, 0)};
  // Down the columns: H rows to S rows, kept as floats.
  const std::vector<Taps> rows = axis_taps(src.height, side);
  // Not clamped between the passes, because the second pass can still bring an overshoot from the
  // first back into range.
  std::vector<float> mid(S * W * 3, 0.0f);
  for (size_t y = 0; y < S; ++y) {
    const Taps& t = rows[y];
    float* out = &mid[y * W * 3];
    for (size_t k = 0; k < t.weights.size(); ++k) {
      const uint8_t* in = &src.pixels[(t.first + k) * W * 3];
      const float wk = t.weights[k];
      for (size_t x = 0; x < W * 3; ++x) out[x] += static_cast<float>(in[x]) * wk;
    }
  }
  // Along the rows: W columns to S columns, to 8 bits.
  const std::vector<Taps> cols = axis_taps(src.width, side);
  RgbImage dst{side, side, std::vector<uint8_t>(S * S * 3)};
  for (size_t y = 0; y < S; ++y) {
    const float* in = &mid[y * W * 3];
    for (size_t x = 0; x < S; ++x) {
      const Taps& t = cols[x];
      for (size_t ch = 0; ch < 3; ++ch) {
        float v = 0.0f;
        for (size_t k = 0; k < t.weights.size(); ++k)
          v += in[(t.first + k) * 3 + ch] * t.weights[k];
        // Clamp before the cast, since converting an out-of-range float to uint8_t is undefined:
        // 260.3 becomes 255 and -3.2 becomes 0.
        v = std::max(std::round(std::min(v, 255.0f)), 0.0f);
        dst.pixels[(y * S + x) * 3 + ch] = static_cast<uint8_t>(v);
      }
    }
  }
  return dst;
}

std::expected<std::vector<float>, std::string> image_to_tensor(const std::string& path,
                                                               uint32_t side,
                                                               const std::array<float, 3>& mean,
                                                               const std::array<float, 3>& std) {
  auto decoded = decode_picture(path);
  if (!decoded) return std::unexpected("kare okunamadı: " + decoded.error());
  RgbImage img = decoded->width == side && decoded->height == side
                     ? std::move(*decoded)
                     : resize_catmull_rom(*decoded, side);
  const size_t plane = size_t(side) * side;
  std::vector<float> tensor(3 * plane);
  // Interleaved pixels become three planes. With side 224 a plane has 50176 values, so the green
  // of pixel 1 lands at index 50177. A byte of 255 becomes 1 before the mean is subtracted.
  for (size_t i = 0; i < plane; ++i)
    for (size_t c = 0; c < 3; ++c)
      tensor[c * plane + i] =
          (static_cast<float>(img.pixels[i * 3 + c]) / 255.0f - mean[c]) / std[c];
  return tensor;
}

}  // namespace corvak::embedder
