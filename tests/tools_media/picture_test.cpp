/*
 * Checks picture measures on small synthetic images, and decoding on files built in memory. Some
 * files come from encode_picture; others are written directly with libpng and TurboJPEG, so the
 * decoder is not tested against its own encoder alone. For orientation, a grid of six coloured
 * cells is stored, an EXIF block is spliced into the file, and the decoded cells are compared with
 * a table of expected positions. Damaged files are made by cutting or changing bytes of good ones.
 */
#include "corvak_tool/picture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <string_view>

namespace corvak::tools {
namespace {

// cv::Mat takes rows before columns, so height comes first. The three channels are equal, which
// makes the picture gray.
cv::Mat flat(int w, int h, uint8_t v) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(v, v, v)); }

cv::Mat darkening(int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  // Falls from 255 in the first column to 0 in the last; with w = 9 the columns start 255, 224,
  // 192. The width must be at least 2, because w - 1 is the divisor.
  for (int x = 0; x < w; ++x) m.col(x).setTo(cv::Scalar::all(255 - x * 255 / (w - 1)));
  return m;
}

TEST(Measures, DhashOfFlatAndDarkeningPictures) {
  // The hash is 64 bits as 16 hex digits. Equal neighbours give 0 bits, and brightness falling to
  // the right gives 1 bits.
  EXPECT_EQ(dhash(flat(300, 200, 128)), "0000000000000000");
  EXPECT_EQ(dhash(darkening(640, 360)), "ffffffffffffffff");
  // Nine columns give 8 neighbour pairs on each of 8 rows, exactly the 64 bits.
  EXPECT_EQ(dhash(darkening(9, 8)), "ffffffffffffffff");
  EXPECT_FALSE(dhash(cv::Mat()));
}

TEST(Measures, SharpnessIsZeroWhenFlatAndGrowsWithDetail) {
  EXPECT_DOUBLE_EQ(netlik(flat(640, 360, 90)), 0);
  EXPECT_DOUBLE_EQ(netlik(flat(1, 1, 90)), 0);
  EXPECT_DOUBLE_EQ(netlik(flat(4000, 10, 90)), 0);  // very wide: 8 rows
  // Neighbouring pixels differ by the full 255, the strongest detail a picture can hold.
  cv::Mat checker(160, 160, CV_8UC3);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x)
      checker.at<cv::Vec3b>(y, x) = cv::Vec3b::all(((x + y) % 2) ? 255 : 0);
  EXPECT_GT(netlik(checker), 1000);
  // An empty picture gives 0 here, whereas dhash gives no value for it.
  EXPECT_EQ(netlik(cv::Mat()), 0);
}

TEST(Measures, GraySampleHasRequestedSizeTopRowFirst) {
  cv::Mat m = flat(50, 40, 0);
  // The white half ends at row 20 of 40, on the border between the two sample rows, so the first
  // and last samples are pure white and pure black.
  m.rowRange(0, 20).setTo(cv::Scalar::all(255));
  auto g = griOrnek(m, 4, 2);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->size(), 8u);
  EXPECT_EQ((*g)[0], 255);
  EXPECT_EQ((*g)[7], 0);
}

TEST(Measures, BrightnessMeanAndDeviation) {
  auto b = parlaklik(flat(10, 10, 255));
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->ort, 1.0, 1e-9);
  EXPECT_NEAR(b->sapma, 0.0, 1e-9);
  // Half the pixels are 1 and half 0 on the 0 to 1 scale, so the mean is 0.5 and each pixel lies
  // 0.5 from it.
  cv::Mat half = flat(32, 32, 0);
  half.colRange(0, 16).setTo(cv::Scalar::all(255));
  b = parlaklik(half);
  EXPECT_NEAR(b->ort, 0.5, 1e-9);
  EXPECT_NEAR(b->sapma, 0.5, 1e-9);
}

TEST(Pictures, EncodedFormatsDecodeBack) {
  cv::Mat m = darkening(64, 48);
  for (auto type : {PictureType::jpeg, PictureType::heic, PictureType::avif}) {
    auto bytes = encode_picture(m, type, 0.9);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(sniff_picture_type(*bytes), type);
    auto back = decode_picture(*bytes);
    ASSERT_TRUE(back) << back.error();
    // These formats are lossy, so the size is compared and not the pixels. Unequal sides would
    // expose swapped columns and rows.
    EXPECT_EQ(back->cols, 64);
    EXPECT_EQ(back->rows, 48);
  }
}

TEST(Pictures, BadBytesAreErrorsNotCrashes) {
  std::vector<uint8_t> junk(4096);
  // A fixed pattern, so each run feeds the decoder the same bytes, starting 13, 252.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 7919 + 13);
  EXPECT_FALSE(decode_picture(junk));
  EXPECT_FALSE(decode_picture({}));
  auto jpeg = encode_picture(darkening(64, 48), PictureType::jpeg, 0.8);
  ASSERT_TRUE(jpeg);
  // Twenty bytes keep the JPEG signature but have no room for the tables and the scan.
  std::vector<uint8_t> cut(jpeg->begin(), jpeg->begin() + 20);
  EXPECT_FALSE(decode_picture(cut));
  // The first box claims 24 bytes while 16 are present: the brand says HEIC, but no picture
  // follows.
  std::vector<uint8_t> fake_heif = {0,   0,   0,   24,  'f', 't', 'y', 'p',
                                    'h', 'e', 'i', 'c', 0,   0,   0,   0};
  EXPECT_FALSE(decode_picture(fake_heif));
  EXPECT_FALSE(picture_count(fake_heif));
}

// Files as cameras and other programs write them: the helpers see these, not
// only what encode_picture makes.
std::vector<uint8_t> png_of(const std::vector<uint8_t>& pixels, int w, int h, png_uint_32 format) {
  png_image image{};
  // libpng's simplified interface needs the version set and the other fields zeroed, which the
  // braces above do.
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = format;
  png_alloc_size_t size = 0;
  // With no buffer this call just reports the size needed; the second call writes. The row stride
  // of 0 means tightly packed rows. EXPECT is used because ASSERT cannot return from a function
  // that has a result.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
      << image.message;
  out.resize(size);
  return out;
}

std::vector<uint8_t> jpeg_of(const std::vector<uint8_t>& pixels, int w, int h, int format,
                             int sampling) {
  tjhandle tj = tjInitCompress();
  // A null buffer lets TurboJPEG allocate the output, so the bytes are copied out before tjFree
  // releases it.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(tj, pixels.data(), w, 0, h, format, &buf, &size, sampling, 95, 0), 0)
      << tjGetErrorStr2(tj);
  std::vector<uint8_t> out(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

// A little-endian TIFF block whose first directory holds only Orientation.
std::vector<uint8_t> orientation_tiff(int orientation) {
  // The directory starts at offset 8 and has one entry: tag 0x0112, type 3 (a 16-bit number),
  // count 1, then the value. Four zero bytes say that no directory follows, which makes 26 bytes
  // in all.
  return {'I',
          'I',
          0x2A,
          0,
          8,
          0,
          0,
          0,
          1,
          0,
          0x12,
          0x01,
          3,
          0,
          1,
          0,
          0,
          0,
          static_cast<uint8_t>(orientation),
          0,
          0,
          0,
          0,
          0,
          0,
          0};
}

std::vector<uint8_t> with_jpeg_exif(std::vector<uint8_t> jpeg, int orientation) {
  std::vector<uint8_t> tiff = orientation_tiff(orientation);
  // The segment length counts its own 2 bytes, the 6 of the Exif header and the 26 of the TIFF
  // block, 34 in all. It fits the low byte, so the high one is 0.
  std::vector<uint8_t> app1 = {
      0xFF, 0xE1, 0, static_cast<uint8_t>(2 + 6 + tiff.size()), 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  // Offset 2 is right after the start-of-image marker, which must stay first.
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

uint32_t png_crc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The CRC-32 of PNG, one bit at a time: 0 - (c & 1) is all ones when the low bit is set and
    // zero otherwise, so the polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
  }
  return ~c;
}

// An eXIf chunk right after the header chunk (signature 8 + IHDR 25 bytes).
std::vector<uint8_t> with_png_exif(std::vector<uint8_t> png, int orientation) {
  std::vector<uint8_t> tiff = orientation_tiff(orientation);
  // The length field counts the data alone, not the type or the CRC.
  std::vector<uint8_t> chunk = {0, 0, 0, static_cast<uint8_t>(tiff.size()), 'e', 'X', 'I', 'f'};
  chunk.insert(chunk.end(), tiff.begin(), tiff.end());
  // The CRC covers type and data, so the 4 length bytes are skipped. It is then appended with the
  // high byte first.
  uint32_t crc = png_crc(chunk.data() + 4, chunk.size() - 4);
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<uint8_t>(crc >> shift));
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  return png;
}

cv::Vec3b cell_colour(int i) {
  // For cells 0 to 5 red runs from 10 to 210 and green from 250 to 50, so nothing overflows. Cells
  // next to each other in number differ by 40 in both, far beyond the tolerance used for JPEG.
  return {static_cast<uint8_t>(10 + 40 * i), static_cast<uint8_t>(250 - 40 * i),
          static_cast<uint8_t>(i % 2 ? 230 : 20)};
}

// Which stored cell (column, row) of a cols x rows grid shows at (x, y) once
// the picture is turned upright, for each EXIF orientation.
std::pair<int, int> stored_cell(int orientation, int x, int y, int cols, int rows) {
  // Orientations 5 to 8 exchange the axes, so x then picks a stored row. With 3 x 2 cells and
  // orientation 6, the upright corner (0, 0) shows stored cell (0, 1), the lower left one.
  switch (orientation) {
    case 2:
      return {cols - 1 - x, y};
    case 3:
      return {cols - 1 - x, rows - 1 - y};
    case 4:
      return {x, rows - 1 - y};
    case 5:
      return {y, x};
    case 6:
      return {y, rows - 1 - x};
    case 7:
      return {cols - 1 - y, rows - 1 - x};
    case 8:
      return {cols - 1 - y, x};
    default:
      return {x, y};
  }
}

// Stored as 3 x 2 cells of `side` pixels, every cell its own colour.
std::vector<uint8_t> cells_rgb(int side) {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < 2 * side; ++y)
    for (int x = 0; x < 3 * side; ++x) {
      // Cells are numbered row by row: with side 16, the pixel at x = 40, y = 20 is in cell 1 * 3
      // + 2 = 5.
      cv::Vec3b c = cell_colour((y / side) * 3 + x / side);
      rgb.insert(rgb.end(), {c[0], c[1], c[2]});
    }
  return rgb;
}

void expect_upright(const cv::Mat& m, int orientation, int side, int tolerance) {
  const bool turned = orientation >= 5 && orientation <= 8;
  // The loops below take their limits from the picture, so a wrong size has to stop the check
  // first.
  ASSERT_EQ(m.cols, (turned ? 2 : 3) * side) << "orientation " << orientation;
  ASSERT_EQ(m.rows, (turned ? 3 : 2) * side) << "orientation " << orientation;
  for (int y = 0; y < m.rows / side; ++y)
    for (int x = 0; x < m.cols / side; ++x) {
      auto [cx, cy] = stored_cell(orientation, x, y, 3, 2);
      cv::Vec3b want = cell_colour(cy * 3 + cx);
      // Samples the middle of the cell, away from borders where JPEG may blend colours; with side
      // 1 this is the pixel itself.
      cv::Vec3b got = m.at<cv::Vec3b>(y * side + side / 2, x * side + side / 2);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], tolerance)
            << "orientation " << orientation << " cell " << x << "," << y;
    }
}

TEST(Pictures, ExifOrientationTurnsPngAndJpegUpright) {
  // PNG is lossless, so cells of one pixel are enough and must match exactly.
  const std::vector<uint8_t> png = png_of(cells_rgb(1), 3, 2, PNG_FORMAT_RGB);
  // Cells of 16 pixels line up with the 8 x 8 JPEG blocks, and 4:4:4 keeps colour at full
  // resolution, so a small tolerance is enough.
  const std::vector<uint8_t> jpeg = jpeg_of(cells_rgb(16), 48, 32, TJPF_RGB, TJSAMP_444);
  for (int orientation = 0; orientation <= 9; ++orientation) {
    // 0 and 9 are not orientations: the stored pixels stand as they are.
    auto from_png = decode_picture(with_png_exif(png, orientation));
    ASSERT_TRUE(from_png) << from_png.error();
    expect_upright(*from_png, orientation, 1, 0);
    auto from_jpeg = decode_picture(with_jpeg_exif(jpeg, orientation));
    ASSERT_TRUE(from_jpeg) << from_jpeg.error();
    expect_upright(*from_jpeg, orientation, 16, 6);
  }
}

TEST(Pictures, PngKindsDecodeToTheirRgb) {
  const struct {
    const char* kind;
    png_uint_32 format;
    // The 16-bit row is in the byte order of a little-endian machine: 0x12, 0xAB is the value
    // 0xAB12, whose high byte 0xAB is expected.
    std::vector<uint8_t> stored;  // one pixel in the file's own layout
    cv::Vec3b rgb;
  } rows[] = {
      {"rgb", PNG_FORMAT_RGB, {200, 100, 50}, {200, 100, 50}},
      // A see-through pixel keeps its colour: alpha is dropped, not blended.
      {"rgba", PNG_FORMAT_RGBA, {200, 100, 50, 0}, {200, 100, 50}},
      {"gray", PNG_FORMAT_GRAY, {77}, {77, 77, 77}},
      {"gray and alpha", PNG_FORMAT_GA, {77, 10}, {77, 77, 77}},
      // 16 bits a channel, big-endian once written: the high byte stays.
      {"16-bit", PNG_FORMAT_LINEAR_RGB, {0x12, 0xAB, 0x34, 0x7F, 0xFF, 0x00}, {0xAB, 0x7F, 0x00}},
  };
  for (const auto& row : rows) {
    const size_t px = row.stored.size();
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 6; ++i) pixels.insert(pixels.end(), row.stored.begin(), row.stored.end());
    auto m = decode_picture(png_of(pixels, 3, 2, row.format));
    ASSERT_TRUE(m) << row.kind << ": " << m.error();
    // Gray and 16-bit files must also come out as three channels of 8 bits, so callers meet one
    // pixel layout.
    ASSERT_EQ(m->type(), CV_8UC3) << row.kind;
    ASSERT_EQ(m->size(), cv::Size(3, 2)) << row.kind << " (" << px << " bytes a pixel)";
    EXPECT_EQ(m->at<cv::Vec3b>(1, 2), row.rgb) << row.kind;
  }
}

TEST(Pictures, JpegKindsDecodeToTheirRgb) {
  const struct {
    const char* kind;
    int format;
    int sampling;
    std::vector<uint8_t> stored;
    // For the CMYK row, 200 * 220 / 255 is about 172.5, within the tolerance of 3 around 173.
    cv::Vec3b rgb;
  } rows[] = {
      {"rgb", TJPF_RGB, TJSAMP_420, {200, 100, 50}, {200, 100, 50}},
      {"gray", TJPF_GRAY, TJSAMP_GRAY, {77}, {77, 77, 77}},
      // Print files: inverted CMYK, each channel scaled by the black one.
      {"cmyk", TJPF_CMYK, TJSAMP_444, {200, 100, 50, 220}, {173, 87, 44}},
  };
  for (const auto& row : rows) {
    std::vector<uint8_t> pixels;
    // With 4:2:0 sampling, 16 x 16 pixels are exactly one coding unit, so no padding is involved.
    for (int i = 0; i < 16 * 16; ++i)
      pixels.insert(pixels.end(), row.stored.begin(), row.stored.end());
    auto m = decode_picture(jpeg_of(pixels, 16, 16, row.format, row.sampling));
    ASSERT_TRUE(m) << row.kind << ": " << m.error();
    ASSERT_EQ(m->type(), CV_8UC3) << row.kind;
    ASSERT_EQ(m->size(), cv::Size(16, 16)) << row.kind;
    cv::Vec3b got = m->at<cv::Vec3b>(8, 8);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], row.rgb[c], 3) << row.kind << " channel " << c;
  }
}

TEST(Pictures, DamagedAndUnknownFilesAreErrors) {
  const std::vector<uint8_t> png = png_of(cells_rgb(8), 24, 16, PNG_FORMAT_RGB);
  std::vector<uint8_t> jpeg = jpeg_of(cells_rgb(16), 48, 32, TJPF_RGB, TJSAMP_420);
  std::vector<uint8_t> damaged = png;
  const std::string_view idat = "IDAT";
  auto data = std::search(damaged.begin(), damaged.end(), idat.begin(), idat.end());
  ASSERT_NE(data, damaged.end());
  // Counted from the chunk name, bytes 4 and 5 are the zlib header, and byte 6 is the first of the
  // compressed data.
  data[6] ^= 0xFF;
  std::vector<uint8_t> huge = jpeg;
  // Starts after the start-of-image marker, and stops early enough that i + 8 stays inside the
  // file. In the frame header, height is at offsets 5 and 6 and width at 7 and 8; 0xFDE8 is 65000.
  for (size_t i = 2; i + 8 < huge.size(); ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {  // frame header: height, then width
      huge[i + 5] = huge[i + 7] = 0xFD;
      huge[i + 6] = huge[i + 8] = 0xE8;
      break;
    }
  }
  // The 12 bytes taken off the second PNG are its whole end chunk: length, type and CRC, 4 bytes
  // each, with no data.
  const struct {
    const char* kind;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {"png cut in its data", {png.begin(), png.begin() + static_cast<ptrdiff_t>(png.size() / 2)}},
      {"png without its end", {png.begin(), png.end() - 12}},
      {"png with damaged image data", damaged},
      {"png signature only", {png.begin(), png.begin() + 8}},
      // 65000 x 65000 pixels would take 12 GB: refused from the header.
      {"jpeg claiming a huge frame", huge},
      {"bitmap", {'B', 'M', 0x46, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0}},
  };
  for (const auto& row : rows) {
    auto m = decode_picture(row.bytes);
    ASSERT_FALSE(m) << row.kind;
    // A refusal must also carry a message.
    EXPECT_FALSE(m.error().empty()) << row.kind;
  }
  // A JPEG cut inside its scan still gives its picture, the missing part mid-gray.
  size_t scan = 0;
  while (scan + 1 < jpeg.size() && !(jpeg[scan] == 0xFF && jpeg[scan + 1] == 0xDA)) ++scan;
  auto cut = decode_picture(std::vector<uint8_t>(
      jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>((scan + jpeg.size()) / 2)));
  ASSERT_TRUE(cut) << cut.error();
  ASSERT_EQ(cut->size(), cv::Size(48, 32));
  // Row 31, column 47 is the last pixel, so it belongs to the part that was cut off.
  EXPECT_NEAR(cut->at<cv::Vec3b>(31, 47)[0], 128, 2);
}

}  // namespace
}  // namespace corvak::tools
