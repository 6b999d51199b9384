/*
 * Assembles small MP4-like files in memory for tests. The integer helpers feed box and klv, which
 * put a header before a body; bodies are plain strings, so nesting works by building the inner
 * parts first and passing them outwards. gpmf_file combines it all into a file with one metadata
 * track.
 */
#pragma once
// Builds ISO base media boxes and GPMF entries for tests, big-endian as on disk.
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::testing {

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
inline std::string be16(std::uint16_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string box(std::string_view type, std::string_view body) {
  // The size field counts its own 8-byte header, so an empty body gives 8.
  return be32(static_cast<std::uint32_t>(body.size() + 8)) + std::string(type) + std::string(body);
}
inline std::string boxes(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

// A GPMF entry: key, type letter, structure size, repeat, data padded to 4 bytes.
inline std::string klv(std::string_view key, char type, std::uint8_t struct_size,
                       std::uint16_t repeat, std::string data) {
  // Key, type, size and repeat take 8 bytes with a four-letter key, so padding the whole entry to
  // 4 also pads the data. The header keeps the unpadded length.
  std::string out = std::string(key) + type + static_cast<char>(struct_size) + be16(repeat) + data;
  while (out.size() % 4) out.push_back('\0');
  return out;
}
// per_sample is the size of one structure in bytes: six values with 12 bytes each give a repeat of
// 2. It should divide the byte count evenly, or the repeat is rounded down.
inline std::string klv_l(std::string_view key, std::vector<std::int32_t> values,
                         std::uint8_t per_sample = 4) {
  std::string data;
  for (auto v : values) data += be32(static_cast<std::uint32_t>(v));
  return klv(key, 'l', per_sample, static_cast<std::uint16_t>(values.size() * 4 / per_sample),
             data);
}
inline std::string klv_f(std::string_view key, std::vector<float> values) {
  std::string data;
  for (auto v : values) data += be32(std::bit_cast<std::uint32_t>(v));
  return klv(key, 'f', 4, static_cast<std::uint16_t>(values.size()), data);
}
inline std::string container(std::string_view key, const std::string& inner) {
  // Type 0 marks a nested entry. The inner length is stored as a repeat of 1-byte units in 16
  // bits, so it must stay within 65535.
  return klv(key, '\0', 1, static_cast<std::uint16_t>(inner.size()), inner);
}

// A file with one GoPro metadata track: ftyp, mdat holding the samples, moov.
inline std::string gpmf_file(const std::vector<std::string>& samples,
                             std::uint32_t first_chunk = 1) {
  std::string head = box("ftyp", "mp42\0\0\0\0isom");
  std::string mdat_body;
  for (const auto& s : samples) mdat_body += s;
  // The samples begin after the ftyp box and the 8-byte mdat header. The offset counts from the
  // start of the file, so nothing may be inserted before mdat without changing it.
  const std::uint32_t data_offset = static_cast<std::uint32_t>(head.size() + 8);
  // The first be32(0) says there is no common sample size, so a table with one size for each
  // sample has to follow.
  std::string stsz =
      std::string(4, '\0') + be32(0) + be32(static_cast<std::uint32_t>(samples.size()));
  for (const auto& s : samples) stsz += be32(static_cast<std::uint32_t>(s.size()));
  // One run describes all samples as a single chunk. first_chunk is normally 1, since chunks are
  // numbered from 1; a test can pass another value to get an unusual table.
  std::string stsc = std::string(4, '\0') + be32(1) + be32(first_chunk) +
                     be32(static_cast<std::uint32_t>(samples.size())) + be32(1);
  std::string stco = std::string(4, '\0') + be32(1) + be32(data_offset);
  // The entry size 16 covers the size field itself, the format name and the 8 bytes after it.
  std::string stsd = std::string(4, '\0') + be32(1) + be32(16) + "gpmd" + std::string(8, '\0');
  std::string stbl =
      boxes({box("stsd", stsd), box("stsz", stsz), box("stsc", stsc), box("stco", stco)});
  // The tab is the byte 9, the length of "GoPro MET", as in a counted string.
  std::string hdlr = std::string(8, '\0') + "meta" + std::string(12, '\0') + "\tGoPro MET" + '\0';
  std::string trak =
      box("trak", box("mdia", boxes({box("hdlr", hdlr), box("minf", box("stbl", stbl))})));
  return head + box("mdat", mdat_body) +
         box("moov", boxes({box("mvhd", std::string(100, '\0')), trak}));
}

}  // namespace corvak::testing
