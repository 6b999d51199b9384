/*
 * Turns a path and an optional file size into a fixed-length name by hashing their bytes. The
 * path-only overload looks up the size and hands over to the other, which builds the byte string
 * and hashes it. Any change to the bytes or rounds gives other names, so files stored under the
 * old ones would no longer be found.
 */
#include "derived_media_key/derived_media_key.h"

#include <sys/stat.h>

#include <bit>
#include <vector>

#include "karma/karma.h"

namespace corvak::derived_media_key {

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(std::uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

// Needs n of at most 8. Bytes 01 02 give 0x0201 on any host, and n of 0 gives 0.
std::uint64_t load_le(const std::byte* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= std::to_integer<std::uint64_t>(p[i]) << (8 * i);
  return m;
}

}  // namespace

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::byte> bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
             k1 ^ 0x7465646279746573ull};
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) s.absorb(load_le(bytes.data() + at, 8), c_rounds);
  // The tail is at most 7 bytes, so it never reaches the length in the top byte. For 11 bytes,
  // whole is 8, the top byte is 11 and the low three hold the tail.
  const std::uint64_t last = (static_cast<std::uint64_t>(bytes.size()) << 56) |
                             load_le(bytes.data() + whole, bytes.size() - whole);
  s.absorb(last, c_rounds);
  s.v2 ^= 0xff;
  for (int i = 0; i < d_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string derived_media_key(const std::filesystem::path& path,
                              std::optional<std::uint64_t> size) {
  const std::string& text = path.native();
  std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(text.data()),
                               reinterpret_cast<const std::byte*>(text.data()) + text.size());
  bytes.push_back(std::byte{0xff});
  // An unknown size adds nothing, while a size of 0 adds eight zero bytes, so the two hash
  // different input.
  if (size) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::byte>(*size >> (8 * i)));
  }
  return hex16(siphash(1, 3, 0, 0, bytes));
}

std::string derived_media_key(const std::filesystem::path& path) {
  struct stat st {};
  std::optional<std::uint64_t> size;
  // stat follows symbolic links: the size is the target's, the path bytes are the link's.
  if (::stat(path.c_str(), &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
  return derived_media_key(path, size);
}

}  // namespace corvak::derived_media_key
