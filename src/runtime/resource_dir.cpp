/*
 * Derives the resource folder and the update folder from where a program file lies. Both go
 * through prefix_of, which demands a "bin" parent; the app_ variants feed it the running program's
 * path. Paths are only taken apart as text, so a result need not exist on disk.
 */
#include "runtime/resource_dir.h"

#include <system_error>

namespace corvak {
inline namespace runtime {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> running_program() {
  std::error_code ec;
  // The link names the program file itself, whatever the working directory or the command line.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

// The folder that holds the program's "bin" folder.
std::optional<fs::path> prefix_of(const fs::path& program) {
  const fs::path bin = program.parent_path();
  if (program.filename().empty() || bin.filename() != "bin") return std::nullopt;
  const fs::path prefix = bin.parent_path();
  // "/bin/corvak" has no prefix folder to hold "share" beside it.
  if (prefix.empty() || prefix == prefix.root_path()) return std::nullopt;
  return prefix;
}

}  // namespace

std::optional<fs::path> resource_dir_of_program(const fs::path& program) {
  const auto prefix = prefix_of(program);
  if (!prefix) return std::nullopt;
  // "/opt/x/bin/corvak" gives "/opt/x/share/corvak".
  return *prefix / "share" / "corvak";
}

std::optional<fs::path> app_resource_dir() {
  const auto exe = running_program();
  return exe ? resource_dir_of_program(*exe) : std::nullopt;
}

std::optional<fs::path> update_install_of_program(const fs::path& program) {
  const auto prefix = prefix_of(program);
  if (!prefix) return std::nullopt;
  const std::string name = prefix->filename().string();
  // A folder named just ".app" has no name before the suffix and does not count.
  if (name.size() <= 4 || !name.ends_with(".app")) return std::nullopt;
  return prefix;
}

std::optional<fs::path> app_update_install() {
  const auto exe = running_program();
  return exe ? update_install_of_program(*exe) : std::nullopt;
}

}  // namespace runtime
}  // namespace corvak
