// A movie's first frame from the ranges a phone link would serve, on movies
// made by ffmpeg with the moov box in front and at the end, with B-frames.
#include "first_frame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <libexif/exif-data.h>

#include "harness.h"
#include "jpeg.h"
#include "katalog.h"

namespace corvak::tools::telefon {
namespace {

TEST(FirstFrame, IsDecodedFromTheMoovAndTheFirstSamplesOnly) {
  corvak::testing::TempDir tmp;
  struct Row {
    const char* name;
    const char* codec;
    const char* flags;
  };
  // By default ffmpeg writes moov after the media data; faststart moves it to the front. With up
  // to three B-frames in a row, decoding order differs from display order, so the first sample
  // stored can't simply be assumed to stand alone in time.
  for (auto row : {Row{"end.mov", "libx264 -bf 3", ""},
                   Row{"front.mp4", "libx264 -bf 3", "-movflags +faststart"},
                   Row{"hevc.mov", "libx265 -x265-params log-level=none -tag:v hvc1", ""}}) {
    SCOPED_TRACE(row.name);
    const auto path = (tmp.path() / row.name).string();
    // red on the left, blue on the right, for four seconds with sound beside it
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i "
        "\"color=red:size=160x90:rate=25,drawbox=x=80:w=80:h=90:color=blue:t=fill\" "
        "-f lavfi -i sine=frequency=440 -t 4 -c:v " +
        std::string(row.codec) + " -pix_fmt yuv420p -c:a aac -shortest " + row.flags + " " + path;
    // The test needs an ffmpeg on the path with both encoders; a missing one ends it here.
    ASSERT_EQ(std::system(make.c_str()), 0);
    // Opening at the end makes tellg give the file's size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::uint64_t>(file.tellg());
    std::uint64_t bytes_read = 0;
    // Serves ranges as a device would and counts the bytes really handed out. A read that met the
    // end leaves the stream failed, and seekg would then do nothing, hence the clear first. gcount
    // cuts the buffer to what was there, so a range over the end comes back short.
    ReadAt read = [&](std::uint64_t offset,
                      std::size_t length) -> std::expected<std::vector<std::uint8_t>, std::string> {
      std::vector<std::uint8_t> buffer(length);
      file.clear();
      file.seekg(static_cast<std::streamoff>(offset));
      file.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(length));
      buffer.resize(static_cast<std::size_t>(file.gcount()));
      bytes_read += buffer.size();
      return buffer;
    };
    auto ranges = first_frame_ranges(read, size);
    ASSERT_TRUE(ranges) << ranges.error();
    ASSERT_GE(ranges->size(), 3u);  // ftyp, the other boxes' headers, moov, the first samples
    // The sum is taken over the planned ranges, before the samples are fetched; under half the
    // file shows that the plan leaves out most of the media data.
    std::uint64_t needed = 0;
    for (const auto& r : *ranges) needed += r.length;
    EXPECT_LT(needed, size / 2);
    // Finding the ranges has already read through the same counter, so it starts again to measure
    // the image call alone.
    bytes_read = 0;
    // The 160x90 frame is scaled to a width of 64, a factor of 0.4, which gives the height of 36.
    auto image = first_frame_image(read, size, tmp.path().string(), 64);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 36);
    EXPECT_LT(bytes_read, size) << "the whole movie was read";
    // Pixels are packed rows of three bytes: (8, 18) starts at (18 * 64 + 8) * 3 = 3480. The
    // colours meet at x = 32, so both sampled points lie 24 pixels from the edge, and the loose
    // limits allow for lossy coding.
    auto at = [&](int x, int y) { return &image->rgb[(std::size_t(y) * image->width + x) * 3]; };
    EXPECT_GT(at(8, 18)[0], 200);  // red
    EXPECT_LT(at(8, 18)[2], 60);
    EXPECT_GT(at(56, 18)[2], 200);  // blue
    EXPECT_LT(at(56, 18)[0], 60);
    // The temporary directory was also given as the working directory, so a copy left behind would
    // be found here.
    int left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
      if (entry.path().filename().string().starts_with(".ilk-kare-")) ++left;
    EXPECT_EQ(left, 0) << "the sparse copy is removed";
  }
}

// The import screen's picture for an iPhone movie: the simulated AFC device
// serves no thumbnail, so it is made from the movie's own bytes.
TEST(FirstFrame, AnIphoneMovieGetsItsThumbnailFromItsBytes) {
  corvak::testing::TempDir tmp;
  const auto movie = tmp.path() / "IMG_9.MOV";
  ASSERT_EQ(std::system(
                ("ffmpeg -v error -y -f lavfi -i color=green:size=160x90:rate=25 -t 2 -c:v libx264 "
                 "-pix_fmt yuv420p " +
                 movie.string())
                    .c_str()),
            0);
  const nlohmann::json device{{"uuid", "U1"},
                              {"name", "Deniz"},
                              {"kind", "iPhone"},
                              {"vendor", 1452},
                              {"files",
                               {{{"path", "DCIM/100APPLE/IMG_9.MOV"},
                                 {"source", movie.string()},
                                 {"size", std::filesystem::file_size(movie)},
                                 {"duration", 2},
                                 {"thumbnail", "from_bytes"},
                                 {"thumbnail_delay", 0.1}}}}};
  test::Harness h(nlohmann::json{{"devices", {device}}});
  h.advance(1);
  h.take();
  const auto target = tmp.path() / "kapak.jpg";
  // klasor and ad together must match the path listed for the device, DCIM/100APPLE/IMG_9.MOV;
  // hedef is where the picture is to be written.
  h.send({{"komut", "kare"},
          {"id", "U1"},
          {"klasor", "100APPLE"},
          {"ad", "IMG_9.MOV"},
          {"hedef", target.string()}});
  h.advance(1);
  const auto answers = h.of("kare");
  // The count is asserted before the first answer is indexed.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["yol"], target.string()) << answers[0].dump();
  // The answer carries just the path, so the written file is decoded to prove that it holds a
  // picture.
  std::ifstream in(target, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  auto decoded = decode_jpeg(bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_GT(decoded->width, 0);
  const auto* middle =
      &decoded->rgb[(std::size_t(decoded->height / 2) * decoded->width + decoded->width / 2) * 3];
  // ffmpeg's green is (0, 128, 0), not full green, so the limit has to stay below 128.
  EXPECT_GT(middle[1], 100);  // green
  EXPECT_LT(middle[0], 60);
}

// A photo's picture is the thumbnail its EXIF block carries, never the photo
// itself decoded: the block is all a phone link has to serve for it.
TEST(FirstFrame, AJpegPhotoGivesItsExifThumbnailAndOtherPhotosNone) {
  corvak::testing::TempDir tmp;
  auto solid = [](int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Image image{w, h, {}};
    for (int i = 0; i < w * h; ++i) image.rgb.insert(image.rgb.end(), {r, g, b});
    return image;
  };
  auto bytes_of = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
  };
  const auto photo_path = tmp.path() / "photo.jpg";
  const auto thumb_path = tmp.path() / "thumb.jpg";
  // Photo and thumbnail differ in both colour and size, so the result shows which of them was
  // decoded.
  ASSERT_TRUE(write_jpeg(photo_path.string(), solid(320, 240, 220, 20, 20), 90, 1));  // red photo
  ASSERT_TRUE(
      write_jpeg(thumb_path.string(), solid(40, 30, 20, 200, 20), 90, 1));  // green thumbnail
  const auto photo = bytes_of(photo_path);
  const auto thumb = bytes_of(thumb_path);

  // An APP1 block holding the thumbnail, put right after the photo's SOI.
  ExifData* exif = exif_data_new();
  ASSERT_NE(exif, nullptr);
  exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
  // The ExifData takes ownership and releases this buffer with free, so it needs a malloc copy and
  // not the vector's own memory.
  exif->data = static_cast<unsigned char*>(std::malloc(thumb.size()));
  std::memcpy(exif->data, thumb.data(), thumb.size());
  exif->size = static_cast<unsigned int>(thumb.size());
  ExifEntry* compression = exif_entry_new();
  // The entry has to be in its directory before it is initialised, since it takes the byte order
  // from there. The directory keeps its own reference, so ours can be dropped afterwards.
  exif_content_add_entry(exif->ifd[EXIF_IFD_1], compression);
  exif_entry_initialize(compression, EXIF_TAG_COMPRESSION);
  exif_entry_unref(compression);
  unsigned char* block = nullptr;
  unsigned int block_size = 0;
  // The saved block is a separate allocation that starts with the Exif header. It stays valid
  // after the unref and is ours to free.
  exif_data_save_data(exif, &block, &block_size);
  exif_data_unref(exif);
  ASSERT_NE(block, nullptr);
  // SOI, then the APP1 marker and its big-endian length, which counts its own two bytes but not
  // the marker: a block of 1000 bytes gives 1002, stored as 03 EA. Block and length together must
  // fit in 16 bits.
  std::vector<std::uint8_t> with_thumb{0xFF,
                                       0xD8,
                                       0xFF,
                                       0xE1,
                                       static_cast<std::uint8_t>((block_size + 2) >> 8),
                                       static_cast<std::uint8_t>((block_size + 2) & 0xFF)};
  with_thumb.insert(with_thumb.end(), block, block + block_size);
  std::free(block);
  // The first two bytes are skipped because the new file already has its SOI.
  with_thumb.insert(with_thumb.end(), photo.begin() + 2, photo.end());

  // The reader holds a reference, so the vector passed in must outlive it. A range past the end
  // gives no bytes and one across the end is cut: with 100 bytes, 20 from offset 90 gives 10.
  auto reader = [](const std::vector<std::uint8_t>& data) -> ReadAt {
    return [&data](std::uint64_t offset,
                   std::size_t length) -> std::expected<std::vector<std::uint8_t>, std::string> {
      if (offset >= data.size()) return std::vector<std::uint8_t>{};
      const auto end = std::min<std::size_t>(data.size(), offset + length);
      return std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                       data.begin() + static_cast<std::ptrdiff_t>(end));
    };
  };
  MediaItem item;
  item.type = MediaType::image;
  item.name = "IMG_1.JPG";
  item.size = with_thumb.size();
  ASSERT_FALSE(videoMu(item));
  auto picture = picture_from_bytes(item, reader(with_thumb), tmp.path().string());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 40);
  EXPECT_EQ(picture->height, 30);
  // The centre of the 40x30 picture, at byte (15 * 40 + 20) * 3 = 1860.
  const auto* middle = &picture->rgb[(std::size_t(15) * 40 + 20) * 3];
  EXPECT_GT(middle[1], 150);  // the green thumbnail, not the red photo
  EXPECT_LT(middle[0], 80);

  // A JPEG whose EXIF block has no thumbnail, and a HEIC photo, get none.
  item.size = photo.size();
  EXPECT_FALSE(picture_from_bytes(item, reader(photo), tmp.path().string()));
  // These are the same bytes that gave a thumbnail above, so the name alone makes the difference.
  item.name = "IMG_2.HEIC";
  item.size = with_thumb.size();
  EXPECT_FALSE(picture_from_bytes(item, reader(with_thumb), tmp.path().string()));
}

TEST(FirstFrame, AFileWithoutAMovieSaysWhy) {
  // Read as a box header, four bytes of 0x41 claim a size of 1094795585, far beyond the 4096 bytes
  // there are, and no moov can be found.
  const std::vector<std::uint8_t> junk(4096, 0x41);
  ReadAt read = [&](std::uint64_t offset,
                    std::size_t length) -> std::expected<std::vector<std::uint8_t>, std::string> {
    if (offset >= junk.size()) return std::vector<std::uint8_t>{};
    auto end = std::min<std::size_t>(junk.size(), offset + length);
    return std::vector<std::uint8_t>(junk.begin() + offset, junk.begin() + end);
  };
  EXPECT_FALSE(first_frame_ranges(read, junk.size()));
}

}  // namespace
}  // namespace corvak::tools::telefon
