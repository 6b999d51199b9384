/*
 * Packs floats into little-endian half-precision bytes in a fixed buffer and writes it out when
 * full. The destructor closes the descriptor without flushing, so the caller must call flush after
 * the last put or the buffered tail is lost.
 */
#include "eslik_kopru/half_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/half_float.h"

namespace corvak::eslik_kopru {

HalfFile::~HalfFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> HalfFile::put(float value) {
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
      return std::unexpected(path_.filename().string() + " açılamadı: " + std::strerror(errno));
  }
  const std::uint16_t half = float_to_half(value);
  // Low byte first: 1.0 is 0x3C00 and goes out as 00 3C.
  buffer_[used_++] = static_cast<char>(half & 0xFF);
  buffer_[used_++] = static_cast<char>(half >> 8);
  written_ += 2;
  if (used_ == sizeof buffer_) return flush();
  return {};
}

// A write may take fewer bytes than asked, so the loop goes on from `at`. With an empty buffer
// nothing touches the descriptor, even an unopened one.
std::expected<void, std::string> HalfFile::flush() {
  for (std::size_t at = 0; at < used_;) {
    const ssize_t n = ::write(fd_, buffer_ + at, used_ - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return std::unexpected(path_.filename().string() + " yazılamadı: " + std::strerror(errno));
    at += static_cast<std::size_t>(n);
  }
  used_ = 0;
  return {};
}

}  // namespace corvak::eslik_kopru
