/*
 * Loads the whole clip into one string, edits it there and writes it back. A Box holds only
 * positions in that string, which sets the order in add_udta_boxes: size fields are patched in
 * place while the positions still hold, then the new bytes go in, and chunk offsets are rewritten
 * last, from a fresh walk of the enlarged `moov`.
 */
#pragma once
// Adds boxes to the `moov`/`udta` of a real MP4, as an action camera would
// have written them: the `udta` (made when missing) and `moov` sizes are
// fixed, and when `moov` lies before the media data, every chunk offset
// (`stco`, `co64`) moves by the bytes added, so the clip still plays
// (header-only).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace corvak::testing {

namespace mp4_detail {

struct Box {
  std::size_t at = 0, header = 0, size = 0;
  std::string type;
  std::size_t payload() const { return at + header; }
  std::size_t end() const { return at + size; }
};

inline std::uint64_t get_be(const std::string& b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
inline void put_be(std::string& b, std::size_t at, int bytes, std::uint64_t v) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) b[at + i] = static_cast<char>(v & 0xff);
}

inline std::vector<Box> children(const std::string& b, std::size_t from, std::size_t to) {
  std::vector<Box> out;
  while (from + 8 <= to) {
    Box box{from, 8, get_be(b, from, 4), b.substr(from + 4, 4)};
    if (box.size == 1) {
      box.header = 16;
      box.size = get_be(b, from + 8, 8);
    } else if (box.size == 0) {
      box.size = to - from;
    }
    // A size below the header could stall the walk, and one past `to` would leave the parent;
    // either ends it with the boxes found so far.
    if (box.size < box.header || box.size > to - from) break;
    out.push_back(box);
    from += box.size;
  }
  return out;
}

inline std::optional<Box> child(const std::string& b, const Box& parent, std::string_view type) {
  for (const Box& c : children(b, parent.payload(), parent.end()))
    if (c.type == type) return c;
  return std::nullopt;
}

// Moves no bytes, so other boxes' positions stay valid. With a 16-byte header the leading 1 stays
// and the 64-bit size changes.
inline void grow(std::string& b, const Box& box, std::size_t added) {
  if (box.header == 16)
    put_be(b, box.at + 8, 8, box.size + added);
  else
    put_be(b, box.at, 4, box.size + added);
}

inline void shift_chunk_offsets(std::string& b, const Box& moov, std::int64_t delta) {
  for (const Box& trak : children(b, moov.payload(), moov.end())) {
    if (trak.type != "trak") continue;
    auto mdia = child(b, trak, "mdia");
    auto minf = mdia ? child(b, *mdia, "minf") : std::nullopt;
    auto stbl = minf ? child(b, *minf, "stbl") : std::nullopt;
    if (!stbl) continue;
    for (const Box& table : children(b, stbl->payload(), stbl->end())) {
      const int width = table.type == "stco" ? 4 : table.type == "co64" ? 8 : 0;
      if (width == 0) continue;
      // The count follows 4 bytes of version and flags: for a table at 100 with an 8-byte header
      // it is at 112, and `stco` entries start at 116, 120 and so on.
      const std::size_t count = get_be(b, table.payload() + 4, 4);
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = table.payload() + 8 + i * width;
        put_be(b, at, width, get_be(b, at, width) + delta);
      }
    }
  }
}

}  // namespace mp4_detail

// `boxes`: complete boxes to append to the children of `udta`.
inline bool add_udta_boxes(const std::filesystem::path& file, const std::string& boxes) {
  using namespace mp4_detail;
  std::string b = read_file(file);
  std::optional<Box> moov, mdat;
  for (const Box& top : children(b, 0, b.size())) {
    if (top.type == "moov" && !moov) moov = top;
    if (top.type == "mdat" && !mdat) mdat = top;
  }
  if (!moov) return false;
  std::string added = boxes;
  std::size_t insert_at = moov->end();
  if (auto udta = child(b, *moov, "udta")) {
    insert_at = udta->end();
    grow(b, *udta, added.size());
  } else {
    // The size includes the new box's own header: 20 bytes of boxes give 28, and `moov` then grows
    // by 28 too.
    const std::uint32_t size = static_cast<std::uint32_t>(8 + added.size());
    added = std::string{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                        static_cast<char>(size >> 8), static_cast<char>(size)} +
            "udta" + added;
  }
  grow(b, *moov, added.size());
  b.insert(insert_at, added);
  if (mdat && mdat->at > moov->at) {
    // The walk stops at moov->end(), so without the added bytes a `trak` pushed back by the
    // insertion could be missed.
    moov->size += added.size();
    shift_chunk_offsets(b, *moov, static_cast<std::int64_t>(added.size()));
  }
  write_file(file, b);
  return true;
}

}  // namespace corvak::testing
