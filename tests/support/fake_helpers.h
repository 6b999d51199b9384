#pragma once
// Helper programs of a test's own: small shell scripts in a folder that the
// helper lookup tries first, taken away again when the test ends.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "surec/helper_folder.h"
#include "surec/programs.h"

namespace corvak::testing {

class FakeHelpers {
 public:
  explicit FakeHelpers(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    set_test_helper_folder(folder_);
    programs_detail::clear_helper_path_cache();
  }
  ~FakeHelpers() {
    set_test_helper_folder({});
    programs_detail::clear_helper_path_cache();
  }
  FakeHelpers(const FakeHelpers&) = delete;
  FakeHelpers& operator=(const FakeHelpers&) = delete;

  // A /bin/sh script named `name` running `body`; answers its path.
  std::filesystem::path program(const std::string& name, const std::string& body) const {
    const auto path = folder_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
  }
  void remove(const std::string& name) const {
    std::filesystem::remove(folder_ / name);
    programs_detail::clear_helper_path_cache();
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace corvak::testing
