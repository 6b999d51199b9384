#pragma once
// Real small volumes for tests that need them: a tmpfs of a given size,
// unmounted when the object goes. Needs root; callers skip otherwise.
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace corvak::testing {

class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& size) {
    path_ = dir_.path() / "vol";
    std::filesystem::create_directory(path_);
    const std::string options = "size=" + size;
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  TempDir dir_;
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace corvak::testing
