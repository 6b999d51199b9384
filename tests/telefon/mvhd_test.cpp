// The ISO-BMFF duration reader on hand-built box layouts.
#include "mvhd.h"

#include <gtest/gtest.h>

namespace corvak::tools::telefon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low n bytes of v, highest first, as ISO-BMFF stores numbers: put(b, 600, 4) adds 0,
// 0, 2, 88.
void put(Bytes& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}
// The size field counts the header too, so a 2-byte body gives 10. In the large form the 32-bit
// size is 1, and the real size follows the type in 8 bytes, which makes the header 16 bytes long.
Bytes box(const std::string& type, const Bytes& body, bool large = false) {
  Bytes b;
  if (large) {
    put(b, 1, 4);
    b.insert(b.end(), type.begin(), type.end());
    put(b, 16 + body.size(), 8);
  } else {
    put(b, 8 + body.size(), 4);
    b.insert(b.end(), type.begin(), type.end());
  }
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
// Version 1 widens the two times and the duration to 8 bytes, while the timescale stays at 4.
Bytes mvhd(int version, std::uint32_t timescale, std::uint64_t duration) {
  Bytes b{std::uint8_t(version), 0, 0, 0};
  int w = version == 1 ? 8 : 4;
  put(b, 0, w);
  put(b, 0, w);
  put(b, timescale, 4);
  put(b, duration, w);
  b.resize(b.size() + 80, 0);  // rate, volume, matrix, next track id
  return box("mvhd", b);
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Reads past the end return no bytes and reads across it return fewer, without an error, so the
// reader has to notice short data itself.
std::expected<double, std::string> duration_of(const Bytes& file) {
  ReadAt read = [&](std::uint64_t offset, std::size_t length) -> std::expected<Bytes, std::string> {
    if (offset >= file.size()) return Bytes{};
    auto end = std::min<std::uint64_t>(file.size(), offset + length);
    return Bytes(file.begin() + std::ptrdiff_t(offset), file.begin() + std::ptrdiff_t(end));
  };
  return movie_duration(read, file.size());
}

TEST(Mvhd, FindsTheDurationWhereverMoovSits) {
  Bytes ftyp = box("ftyp", {'q', 't', ' ', ' ', 0, 0, 2, 0});
  Bytes mdat = box("mdat", Bytes(5000, 0xAB));
  struct Row {
    const char* what;
    Bytes file;
    double seconds;
  };
  // The expected seconds are duration divided by timescale, as in 1500 / 600 = 2.5. The version 1
  // duration, 360000000000, does not fit in 32 bits.
  std::vector<Row> rows{
      {"moov first, version 0", cat({ftyp, box("moov", mvhd(0, 600, 1500)), mdat}), 2.5},
      {"moov last, after other moov children",
       cat({ftyp, mdat, box("moov", cat({box("udta", {1, 2}), mvhd(0, 1000, 4500)}))}), 4.5},
      {"version 1 with a 64-bit duration",
       cat({ftyp, box("moov", mvhd(1, 90000, 90000ULL * 4000000)), mdat}), 4000000.0},
      {"64-bit box sizes",
       cat({ftyp, box("mdat", Bytes(100, 0), true), box("moov", mvhd(0, 48000, 48000 * 3), true)}),
       3.0},
      {"last box running to the end (size 0)",
       [&] {
         auto tail = box("moov", mvhd(0, 10, 15));
         // Clears the 32-bit size, which is valid for the last box in a file.
         tail[0] = tail[1] = tail[2] = tail[3] = 0;
         return cat({ftyp, mdat, tail});
       }(),
       1.5},
  };
  for (const auto& row : rows) {
    auto d = duration_of(row.file);
    ASSERT_TRUE(d) << row.what << ": " << d.error();
    EXPECT_DOUBLE_EQ(*d, row.seconds) << row.what;
  }
}

TEST(Mvhd, DamagedFilesGiveErrors) {
  Bytes ftyp = box("ftyp", {'i', 's', 'o', 'm'});
  auto short_box = cat({ftyp, box("moov", mvhd(0, 600, 1))});
  // Keeps both box headers and 10 bytes of mvhd: version, flags, the first time and half of the
  // second. The timescale is gone.
  short_box.resize(ftyp.size() + 8 + 8 + 10);  // mvhd cut inside its fields
  auto oversized = cat({ftyp, box("moov", mvhd(0, 600, 1))});
  // This is the lowest size byte: 116 becomes 255, with just 116 bytes left.
  oversized[ftyp.size() + 3] = 0xFF;  // moov claims more than the file holds
  auto tiny_size = ftyp;
  tiny_size[3] = 4;  // smaller than its own header
  struct Row {
    const char* what;
    Bytes file;
  };
  std::vector<Row> rows{
      {"empty file", {}},
      {"no moov", cat({ftyp, box("mdat", Bytes(10, 0))})},
      {"moov without mvhd", cat({ftyp, box("moov", box("trak", {}))})},
      {"zero timescale", cat({ftyp, box("moov", mvhd(0, 0, 100))})},
      {"truncated mvhd", short_box},
      {"box larger than the file", oversized},
      {"box smaller than its header", tiny_size},
      {"trailing garbage shorter than a header", cat({ftyp, Bytes{0, 0, 1}})},
  };
  // Any error will do; its text is not checked.
  for (const auto& row : rows) EXPECT_FALSE(duration_of(row.file)) << row.what;
}

}  // namespace
}  // namespace corvak::tools::telefon
