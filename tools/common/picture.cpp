/*
 * Decodes picture files into RGB rasters, measures them and encodes them again. File bytes are
 * first sniffed for their type, then go to the decoder of that format; JPEG and PNG pixels are
 * afterwards turned by their EXIF orientation. The measures build on one path: gray conversion,
 * scaling to a small fixed grid, then arithmetic over its bytes. Unusable input gives an empty
 * picture, nullopt, zero or an error text, depending on the function. Objects of the C libraries
 * are released within the call that made them.
 */
#include "corvak_tool/picture.h"

#include <avif/avif.h>
#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <png.h>
#include <turbojpeg.h>

#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <opencv2/imgproc.hpp>

namespace corvak::tools {

namespace {
// Largest side a scaling result may have; a larger target gives an empty picture.
constexpr int kMaxSide = 32768;

// The raster form the public functions rely on. It can check the channel count and depth but not
// the order: a BGR picture passes and gets wrong gray values and colours.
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
  // Shrinking means neither side grows. If one side grows, as from 100 x 4 to 9 x 8, the whole
  // resize interpolates.
  if (w <= from.width && h <= from.height) return cv::INTER_AREA;
  return quality == Interpolation::high ? cv::INTER_CUBIC : cv::INTER_LINEAR;
}

// Takes any channel count, because the gray samples pass through here as well as RGB pictures.
cv::Mat scaled_any(const cv::Mat& src, int w, int h, Interpolation quality) {
  if (src.empty() || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return {};
  // A copy, so the result never shares pixels with the source even when there is nothing to scale.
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
  // Gray comes before scaling, so only one channel is resized.
  cv::Mat small = scaled_any(gray_of(rgb), w, h, Interpolation::low);
  if (small.empty()) return std::nullopt;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = small.ptr<uint8_t>(y);
    // Copied row by row, which packs the sample to exactly w bytes per row whatever the raster's
    // step is. The measures index it as y * w + x.
    std::copy(row, row + w, out.begin() + static_cast<ptrdiff_t>(y) * w);
  }
  return out;
}

std::optional<std::string> dhash(const cv::Mat& rgb) {
  // Nine columns give eight neighbour pairs per row, and eight rows of them fill the 64 bits.
  auto g = griOrnek(rgb, 9, 8);
  if (!g) return std::nullopt;
  uint64_t bits = 0;
  for (int r = 0; r < 8; ++r) {
    for (int x = 0; x < 8; ++x) {
      // A bit is set when the left pixel is strictly brighter than the right one; equal pixels
      // give 0. Row 1, pair 2 is bit 10, which alone prints as 0000000000000400. Changing the
      // order would make new hashes incomparable with old ones.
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
  // Keeps the aspect at 160 columns: 1920 x 1080 gives 1080 * 160 / 1920 = 90 rows. The fixed
  // width makes values from different picture sizes comparable, and the floor of 8 rows leaves
  // inner rows to measure in very wide pictures.
  double rows_d = static_cast<double>(rgb.rows) * 160.0 / std::max(rgb.cols, 1);
  int rows = std::max(static_cast<int>(rows_d), 8);
  auto g = griOrnek(rgb, cols, rows);
  if (!g) return 0;
  double sum = 0, sum_sq = 0;
  for (int y = 1; y <= rows - 2; ++y) {
    for (int x = 1; x <= cols - 2; ++x) {
      auto at = [&](int yy, int xx) { return static_cast<double>((*g)[yy * cols + xx]); };
      // Four times the pixel minus its four neighbours: 0 on flat areas and even gradients, large
      // at edges. The loops leave out the border, where a neighbour would be missing.
      double l = 4 * at(y, x) - at(y, x - 1) - at(y, x + 1) - at(y - 1, x) - at(y + 1, x);
      sum += l;
      sum_sq += l * l;
    }
  }
  // Number of inner pixels; 158 is the 160 columns less the two at the border. It must change
  // together with cols.
  double n = static_cast<double>(rows - 2) * 158.0;
  double mean = sum / n;
  // Mean of the squares minus the square of the mean.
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
  // 256 is the 16 x 16 pixels of the sample.
  b.ort = sum / 256.0;
  double var = sum_sq / 256.0 - b.ort * b.ort;
  // For a uniform picture rounding can leave the variance slightly below zero, and the root would
  // then be NaN.
  b.sapma = var > 0 ? std::sqrt(var) : 0;
  return b;
}

PictureType sniff_picture_type(std::span<const uint8_t> b) {
  if (b.size() >= 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G')
    return PictureType::png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return PictureType::jpeg;
  // Files of the ISO media family carry "ftyp" at bytes 4 to 7 and the major brand in the four
  // bytes after it. Any brand but the two AVIF ones is reported as heic, so that answer alone does
  // not prove a picture is inside.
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

// The context reads straight from the caller's bytes and keeps no copy, so they must outlive it.
std::expected<HeifContext, std::string> heif_read(std::span<const uint8_t> bytes) {
  HeifContext ctx(heif_context_alloc());
  if (!ctx) return std::unexpected("heif: no context");
  heif_error err =
      heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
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
  // With default options libheif applies the rotation and mirroring stored in the file, so the
  // result is not passed through upright; doing so could turn it twice.
  err = heif_decode_image(handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
  // Released before the error check, so both outcomes free it. The decoded image does not depend
  // on the handle.
  heif_image_handle_release(handle);
  if (err.code != heif_error_Ok) return std::unexpected(std::string("heif: ") + err.message);
  int stride = 0;
  const uint8_t* data = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
  int w = heif_image_get_width(img, heif_channel_interleaved);
  int h = heif_image_get_height(img, heif_channel_interleaved);
  cv::Mat out;
  if (data && w > 0 && h > 0) {
    out.create(h, w, CV_8UC3);
    // A row in libheif's plane may be padded beyond w * 3 bytes, so each row starts at its stride.
    // The pixels must be copied before the image is released below.
    for (int y = 0; y < h; ++y)
      std::memcpy(out.ptr(y), data + static_cast<ptrdiff_t>(y) * stride, w * 3);
  }
  heif_image_release(img);
  if (out.empty()) return std::unexpected("heif: no picture");
  return out;
}

// Pictures above these sizes are refused before any pixel memory is taken.
constexpr int64_t kMaxDecodeSide = int64_t(1) << 20;
constexpr int64_t kMaxDecodePixels = int64_t(1) << 30;

// The sides are tested before the product, so w * h is at most 2^40 and cannot overflow. Accepted
// sides also fit the int that cv::Mat takes.
bool decodable_size(int64_t w, int64_t h) {
  return w > 0 && h > 0 && w <= kMaxDecodeSide && h <= kMaxDecodeSide && w * h <= kMaxDecodePixels;
}

struct ExifDataDeleter {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};

// The Orientation tag of IFD0, 1 when absent or out of range. libexif takes
// either a whole JPEG file or a block that starts with "Exif\0\0".
int exif_orientation(std::span<const uint8_t> exif) {
  // An empty block is normal, as for a PNG without EXIF, and means upright. libexif takes the size
  // as an unsigned int, hence the upper bound.
  if (exif.empty() || exif.size() > UINT_MAX) return 1;
  std::unique_ptr<ExifData, ExifDataDeleter> data(
      exif_data_new_from_data(exif.data(), static_cast<unsigned>(exif.size())));
  if (!data) return 1;
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  // The value is read below as a two-byte number, so an entry of another format or without
  // components is not touched.
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1) return 1;
  int value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
  return value >= 1 && value <= 8 ? value : 1;
}

// Turns the stored pixels upright as the camera's orientation tag says.
cv::Mat upright(cv::Mat m, int orientation) {
  cv::Mat out;
  // Flip code 1 mirrors left to right, 0 top to bottom, -1 both. Cases 5 to 8 transpose first,
  // which swaps width and height. In case 6 the stored top-left pixel stays in place under the
  // transpose and then moves to the top right: a quarter turn clockwise. Case 8 sends it to the
  // bottom left, a quarter turn the other way.
  switch (orientation) {
    case 2:
      cv::flip(m, out, 1);
      return out;
    case 3:
      cv::flip(m, out, -1);
      return out;
    case 4:
      cv::flip(m, out, 0);
      return out;
    case 5:
      cv::transpose(m, out);
      return out;
    case 6:
      cv::transpose(m, out);
      cv::flip(out, out, 1);
      return out;
    case 7:
      cv::transpose(m, out);
      cv::flip(out, out, -1);
      return out;
    case 8:
      cv::transpose(m, out);
      cv::flip(out, out, 0);
      return out;
    default:
      return m;
  }
}

std::expected<cv::Mat, std::string> decode_jpeg(std::span<const uint8_t> bytes) {
  // The deleter closes the decompressor on every return below.
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
  if (!tj) return std::unexpected("jpeg: no decompressor");
  auto* data = const_cast<unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), data, size, &w, &h, &subsamp, &colorspace) != 0) {
    return std::unexpected(std::string("jpeg: ") + tjGetErrorStr2(tj.get()));
  }
  if (!decodable_size(w, h)) return std::unexpected("jpeg: picture too large");
  // TurboJPEG does not convert these two colour spaces to RGB, so they are decoded into four
  // channels and converted by hand further down.
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  cv::Mat raw(h, w, cmyk ? CV_8UC4 : CV_8UC3);
  if (tjDecompress2(tj.get(), data, size, raw.data, w, static_cast<int>(raw.step[0]), h,
                    cmyk ? TJPF_CMYK : TJPF_RGB, TJFLAG_ACCURATEDCT) != 0 &&
      tjGetErrorCode(tj.get()) != TJERR_WARNING) {
    // A warning (a cut or slightly damaged file) still leaves a picture.
    return std::unexpected(std::string("jpeg: ") + tjGetErrorStr2(tj.get()));
  }
  // The whole file goes in, since libexif finds the EXIF segment of a JPEG itself.
  const int orientation = exif_orientation(bytes);
  if (!cmyk) return upright(std::move(raw), orientation);
  // Adobe's inverted CMYK, as libjpeg hands it over.
  cv::Mat rgb(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = raw.ptr<uint8_t>(y);
    uint8_t* out = rgb.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x, in += 4, out += 3) {
      const int k = in[3];
      // Stored values are inverted: 255 means no ink. The result is k reduced by the ink's share
      // of it: in = 128 and k = 200 give 200 - ((127 * 200) >> 8) = 200 - 99 = 101. Without ink it
      // is k itself, and with k = 0 it is black. The part taken off never exceeds k, so the cast
      // cannot wrap.
      for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(k - (((255 - in[c]) * k) >> 8));
    }
  }
  return upright(std::move(rgb), orientation);
}

// State shared by the libpng callbacks of one decode: the input, the read position and the message
// of a failure. It serves as both the error pointer and the read pointer.
struct PngRead {
  std::span<const uint8_t> bytes;
  size_t at = 0;
  std::string error;
};

void png_fail(png_structp png, png_const_charp message) {
  // Copied before the jump, because the message may live in a stack frame that the jump discards.
  static_cast<PngRead*>(png_get_error_ptr(png))->error = message ? message : "error";
  // libpng requires that an error handler does not return; this goes back to the setjmp in
  // png_read_rgb.
  png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

void png_from_memory(png_structp png, png_bytep out, size_t n) {
  auto* src = static_cast<PngRead*>(png_get_io_ptr(png));
  // The position never passes the end, so the subtraction cannot wrap. A request larger than what
  // is left fails as a whole.
  if (n > src->bytes.size() - src->at) png_error(png, "file ends early");
  std::memcpy(out, src->bytes.data() + src->at, n);
  src->at += n;
}

// Everything libpng may jump out of lives here: this frame holds no object
// with a destructor, so the jump back to setjmp skips nothing. Reads 8-bit
// RGB whatever the file holds (16-bit keeps the high byte, alpha is dropped,
// gray and palettes are expanded).
bool png_read_rgb(png_structp png, png_infop info, cv::Mat* out, std::vector<uint8_t>* exif) {
  if (setjmp(png_jmpbuf(png))) return false;
  // The error pointer was set to the PngRead when the reader was created; here the same object
  // becomes the data source.
  png_set_read_fn(png, png_get_error_ptr(png), png_from_memory);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &color, nullptr, nullptr, nullptr);
  // png_error does not return: it records the text through png_fail and makes this function return
  // false.
  if (!decodable_size(w, h)) png_error(png, "picture too large");
  png_uint_32 exif_size = 0;
  png_bytep exif_bytes = nullptr;
  if (png_get_eXIf_1(png, info, &exif_size, &exif_bytes) != 0 && exif_bytes) {
    // The bytes belong to the info structure and go away with it, so they are copied into the
    // caller's vector.
    exif->assign(exif_bytes, exif_bytes + exif_size);
  }
  if (depth > 8) png_set_strip_16(png);
  png_set_strip_alpha(png);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((color & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if ((color & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  // Seven passes for an interlaced file, otherwise one. Later passes fill in pixels between the
  // earlier ones, so each pass must get the same rows again.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Must follow png_read_update_info, which applies the requested conversions to the row size. A
  // row longer than three bytes per pixel would be written past the end of the raster's row.
  if (png_get_rowbytes(png, info) != size_t(w) * 3) png_error(png, "unexpected row layout");
  out->create(static_cast<int>(h), static_cast<int>(w), CV_8UC3);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < h; ++y)
      png_read_row(png, out->ptr<uint8_t>(static_cast<int>(y)), nullptr);
  }
  png_read_end(png, nullptr);
  return true;
}

std::expected<cv::Mat, std::string> decode_png(std::span<const uint8_t> bytes) {
  PngRead source{bytes, 0, {}};
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, png_fail, png_ignore_warning);
  if (!png) return std::unexpected("png: no reader");
  png_infop info = png_create_info_struct(png);
  // Raster and EXIF bytes live in this frame, outside the reach of the jump, so they are destroyed
  // normally after a failure.
  cv::Mat rgb;
  std::vector<uint8_t> exif;
  const bool ok = info && png_read_rgb(png, info, &rgb, &exif);
  // Runs after success and failure alike. The info pointer is null when its creation failed, and
  // the error text is then still empty.
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!ok)
    return std::unexpected("png: " +
                           (source.error.empty() ? std::string("no reader") : source.error));
  if (!exif.empty()) {
    // A PNG's eXIf chunk starts directly with the TIFF data, without the marker that libexif looks
    // for, so the marker is put in front.
    static constexpr uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    exif.insert(exif.begin(), std::begin(kExifHeader), std::end(kExifHeader));
  }
  return upright(std::move(rgb), exif_orientation(exif));
}
}  // namespace

std::expected<cv::Mat, std::string> decode_picture(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected("empty file");
  // HEIC and AVIF share one decoder, because libheif opens both containers.
  switch (sniff_picture_type(bytes)) {
    case PictureType::heic:
    case PictureType::avif:
      return decode_heif(bytes);
    case PictureType::jpeg:
      return decode_jpeg(bytes);
    case PictureType::png:
      return decode_png(bytes);
    default:
      return std::unexpected("picture does not decode");
  }
}

// PNG, JPEG and unknown types answer 1 from the first bytes alone, so a count does not promise
// that the file decodes. Only the HEIF family is opened here.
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
  // tellg gives -1 when the position cannot be told, as for a stream that cannot seek.
  if (size < 0) return std::unexpected("cannot read " + path);
  if (static_cast<size_t>(size) > limit) return std::unexpected("file too large: " + path);
  in.seekg(0);
  // Memory is taken only after the limit check. An empty file is a success with no bytes;
  // decode_picture is what refuses it.
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
    return std::unexpected("cannot read " + path);
  }
  return bytes;
}

namespace {
int percent(double quality) {
  // Shared by JPEG and HEIC: 0.85 becomes 85, 0 becomes 1, and anything above 1 becomes 100.
  return std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
}

std::expected<std::vector<uint8_t>, std::string> encode_jpeg(const cv::Mat& rgb, double quality) {
  tjhandle tj = tjInitCompress();
  if (!tj) return std::unexpected("jpeg: no compressor");
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // buf starts null, so TurboJPEG allocates the output itself and it must go back through tjFree.
  // The bytes and the error text are both copied out before the cleanup below.
  int rc = tjCompress2(tj, rgb.data, rgb.cols, static_cast<int>(rgb.step[0]), rgb.rows, TJPF_RGB,
                       &buf, &size, TJSAMP_420, percent(quality), TJFLAG_ACCURATEDCT);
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

// Writer callback of libheif. It appends, so the output stays whole even if it arrives in several
// blocks.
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
  err =
      heif_image_create(rgb.cols, rgb.rows, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
  // Each step runs only if the one before it succeeded, and err keeps the first failure. There is
  // no early return here, so the image and the encoder are released on all these paths.
  if (err.code == heif_error_Ok)
    err = heif_image_add_plane(img, heif_channel_interleaved, rgb.cols, rgb.rows, 8);
  if (err.code == heif_error_Ok) {
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    // The plane has its own stride, so the rows are copied one at a time.
    for (int y = 0; y < rgb.rows; ++y)
      std::memcpy(plane + static_cast<ptrdiff_t>(y) * stride, rgb.ptr(y), rgb.cols * 3);
    err = heif_context_encode_image(ctx.get(), img, encoder, nullptr, nullptr);
  }
  if (img) heif_image_release(img);
  heif_encoder_release(encoder);
  if (err.code != heif_error_Ok) return std::unexpected(std::string("heic: ") + err.message);
  std::vector<uint8_t> out;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = heif_collect;
  // Encoding only added the picture to the context; this step produces the file bytes.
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
  // Nothing is copied: the structure points at the caller's pixels, which the conversion to YUV
  // only reads. The cast is needed because the field is not const.
  pixels.pixels = const_cast<uint8_t*>(rgb.data);
  pixels.rowBytes = static_cast<uint32_t>(rgb.step[0]);
  // Preset to a failure, which stands if the colour conversion below does not succeed.
  std::expected<std::vector<uint8_t>, std::string> out = std::unexpected("avif: encode failed");
  if (avifImageRGBToYUV(image, &pixels) == AVIF_RESULT_OK) {
    avifEncoder* encoder = avifEncoderCreate();
    // libavif 0.11 speaks quantizers: 0 is lossless, 63 the worst.
    int q = static_cast<int>(std::lround((1.0 - std::clamp(quality, 0.0, 1.0)) * 63));
    // Equal bounds pin the quantizer to one value. Quality 0.8 gives 0.2 * 63 = 12.6, rounded to
    // 13; quality 1 gives 0.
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
    // The output was copied into the vector above, so libavif's buffer can be freed after either
    // result.
    avifRWDataFree(&data);
    avifEncoderDestroy(encoder);
  }
  avifImageDestroy(image);
  return out;
}
}  // namespace

std::expected<std::vector<uint8_t>, std::string> encode_picture(const cv::Mat& rgb,
                                                                PictureType type, double quality) {
  if (!usable(rgb)) return std::unexpected("no picture");
  // A view into a larger picture gets a packed copy; a continuous one is shared, as the encoders
  // only read it.
  cv::Mat contiguous = rgb.isContinuous() ? rgb : rgb.clone();
  switch (type) {
    case PictureType::heic:
      return encode_heic(contiguous, quality);
    case PictureType::avif:
      return encode_avif(contiguous, quality);
    // Every other type, PNG included, comes out as JPEG without an error, so the caller must label
    // the bytes accordingly.
    default:
      return encode_jpeg(contiguous, quality);
  }
}

}  // namespace corvak::tools
