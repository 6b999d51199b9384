#include "runtime/path_order.h"

namespace corvak {
inline namespace runtime {

bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) break;  // a trailing slash of the folder
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  return true;
}

}  // namespace runtime
}  // namespace corvak
