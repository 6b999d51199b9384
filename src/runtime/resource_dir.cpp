#include "runtime/resource_dir.h"

#include <system_error>

namespace corvak {
namespace fs = std::filesystem;

std::optional<fs::path> resource_dir_of_program(const fs::path& program) {
  const fs::path bin = program.parent_path();
  const fs::path install = bin.parent_path();
  if (program.filename().empty() || bin.filename() != "bin") return std::nullopt;
  const std::string name = install.filename().string();
  if (name.size() <= 4 || !name.ends_with(".app")) return std::nullopt;
  return install / "share" / "corvak";
}

std::optional<fs::path> app_resource_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return resource_dir_of_program(exe);
}

}  // namespace corvak
