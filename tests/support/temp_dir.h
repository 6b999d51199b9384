#pragma once
// Test helpers shared by every test folder (header-only).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/test_folders.h"

namespace corvak::testing {

// A fresh folder under the system temporary folder, removed with its tree.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvak-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? std::filesystem::path(made) : std::filesystem::path();
    // One held by a static has no destructor run: the program's end removes it.
    note_test_folder(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    forget_test_folder(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the scope of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// HOME and the XDG folders pointed at a temporary folder, so no test touches
// the real home.
class TempHome {
 public:
  TempHome()
      : home_(std::make_optional(dir_.path().string())),
        state_("XDG_STATE_HOME", std::nullopt),
        data_("XDG_DATA_HOME", std::nullopt),
        config_("XDG_CONFIG_HOME", std::nullopt) {}
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  struct Home : ScopedEnv {
    explicit Home(std::optional<std::string> v) : ScopedEnv("HOME", std::move(v)) {}
  } home_;
  ScopedEnv state_, data_, config_;
};

// Read in blocks: tests poll logs and read whole clips with this, and a
// sanitizer build pays dearly for every character taken one at a time.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream all;
  if (in) all << in.rdbuf();
  return std::move(all).str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace corvak::testing
