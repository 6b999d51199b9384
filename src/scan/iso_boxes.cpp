/*
 * Reads big-endian integers and ISO media box headers, from an open file or from memory. Both
 * header readers rely on header_from to settle the size, but only the memory one rejects a box
 * running past the end, so users of the file one must check that themselves. find_child_box
 * searches one level of siblings and returns the body as a view into the caller's bytes.
 */
#include "scan/iso_boxes.h"

#include <cstring>

namespace corvak::scan {

std::uint32_t read_u32be(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

std::uint64_t read_u64be(const unsigned char* p) {
  return (std::uint64_t{read_u32be(p)} << 32) | read_u32be(p + 4);
}

namespace {

std::optional<BoxHeader> header_from(const unsigned char* bytes, std::size_t available,
                                     std::uint64_t offset, std::uint64_t end) {
  if (available < 8) return std::nullopt;
  BoxHeader header;
  header.offset = offset;
  std::memcpy(header.type, bytes + 4, 4);
  std::uint64_t size = read_u32be(bytes);
  header.header_size = 8;
  // Size 1 announces a 64-bit size after the type; size 0 means the box runs to the end, so offset
  // 100 with end 500 gives 400.
  if (size == 1) {
    if (available < 16) return std::nullopt;
    size = read_u64be(bytes + 8);
    header.header_size = 16;
  } else if (size == 0) {
    size = end - offset;
  }
  // An accepted box is never smaller than its header, so adding its size always moves a walk
  // forward.
  if (size < header.header_size) return std::nullopt;
  header.size = size;
  return header;
}

}  // namespace

std::optional<BoxHeader> read_file_box_header(std::FILE* file, std::uint64_t offset,
                                              std::uint64_t end) {
  if (offset + 8 > end) return std::nullopt;
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return std::nullopt;
  unsigned char bytes[16];
  std::size_t want = end - offset >= 16 ? 16 : 8;
  std::size_t got = std::fread(bytes, 1, want, file);
  return header_from(bytes, got, offset, end);
}

std::optional<BoxHeader> read_memory_box_header(std::string_view bytes, std::uint64_t offset) {
  if (offset > bytes.size()) return std::nullopt;
  auto header = header_from(reinterpret_cast<const unsigned char*>(bytes.data() + offset),
                            bytes.size() - offset, offset, bytes.size());
  if (!header || header->size > bytes.size() - offset) return std::nullopt;
  return header;
}

std::optional<std::string_view> find_child_box(std::string_view bytes, std::string_view type) {
  std::uint64_t offset = 0;
  // A malformed header ends the search just like the end of the data.
  while (auto header = read_memory_box_header(bytes, offset)) {
    if (header->type_view() == type)
      return bytes.substr(header->body_offset(), header->body_size());
    offset += header->size;
  }
  return std::nullopt;
}

}  // namespace corvak::scan
