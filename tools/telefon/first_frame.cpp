/*
 * Makes a small preview of a media item while reading only parts of it through a ReadAt callback.
 * For a video, it walks the box headers, loads the moov, locates the first video chunk and copies
 * just those ranges into a sparse temporary file that the video decoder opens. For a JPEG, it
 * decodes the thumbnail embedded in the EXIF data. Every size read from the file is checked
 * against its container before use.
 */
#include "first_frame.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <optional>

#include <libexif/exif-data.h>

#include "corvak_tool/video.h"
#include "jpeg.h"
#include "katalog.h"

namespace corvak::tools::telefon {
namespace {

constexpr std::size_t kMaxSamples = 16;
constexpr std::uint64_t kMaxSampleBytes = 16ull << 20;
constexpr std::uint64_t kMaxMoovBytes = 64ull << 20;

// Reads a big-endian number. There is no bounds check here, so callers first make sure that at +
// bytes lies within b.
std::uint64_t be(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + i];
  return v;
}

// start is a file offset when the box comes from top_boxes() and an offset into the moov buffer
// when it comes from children(). header is 8, or 16 when the box carries a 64-bit size.
struct Box {
  std::string type;
  std::uint64_t start = 0, header = 0, size = 0;
  std::uint64_t body() const { return start + header; }
  std::uint64_t end() const { return start + size; }
};

// The boxes of `bytes` between `from` and `to` (the moov, read whole).
std::vector<Box> children(const std::vector<std::uint8_t>& bytes, std::uint64_t from,
                          std::uint64_t to) {
  std::vector<Box> out;
  for (std::uint64_t at = from; at + 8 <= to;) {
    Box box{std::string(bytes.begin() + at + 4, bytes.begin() + at + 8), at, 8, be(bytes, at, 4)};
    // In this format a size of 1 means that the real size follows as 64 bits, and 0 means that the
    // box runs to the end of its container.
    if (box.size == 1) {
      if (at + 16 > to) break;
      box.size = be(bytes, at + 8, 8);
      box.header = 16;
    } else if (box.size == 0) {
      box.size = to - at;
    }
    // Comparing with the space left avoids an overflow in at + size, and requiring at least the
    // header means that the loop always moves forward. Boxes found before a bad one are kept.
    if (box.size < box.header || box.size > to - at) break;
    out.push_back(box);
    at += box.size;
  }
  return out;
}

std::optional<Box> child(const std::vector<Box>& boxes, std::string_view type) {
  auto found = std::ranges::find(boxes, type, &Box::type);
  if (found == boxes.end()) return std::nullopt;
  return *found;
}

// The top-level boxes, read by their headers alone.
std::expected<std::vector<Box>, std::string> top_boxes(const ReadAt& read,
                                                       std::uint64_t file_size) {
  std::vector<Box> out;
  for (std::uint64_t at = 0; at + 8 <= file_size;) {
    // 16 bytes cover both header forms. A last box of only 8 bytes returns fewer, which is
    // accepted.
    auto head = read(at, 16);
    if (!head) return std::unexpected(head.error());
    if (head->size() < 8) break;
    Box box{std::string(head->begin() + 4, head->begin() + 8), at, 8, be(*head, 0, 4)};
    if (box.size == 1 && head->size() >= 16) {
      box.size = be(*head, 8, 8);
      box.header = 16;
    } else if (box.size == 0) {
      box.size = file_size - at;
    }
    if (box.size < box.header || box.size > file_size - at) break;
    out.push_back(box);
    at += box.size;
  }
  return out;
}

// The first video track's first chunk: its offset and the sizes of its samples.
std::expected<ByteRange, std::string> first_video_samples(const std::vector<std::uint8_t>& moov,
                                                          std::uint64_t file_size) {
  for (const Box& trak : children(moov, 8, moov.size())) {
    if (trak.type != "trak") continue;
    const auto in_trak = children(moov, trak.body(), trak.end());
    const auto mdia = child(in_trak, "mdia");
    if (!mdia) continue;
    const auto in_mdia = children(moov, mdia->body(), mdia->end());
    const auto hdlr = child(in_mdia, "hdlr");
    const auto minf = child(in_mdia, "minf");
    // The handler type is the third 4-byte field of the hdlr body, hence the 12 bytes.
    if (!hdlr || !minf || hdlr->size < hdlr->header + 12) continue;
    if (std::memcmp(moov.data() + hdlr->body() + 8, "vide", 4) != 0) continue;
    const auto stbl = child(children(moov, minf->body(), minf->end()), "stbl");
    if (!stbl) continue;
    const auto in_stbl = children(moov, stbl->body(), stbl->end());
    const auto stco = child(in_stbl, "stco");
    const auto co64 = child(in_stbl, "co64");
    const auto stsz = child(in_stbl, "stsz");
    const auto stsc = child(in_stbl, "stsc");
    // stco holds 32-bit chunk offsets and co64 holds 64-bit ones; stco is preferred when both
    // exist. The entry count is at body + 4 and the first offset at body + 8.
    const auto offsets = stco ? stco : co64;
    if (!offsets || !stsz || offsets->size < offsets->header + 8 + (co64 && !stco ? 8 : 4) ||
        stsz->size < stsz->header + 12)
      return std::unexpected("örnek tabloları eksik");
    if (be(moov, offsets->body() + 4, 4) == 0) return std::unexpected("parça yok");
    const std::uint64_t chunk = be(moov, offsets->body() + 8, stco ? 4 : 8);
    // The first stsc entry tells how many samples the first chunk holds. Without a usable table
    // one sample is assumed.
    std::uint64_t per_chunk = 1;
    if (stsc && stsc->size >= stsc->header + 20 && be(moov, stsc->body() + 4, 4) > 0)
      per_chunk = std::max<std::uint64_t>(1, be(moov, stsc->body() + 12, 4));
    // A nonzero fixed size applies to every sample, and there is then no size table to read. With
    // 30 samples in the chunk, 200 in the track and fixed 0, the first 16 table entries are added
    // up.
    const std::uint64_t fixed = be(moov, stsz->body() + 4, 4);
    const std::uint64_t count = be(moov, stsz->body() + 8, 4);
    const std::uint64_t samples = std::min<std::uint64_t>({per_chunk, count, kMaxSamples});
    std::uint64_t length = 0;
    for (std::uint64_t i = 0; i < samples; ++i) {
      const std::uint64_t at = stsz->body() + 12 + 4 * i;
      if (fixed == 0 && at + 4 > stsz->end()) break;
      length += fixed != 0 ? fixed : be(moov, at, 4);
    }
    length = std::min(length, kMaxSampleBytes);
    if (chunk >= file_size || length == 0) return std::unexpected("ilk örnek dosyanın dışında");
    // The chunk start was checked to be inside the file, so the subtraction cannot wrap, and the
    // range ends at the end of the file at the latest.
    return ByteRange{chunk, std::min(length, file_size - chunk)};
  }
  return std::unexpected("görüntü izi yok");
}

}  // namespace

std::expected<std::vector<ByteRange>, std::string> first_frame_ranges(const ReadAt& read,
                                                                      std::uint64_t file_size) {
  auto boxes = top_boxes(read, file_size);
  if (!boxes) return std::unexpected(boxes.error());
  auto moov_box = std::ranges::find(*boxes, "moov", &Box::type);
  if (moov_box == boxes->end()) return std::unexpected("moov kutusu yok");
  if (moov_box->size > kMaxMoovBytes) return std::unexpected("moov kutusu çok büyük");
  auto moov = read(moov_box->start, moov_box->size);
  if (!moov) return std::unexpected(moov.error());
  // The parser takes its limits from the buffer's size, so a short read is refused here.
  if (moov->size() != moov_box->size) return std::unexpected("moov kesik");
  auto samples = first_video_samples(*moov, file_size);
  if (!samples) return std::unexpected(samples.error());
  // The demuxer walks the top-level boxes by their headers and knows the
  // file by its ftyp; the rest of the media data is never read.
  std::vector<ByteRange> ranges;
  for (const Box& box : *boxes) {
    if (box.type == "moov") continue;
    const bool whole = box.type == "ftyp" && box.size <= 4096;
    // A 24-byte ftyp is taken whole, while an mdat of many megabytes adds only its 8 or 16 header
    // bytes.
    ranges.push_back({box.start, whole ? box.size : box.header});
  }
  ranges.push_back({moov_box->start, moov_box->size});
  ranges.push_back(*samples);
  return ranges;
}

std::expected<Image, std::string> first_frame_image(const ReadAt& read, std::uint64_t file_size,
                                                    const std::string& work_folder, int max_side) {
  auto ranges = first_frame_ranges(read, file_size);
  if (!ranges) return std::unexpected(ranges.error());
  static std::atomic<unsigned> made{0};
  // The process id and the counter keep names apart between processes and between threads of this
  // one. O_EXCL below refuses a name that already exists.
  const std::string path = work_folder + "/.ilk-kare-" + std::to_string(::getpid()) + "-" +
                           std::to_string(made.fetch_add(1)) + ".mov";
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("geçici dosya açılamadı");
  // Declared before the video session, so it is destroyed after it: the file is removed once the
  // session is gone, on every return path.
  struct Removed {
    std::string path;
    ~Removed() { ::unlink(path.c_str()); }
  } removed{path};
  // The file gets its full length first, so each range lands at its original offset and the
  // offsets inside the moov still hold. The gaps read as zeros.
  bool written = ::ftruncate(fd, static_cast<off_t>(file_size)) == 0;
  for (const auto& range : *ranges) {
    if (!written) break;
    auto bytes = read(range.offset, range.length);
    written =
        bytes && ::pwrite(fd, bytes->data(), bytes->size(), static_cast<off_t>(range.offset)) ==
                     static_cast<ssize_t>(bytes->size());
  }
  ::close(fd);
  if (!written) return std::unexpected("film parçaları okunamadı");
  auto session = tools::VideoSession::open(path);
  if (!session) return std::unexpected(session.error());
  auto frame = session->frame_at(0, {.max_w = max_side, .max_h = max_side, .tolerance = {}});
  if (!frame) return std::unexpected(frame.error());
  if (frame->empty() || frame->type() != CV_8UC3) return std::unexpected("kare çözülemedi");
  Image image{frame->cols, frame->rows, {}};
  image.rgb.resize(std::size_t(frame->cols) * frame->rows * 3);
  // Copied row by row because an OpenCV matrix may have padding between rows, while Image has
  // none.
  for (int y = 0; y < frame->rows; ++y)
    std::memcpy(image.rgb.data() + std::size_t(y) * frame->cols * 3, frame->ptr(y),
                std::size_t(frame->cols) * 3);
  return image;
}

namespace {

// Only the last extension counts, in any case: "a.JPG" matches, "a.jpg.png" does not.
bool jpeg_name(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "jpg" || ext == "jpeg";
}

// The EXIF thumbnail sits in the APP1 block at the head of the file.
std::optional<Image> exif_thumbnail(const ReadAt& read, std::uint64_t size) {
  // An APP1 block has a 16-bit length and so stays under 64 KiB, which leaves room in this read
  // for other blocks before it.
  auto head = read(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, 128 * 1024)));
  if (!head || head->size() < 4) return std::nullopt;
  ExifData* exif = exif_data_new_from_data(head->data(), static_cast<unsigned int>(head->size()));
  if (!exif) return std::nullopt;
  std::optional<Image> out;
  if (exif->data && exif->size > 0) {
    // The thumbnail bytes belong to exif, so they are copied and decoded before it is released.
    auto decoded = decode_jpeg(std::vector<std::uint8_t>(exif->data, exif->data + exif->size));
    if (decoded) out = std::move(*decoded);
  }
  exif_data_unref(exif);
  return out;
}

}  // namespace

// item.size is used as the file's length, so it has to match what read serves. A failure of any
// kind gives an empty result, without its error text.
std::optional<Image> picture_from_bytes(const MediaItem& item, const ReadAt& read,
                                        const std::string& work_folder) {
  if (videoMu(item)) {
    auto frame = first_frame_image(read, item.size, work_folder, 320);
    if (frame) return std::move(*frame);
    return std::nullopt;
  }
  if (jpeg_name(item.name)) return exif_thumbnail(read, item.size);
  return std::nullopt;
}

}  // namespace corvak::tools::telefon
