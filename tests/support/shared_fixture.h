#pragma once
// A fixture folder made once per build and shared by every test process that
// asks for it by name (ctest runs each test in a process of its own, so a
// suite-level fixture would still be made once per test). The first process
// makes it under a lock; the others wait and reuse it. It is made again when
// the test program was rebuilt, since what it holds may come from the
// program's own code. Tests read it and copy what they change (header-only).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace corvak::testing {

// The fixture `name` below the build's test-fixtures folder; `make` fills the
// (empty) folder it is given. An empty path when making it failed.
inline std::filesystem::path shared_fixture(
    const std::string& name, const std::function<void(const std::filesystem::path&)>& make) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(CORVAK_BINARY_DIR) / "test-fixtures";
  fs::create_directories(root);
  const fs::path folder = root / name, done = root / (name + ".done");
  // The program's size and time of change stand for its build.
  struct stat self {};
  std::string stamp = "unknown";
  if (::stat("/proc/self/exe", &self) == 0)
    stamp = std::to_string(self.st_size) + " " + std::to_string(self.st_mtim.tv_sec) + "." +
            std::to_string(self.st_mtim.tv_nsec);

  const int lock = ::open((root / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    ADD_FAILURE() << "cannot lock the shared fixture " << name;
    if (lock >= 0) ::close(lock);
    return {};
  }
  fs::path found;
  if (fs::exists(folder) && read_file(done) == stamp) {
    found = folder;
  } else {
    fs::remove(done);
    fs::remove_all(folder);
    fs::create_directories(folder);
    const bool failed_before = ::testing::Test::HasFailure();
    make(folder);
    if (!failed_before && !::testing::Test::HasFailure()) {
      write_file(done, stamp);
      found = folder;
    } else {
      fs::remove_all(folder);
    }
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return found;
}

}  // namespace corvak::testing
