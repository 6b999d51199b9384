#pragma once
// Walking ISO base media boxes (MP4/MOV), in a file or in bytes already read.
// Bounded: callers say how many boxes they look at.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace corvak::scan {

struct BoxHeader {
  char type[4];
  std::uint64_t offset = 0;  // of the header
  std::uint64_t header_size = 0;
  std::uint64_t size = 0;  // header included
  std::string_view type_view() const { return {type, 4}; }
  std::uint64_t body_offset() const { return offset + header_size; }
  std::uint64_t body_size() const { return size - header_size; }
};

std::uint32_t read_u32be(const unsigned char* p);
std::uint64_t read_u64be(const unsigned char* p);

// The header at `offset` of a file whose boxes run to `end`; size 0 means
// "to the end". A size below its header, or a failed read, is none.
std::optional<BoxHeader> read_file_box_header(std::FILE* file, std::uint64_t offset,
                                              std::uint64_t end);
// The same over bytes; additionally a box passing the end of `bytes` is none.
std::optional<BoxHeader> read_memory_box_header(std::string_view bytes, std::uint64_t offset);
// The body of the first child box of `type` inside `bytes`, or none.
std::optional<std::string_view> find_child_box(std::string_view bytes, std::string_view type);

// An open FILE* closed at scope end.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace corvak::scan
