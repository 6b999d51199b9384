/*
 * Finds a movie's length by walking box headers instead of reading the media. movie_duration finds
 * moov at the top level, then mvhd among its children, and divides duration by timescale. Every
 * read goes through the caller's ReadAt; movie_duration_of_file supplies one backed by an
 * ifstream. Failures travel up as the unexpected string.
 */
#include "mvhd.h"

#include <fstream>

namespace corvak::tools::telefon {

namespace {
// Big-endian: bytes 00 00 02 58 give 600. The caller must have checked that `at + bytes` fits in
// `b`.
std::uint64_t be(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + i];
  return v;
}

struct Box {
  std::string type;
  std::uint64_t start = 0, header = 0, size = 0;
};

// The box at `offset` inside a parent ending at `end`.
std::expected<Box, std::string> box_at(const ReadAt& read, std::uint64_t offset,
                                       std::uint64_t end) {
  // Needs `offset` <= `end`, since the unsigned difference would wrap; find_box's loop condition
  // ensures it.
  if (end - offset < 8) return std::unexpected("kutu başlığı kesik");
  auto head = read(offset, 16);
  if (!head) return std::unexpected(head.error());
  if (head->size() < 8) return std::unexpected("kutu başlığı kesik");
  Box box{std::string(head->begin() + 4, head->begin() + 8), offset, 8, be(*head, 0, 4)};
  // Size 1 means a 64-bit size follows the type, so the header is 16 bytes; size 0 means the box
  // runs to `end`.
  if (box.size == 1) {
    if (head->size() < 16) return std::unexpected("kutu başlığı kesik");
    box.size = be(*head, 8, 8);
    box.header = 16;
  } else if (box.size == 0) {
    box.size = end - offset;
  }
  // Guarantees that find_box advances by at least 8 bytes and never steps past `end`.
  if (box.size < box.header || box.size > end - offset)
    return std::unexpected("kutu boyu geçersiz: " + box.type);
  return box;
}

std::expected<Box, std::string> find_box(const ReadAt& read, std::uint64_t from, std::uint64_t end,
                                         const std::string& type) {
  for (std::uint64_t at = from; at < end;) {
    auto box = box_at(read, at, end);
    if (!box) return std::unexpected(box.error());
    if (box->type == type) return *box;
    at += box->size;
  }
  return std::unexpected(type + " kutusu yok");
}
}  // namespace

std::expected<double, std::string> movie_duration(const ReadAt& read, std::uint64_t file_size) {
  auto moov = find_box(read, 0, file_size, "moov");
  if (!moov) return std::unexpected(moov.error());
  auto mvhd = find_box(read, moov->start + moov->header, moov->start + moov->size, "mvhd");
  if (!mvhd) return std::unexpected(mvhd.error());
  auto body = read(mvhd->start + mvhd->header, 32);
  if (!body) return std::unexpected(body.error());
  // The 32 bytes read may run into the next box, so only those inside mvhd count.
  auto body_size = std::min<std::uint64_t>(body->size(), mvhd->size - mvhd->header);
  std::uint64_t timescale = 0, duration = 0;
  // Version 1 has 64-bit times, which moves timescale from byte 12 to 20. Timescale 600 and
  // duration 1500 give 2.5 seconds.
  if (body_size >= 1 && (*body)[0] == 1) {
    if (body_size < 32) return std::unexpected("mvhd kesik");
    timescale = be(*body, 20, 4);
    duration = be(*body, 24, 8);
  } else {
    if (body_size < 20) return std::unexpected("mvhd kesik");
    timescale = be(*body, 12, 4);
    duration = be(*body, 16, 4);
  }
  if (timescale == 0) return std::unexpected("mvhd zaman ölçeği sıfır");
  return double(duration) / double(timescale);
}

std::expected<double, std::string> movie_duration_of_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return std::unexpected("dosya açılamadı: " + path);
  auto size = static_cast<std::uint64_t>(file.tellg());
  ReadAt read = [&file](
                    std::uint64_t offset,
                    std::size_t length) -> std::expected<std::vector<std::uint8_t>, std::string> {
    std::vector<std::uint8_t> buffer(length);
    // A short read leaves the fail bit set, and the next seek would then do nothing.
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(length));
    buffer.resize(static_cast<std::size_t>(file.gcount()));
    return buffer;
  };
  return movie_duration(read, size);
}

}  // namespace corvak::tools::telefon
