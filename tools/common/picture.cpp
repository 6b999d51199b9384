#include "corvak_tool/picture.h"

#include <avif/avif.h>
#include <libheif/heif.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace corvak::tool {

namespace {
constexpr int kMaxSide = 32768;

bool usable(const cv::Mat& m) {
  return !m.empty() && m.type() == CV_8UC3 && m.cols > 0 && m.rows > 0;
}

cv::Mat gray_of(const cv::Mat& rgb) {
  cv::Mat gray;
  cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
  return gray;
}

// Area averaging when shrinking keeps the measures stable for any frame size;
// growing uses the interpolation asked for.
int cv_interpolation(const cv::Size& from, int w, int h, Interpolation quality) {
  if (w <= from.width && h <= from.height) return cv::INTER_AREA;
  return quality == Interpolation::high ? cv::INTER_CUBIC : cv::INTER_LINEAR;
}

cv::Mat scaled_any(const cv::Mat& src, int w, int h, Interpolation quality) {
  if (src.empty() || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return {};
  if (src.cols == w && src.rows == h) return src.clone();
  cv::Mat out;
  cv::resize(src, out, cv::Size(w, h), 0, 0, cv_interpolation(src.size(), w, h, quality));
  return out;
}
}  // namespace

cv::Mat scaled(const cv::Mat& rgb, int w, int h, Interpolation quality) {
  if (!usable(rgb)) return {};
  return scaled_any(rgb, w, h, quality);
}

std::optional<std::vector<uint8_t>> griOrnek(const cv::Mat& rgb, int w, int h) {
  if (!usable(rgb) || w <= 0 || h <= 0) return std::nullopt;
  cv::Mat small = scaled_any(gray_of(rgb), w, h, Interpolation::low);
  if (small.empty()) return std::nullopt;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = small.ptr<uint8_t>(y);
    std::copy(row, row + w, out.begin() + static_cast<ptrdiff_t>(y) * w);
  }
  return out;
}

std::optional<std::string> dhash(const cv::Mat& rgb) {
  auto g = griOrnek(rgb, 9, 8);
  if (!g) return std::nullopt;
  uint64_t bits = 0;
  for (int r = 0; r < 8; ++r) {
    for (int x = 0; x < 8; ++x) {
      if ((*g)[r * 9 + x] > (*g)[r * 9 + x + 1]) bits |= uint64_t(1) << (8 * r + x);
    }
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return std::string(text);
}

double netlik(const cv::Mat& rgb) {
  if (!usable(rgb)) return 0;
  const int cols = 160;
  double rows_d = static_cast<double>(rgb.rows) * 160.0 / std::max(rgb.cols, 1);
  int rows = std::max(static_cast<int>(rows_d), 8);
  auto g = griOrnek(rgb, cols, rows);
  if (!g) return 0;
  double sum = 0, sum_sq = 0;
  for (int y = 1; y <= rows - 2; ++y) {
    for (int x = 1; x <= cols - 2; ++x) {
      auto at = [&](int yy, int xx) { return static_cast<double>((*g)[yy * cols + xx]); };
      double l = 4 * at(y, x) - at(y, x - 1) - at(y, x + 1) - at(y - 1, x) - at(y + 1, x);
      sum += l;
      sum_sq += l * l;
    }
  }
  double n = static_cast<double>(rows - 2) * 158.0;
  double mean = sum / n;
  return sum_sq / n - mean * mean;
}

std::optional<Brightness> parlaklik(const cv::Mat& rgb) {
  auto g = griOrnek(rgb, 16, 16);
  if (!g) return std::nullopt;
  double sum = 0, sum_sq = 0;
  for (uint8_t v : *g) {
    double d = v / 255.0;
    sum += d;
    sum_sq += d * d;
  }
  Brightness b;
  b.ort = sum / 256.0;
  double var = sum_sq / 256.0 - b.ort * b.ort;
  b.sapma = var > 0 ? std::sqrt(var) : 0;
  return b;
}

PictureType sniff_picture_type(std::span<const uint8_t> b) {
  if (b.size() >= 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return PictureType::png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return PictureType::jpeg;
  if (b.size() >= 12 && b[4] == 'f' && b[5] == 't' && b[6] == 'y' && b[7] == 'p') {
    std::string brand(reinterpret_cast<const char*>(b.data() + 8), 4);
    if (brand == "avif" || brand == "avis") return PictureType::avif;
    return PictureType::heic;
  }
  return PictureType::other;
}

namespace {
struct HeifContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
using HeifContext = std::unique_ptr<heif_context, HeifContextDeleter>;

std::expected<HeifContext, std::string> heif_read(std::span<const uint8_t> bytes) {
  HeifContext ctx(heif_context_alloc());
  if (!ctx) return std::unexpected("heif: no context");
  heif_error err = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
  if (err.code != heif_error_Ok) return std::unexpected(std::string("heif: ") + err.message);
  return ctx;
}

std::expected<cv::Mat, std::string> decode_heif(std::span<const uint8_t> bytes) {
  auto ctx = heif_read(bytes);
  if (!ctx) return std::unexpected(ctx.error());
  heif_image_handle* handle = nullptr;
  heif_error err = heif_context_get_primary_image_handle(ctx->get(), &handle);
  if (err.code != heif_error_Ok) return std::unexpected(std::string("heif: ") + err.message);
  heif_image* img = nullptr;
  err = heif_decode_image(handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
  heif_image_handle_release(handle);
  if (err.code != heif_error_Ok) return std::unexpected(std::string("heif: ") + err.message);
  int stride = 0;
  const uint8_t* data = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
  int w = heif_image_get_width(img, heif_channel_interleaved);
  int h = heif_image_get_height(img, heif_channel_interleaved);
  cv::Mat out;
  if (data && w > 0 && h > 0) {
    out.create(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) std::memcpy(out.ptr(y), data + static_cast<ptrdiff_t>(y) * stride, w * 3);
  }
  heif_image_release(img);
  if (out.empty()) return std::unexpected("heif: no picture");
  return out;
}
}  // namespace

std::expected<cv::Mat, std::string> decode_picture(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected("empty file");
  PictureType type = sniff_picture_type(bytes);
  if (type == PictureType::heic || type == PictureType::avif) return decode_heif(bytes);
  cv::Mat bgr;
  try {
    cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<uint8_t*>(bytes.data()));
    bgr = cv::imdecode(raw, cv::IMREAD_COLOR);
  } catch (const cv::Exception& e) {
    return std::unexpected(std::string("decode: ") + e.what());
  }
  if (bgr.empty()) return std::unexpected("picture does not decode");
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

std::expected<int, std::string> picture_count(std::span<const uint8_t> bytes) {
  PictureType type = sniff_picture_type(bytes);
  if (type == PictureType::png || type == PictureType::jpeg) return 1;
  if (type == PictureType::heic || type == PictureType::avif) {
    auto ctx = heif_read(bytes);
    if (!ctx) return std::unexpected(ctx.error());
    return heif_context_get_number_of_top_level_images(ctx->get());
  }
  return 1;
}

std::expected<std::vector<uint8_t>, std::string> read_file(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path);
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  if (size < 0) return std::unexpected("cannot read " + path);
  if (static_cast<size_t>(size) > limit) return std::unexpected("file too large: " + path);
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    return std::unexpected("cannot read " + path);
  }
  return bytes;
}

namespace {
int percent(double quality) {
  return std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
}

std::expected<std::vector<uint8_t>, std::string> encode_jpeg(const cv::Mat& rgb, double quality) {
  tjhandle tj = tjInitCompress();
  if (!tj) return std::unexpected("jpeg: no compressor");
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj, rgb.data, rgb.cols, static_cast<int>(rgb.step[0]), rgb.rows, TJPF_RGB, &buf, &size,
                       TJSAMP_420, percent(quality), TJFLAG_ACCURATEDCT);
  std::expected<std::vector<uint8_t>, std::string> out;
  if (rc != 0) {
    out = std::unexpected(std::string("jpeg: ") + tjGetErrorStr2(tj));
  } else {
    out = std::vector<uint8_t>(buf, buf + size);
  }
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

heif_error heif_collect(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<std::vector<uint8_t>*>(userdata);
  auto* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

std::expected<std::vector<uint8_t>, std::string> encode_heic(const cv::Mat& rgb, double quality) {
  HeifContext ctx(heif_context_alloc());
  heif_encoder* encoder = nullptr;
  heif_error err = heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &encoder);
  if (err.code != heif_error_Ok) return std::unexpected(std::string("heic: ") + err.message);
  heif_encoder_set_lossy_quality(encoder, percent(quality));
  heif_image* img = nullptr;
  err = heif_image_create(rgb.cols, rgb.rows, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
  if (err.code == heif_error_Ok) err = heif_image_add_plane(img, heif_channel_interleaved, rgb.cols, rgb.rows, 8);
  if (err.code == heif_error_Ok) {
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.rows; ++y) std::memcpy(plane + static_cast<ptrdiff_t>(y) * stride, rgb.ptr(y), rgb.cols * 3);
    err = heif_context_encode_image(ctx.get(), img, encoder, nullptr, nullptr);
  }
  if (img) heif_image_release(img);
  heif_encoder_release(encoder);
  if (err.code != heif_error_Ok) return std::unexpected(std::string("heic: ") + err.message);
  std::vector<uint8_t> out;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = heif_collect;
  err = heif_context_write(ctx.get(), &writer, &out);
  if (err.code != heif_error_Ok) return std::unexpected(std::string("heic: ") + err.message);
  return out;
}

std::expected<std::vector<uint8_t>, std::string> encode_avif(const cv::Mat& rgb, double quality) {
  avifImage* image = avifImageCreate(rgb.cols, rgb.rows, 8, AVIF_PIXEL_FORMAT_YUV420);
  if (!image) return std::unexpected("avif: no image");
  avifRGBImage pixels;
  avifRGBImageSetDefaults(&pixels, image);
  pixels.format = AVIF_RGB_FORMAT_RGB;
  pixels.pixels = const_cast<uint8_t*>(rgb.data);
  pixels.rowBytes = static_cast<uint32_t>(rgb.step[0]);
  std::expected<std::vector<uint8_t>, std::string> out = std::unexpected("avif: encode failed");
  if (avifImageRGBToYUV(image, &pixels) == AVIF_RESULT_OK) {
    avifEncoder* encoder = avifEncoderCreate();
    // libavif 0.11 speaks quantizers: 0 is lossless, 63 the worst.
    int q = static_cast<int>(std::lround((1.0 - std::clamp(quality, 0.0, 1.0)) * 63));
    encoder->minQuantizer = q;
    encoder->maxQuantizer = q;
    encoder->speed = 8;
    encoder->maxThreads = 1;
    avifRWData data = AVIF_DATA_EMPTY;
    avifResult r = avifEncoderWrite(encoder, image, &data);
    if (r == AVIF_RESULT_OK) {
      out = std::vector<uint8_t>(data.data, data.data + data.size);
    } else {
      out = std::unexpected(std::string("avif: ") + avifResultToString(r));
    }
    avifRWDataFree(&data);
    avifEncoderDestroy(encoder);
  }
  avifImageDestroy(image);
  return out;
}
}  // namespace

std::expected<std::vector<uint8_t>, std::string> encode_picture(const cv::Mat& rgb, PictureType type, double quality) {
  if (!usable(rgb)) return std::unexpected("no picture");
  cv::Mat contiguous = rgb.isContinuous() ? rgb : rgb.clone();
  switch (type) {
    case PictureType::heic:
      return encode_heic(contiguous, quality);
    case PictureType::avif:
      return encode_avif(contiguous, quality);
    default:
      return encode_jpeg(contiguous, quality);
  }
}

}  // namespace corvak::tool
