#include "platform/desktop.h"

#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "runtime/log.h"

namespace corvak {
inline namespace platform {
namespace {

// Starts a program by its path with inherited streams, as every child is
// started (holding nothing of ours but its streams); the child's id, or the
// text of a failed start.
struct Started {
  pid_t pid = -1;
  std::optional<std::string> error;
};

Started start_program(const std::vector<std::string>& args) {
  auto child = ChildProcess::spawn(Command{args.front(), {args.begin() + 1, args.end()}},
                                   SpawnOptions{Stdio::Inherit, Stdio::Inherit, Stdio::Inherit});
  if (!child) return {-1, std::move(child).error()};
  // Dropping the object neither kills nor reaps: the caller waits for the id.
  return {child->pid(), std::nullopt};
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
  if (!shown.error) {
    std::thread([pid = shown.pid, folder] {
      const int status = wait_for(pid);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
      const Started opened = start_program(folder);
      if (!opened.error) (void)wait_for(opened.pid);
    }).detach();
    return std::nullopt;
  }
  const Started opened = start_program(folder);
  if (opened.error) return opened.error;
  std::thread([pid = opened.pid] { (void)wait_for(pid); }).detach();
  return std::nullopt;
}

}  // namespace platform
}  // namespace corvak
