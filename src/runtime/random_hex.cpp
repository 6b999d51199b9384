/*
 * Fills 16 bytes from getrandom and spells them as hex, or returns the system's error text.
 */
#include "runtime/random_hex.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace corvak {
inline namespace runtime {

std::expected<std::string, std::string> random_hex_128() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  // getrandom may be interrupted by a signal or deliver fewer bytes than asked, so the loop
  // continues behind those already received.
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

}  // namespace runtime
}  // namespace corvak
