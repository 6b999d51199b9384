#pragma once
// One planning call looks at each source file once: the source check, the
// duplicate test and the companion search all ask about the same clips, and
// on a card of thousands the repeated status reads are most of the work.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <unordered_map>

namespace corvak::disa_aktarma {

class SourceStats {
 public:
  // The status with links followed, read on the first question; none when it
  // cannot be read.
  const std::optional<struct stat>& followed(const std::string& path) {
    auto [at, fresh] = seen_.try_emplace(path);
    if (fresh) {
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0) at->second = st;
    }
    return at->second;
  }

 private:
  std::unordered_map<std::string, std::optional<struct stat>> seen_;
};

}  // namespace corvak::disa_aktarma
