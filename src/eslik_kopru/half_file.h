#pragma once
// A side file of binary16 values in little-endian order, written through an
// 8 KiB buffer and opened only when the first value comes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace corvak::eslik_kopru {

class HalfFile {
 public:
  explicit HalfFile(std::filesystem::path path) : path_(std::move(path)) {}
  HalfFile(const HalfFile&) = delete;
  HalfFile& operator=(const HalfFile&) = delete;
  ~HalfFile();

  std::expected<void, std::string> put(float value);
  std::expected<void, std::string> flush();
  std::uint64_t written() const { return written_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  char buffer_[8192];
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace corvak::eslik_kopru
