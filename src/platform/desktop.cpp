#include "platform/desktop.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace corvak {
namespace {

// Starts a program found through PATH with inherited streams and waits.
// Returns the exit status, or the errno of a failed start.
struct SpawnResult {
  int start_errno = 0;
  int status = -1;
};

SpawnResult run_and_wait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return {rc, -1};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {0, status};
}

}  // namespace

std::string file_uri(const std::filesystem::path& file) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : file.native()) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

std::optional<std::string> reveal_in_file_manager(const std::filesystem::path& file) {
  // The URI is percent-encoded and quoted for GVariant text, so no file name can
  // break out of the argument.
  const std::string items = "['" + file_uri(file) + "']";
  SpawnResult shown = run_and_wait({"gdbus", "call", "--session", "--dest",
                                    "org.freedesktop.FileManager1", "--object-path",
                                    "/org/freedesktop/FileManager1", "--method",
                                    "org.freedesktop.FileManager1.ShowItems", items, ""});
  if (shown.start_errno == 0 && WIFEXITED(shown.status) && WEXITSTATUS(shown.status) == 0) {
    return std::nullopt;
  }
  SpawnResult opened = run_and_wait({"xdg-open", file.parent_path().string()});
  if (opened.start_errno != 0) return std::string(std::strerror(opened.start_errno));
  return std::nullopt;
}

}  // namespace corvak
