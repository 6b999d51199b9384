#pragma once
// A FAT card (served by fusefat) holding one file that this process has open
// and has read from: once the card's reader is stopped, every close of that
// file, here or in a child that inherited it, waits on the card. A reader
// that refuses the first flush is never asked again, so no close would wait
// on it; fusefat answers every one. However the test ends, the reader is
// resumed before the file is closed and the card goes.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak::testing {

class OpenCardFile {
 public:
  OpenCardFile() {
    std::filesystem::create_directories(tree_.path() / "DCIM");
    std::ofstream(tree_.path() / "DCIM" / "A.BIN") << std::string(4096, 'a');
    card_.emplace(tree_.path(), media_.path() / "CARD", "16M");
    if (!card_->mounted()) {
      why_ = card_->why_not();
      return;
    }
    fd_ = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
    char byte = 0;
    if (fd_ < 0 || ::read(fd_, &byte, 1) != 1) why_ = "the card's file could not be read";
  }
  ~OpenCardFile() {
    if (card_) card_->resume_reader();
    if (fd_ >= 0) ::close(fd_);
  }
  OpenCardFile(const OpenCardFile&) = delete;
  OpenCardFile& operator=(const OpenCardFile&) = delete;

  // Empty once the file is open and read.
  const std::string& why_not() const { return why_; }
  std::filesystem::path path() const { return card_->path() / "DCIM" / "A.BIN"; }
  FatCardImage& card() { return *card_; }

 private:
  TempDir tree_, media_;
  std::optional<FatCardImage> card_;
  int fd_ = -1;
  std::string why_;
};

}  // namespace corvak::testing
