#include "platform/desktop.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/log.h"

extern char** environ;

namespace corvak {
inline namespace platform {
namespace {

// Starts a program by its path with inherited streams; the child's id, or the
// errno of a failed start.
struct Started {
  pid_t pid = -1;
  int start_errno = 0;
};

Started start_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return {-1, rc};
  return {pid, 0};
}

// The child's wait status.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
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

std::optional<std::string> reveal_in_file_manager(const std::filesystem::path& file,
                                                  const DesktopPrograms& programs) {
  // The URI is percent-encoded and quoted for GVariant text, so no file name can
  // break out of the argument.
  const std::string items = "['" + file_uri(file) + "']";
  // Tests without a desktop ask for the file to be written to the log instead.
  if (const char* mode = std::getenv("CORVAK_TEST_DESKTOP");
      mode && std::strcmp(mode, "log") == 0) {
    write_log_line(kLogInfo, "dosya yöneticisinde gösterilecek: " + file_uri(file));
    return std::nullopt;
  }
  const std::vector<std::string> folder = {programs.xdg_open, file.parent_path().string()};
  const Started shown =
      start_program({programs.gdbus, "call", "--session", "--dest", "org.freedesktop.FileManager1",
                     "--object-path", "/org/freedesktop/FileManager1", "--method",
                     "org.freedesktop.FileManager1.ShowItems", items, ""});
  if (shown.start_errno == 0) {
    std::thread([pid = shown.pid, folder] {
      const int status = wait_for(pid);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
      const Started opened = start_program(folder);
      if (opened.start_errno == 0) (void)wait_for(opened.pid);
    }).detach();
    return std::nullopt;
  }
  const Started opened = start_program(folder);
  if (opened.start_errno != 0) return std::string(std::strerror(opened.start_errno));
  std::thread([pid = opened.pid] { (void)wait_for(pid); }).detach();
  return std::nullopt;
}

}  // namespace platform
}  // namespace corvak
