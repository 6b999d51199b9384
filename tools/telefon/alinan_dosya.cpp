/*
 * Writes incoming bytes to a temporary file beside the target and renames it into place on commit.
 * An object owns both the descriptor and the temporary path, and discard() releases whichever is
 * still held. It runs from the destructor and from failed commits. The order is create, any number
 * of writes, then one commit.
 */
#include "alinan_dosya.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace corvak::tools::telefon {

namespace {
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

// Plain joining keeps an absolute-looking name inside: "/a" and "/b.jpg" give "/a//b.jpg". An
// empty folder leaves the name as it is.
std::string received_path(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

ReceivedFile::ReceivedFile(int fd, std::string temp_path, std::string final_path, std::string name)
    : fd_(fd),
      temp_path_(std::move(temp_path)),
      final_path_(std::move(final_path)),
      name_(std::move(name)) {}

ReceivedFile::ReceivedFile(ReceivedFile&& other) noexcept
    : fd_(other.fd_),
      temp_path_(std::move(other.temp_path_)),
      final_path_(std::move(other.final_path_)),
      name_(std::move(other.name_)) {
  // The source has to end up owning nothing, or its destructor would close the descriptor and
  // delete the file now held here.
  other.fd_ = -1;
  other.temp_path_.clear();
}

ReceivedFile::~ReceivedFile() { discard(); }

void ReceivedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

std::expected<ReceivedFile, std::string> ReceivedFile::create(const std::string& folder,
                                                              const std::string& name) {
  auto final_path = received_path(folder, name);
  auto slash = final_path.rfind('/');
  auto dir = slash == std::string::npos ? std::string() : final_path.substr(0, slash + 1);
  auto base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  // "/a/x.jpg" becomes "/a/.x.jpg.corvak-indir-XXXXXX". Staying in the target's folder lets the
  // final step be a plain rename.
  std::string pattern = dir + "." + base + ".corvak-indir-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("dosya açılamadı"));
  return ReceivedFile(fd, buffer.data(), final_path, name);
}

std::expected<void, std::string> ReceivedFile::write(const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  // write() may take only part of the data, so the loop continues from where it stopped; an
  // interrupted call is repeated.
  while (size > 0) {
    ssize_t n = ::write(fd_, at, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("dosya yazılamadı"));
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, std::string> ReceivedFile::commit() {
  // mkstemp makes the file 0600; a received file is an ordinary file.
  ::fchmod(fd_, 0644);
  // The data is flushed before the rename, so the final name is not given to contents still
  // waiting to be written.
  if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
    fd_ = -1;
    auto error = errno_text("dosya yazılamadı");
    discard();
    return std::unexpected(error);
  }
  fd_ = -1;
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    // The text is taken before discard(), whose own system calls can change errno.
    auto error = errno_text("dosya yerine konamadı");
    discard();
    return std::unexpected(error);
  }
  // The temporary name no longer exists; clearing it leaves the destructor nothing to delete.
  temp_path_.clear();
  return name_;
}

}  // namespace corvak::tools::telefon
