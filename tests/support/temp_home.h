#pragma once
// A test fixture over TempHome for tests that read what the application
// logged and place small programs of their own.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <exception>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace corvak::testing {

class HomeTest : public ::testing::Test {
 protected:
  const std::filesystem::path& root() const { return home_.path(); }

  // Everything the application logged during the test.
  std::string log_text() const {
    return read_file(root() / ".local" / "state" / "Corvak" / "corvak.log");
  }

  // The pid a shell wrote into a file, -1 when there is none (yet).
  static pid_t read_pid(const std::filesystem::path& file) {
    const std::string text = read_file(file);
    try {
      return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
    } catch (const std::exception&) {
      return -1;
    }
  }

  // The state letter of a process in /proc ('S', 'R', 'Z'…), '?' when it is gone.
  static char process_state(pid_t pid) {
    const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
  }

  static size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size()))
      ++n;
    return n;
  }

  // Writes a file below the home, its folders too, optionally executable.
  std::filesystem::path write_file(const std::filesystem::path& relative,
                                   const std::string& content, bool executable = false) const {
    const auto path = root() / relative;
    std::filesystem::create_directories(path.parent_path());
    testing::write_file(path, content);
    if (executable) {
      using std::filesystem::perms;
      std::filesystem::permissions(path, perms::owner_all | perms::group_read | perms::others_read);
    }
    return path;
  }

 private:
  TempHome home_;
};

}  // namespace corvak::testing
