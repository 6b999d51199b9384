#pragma once
// One planning call looks at each source file once: the source check, the
// duplicate test and the companion search all ask about the same clips, and
// on a card of thousands the repeated status reads are most of the work.
#include <sys/stat.h>

#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvak::disa_aktarma {

// The status of one path; on failure the errno of the read.
struct PathStatus {
  std::optional<struct stat> st;
  int error = 0;
};
// The statuses of all paths, in their order, read on a few threads at once:
// the reads are independent and each mostly waits on the file system.
std::vector<PathStatus> read_statuses(std::span<const std::string* const> paths, bool follow);

class SourceStats {
 public:
  // The status with links followed, read on the first question; none when it
  // cannot be read.
  const std::optional<struct stat>& followed(const std::string& path);
  // Reads the statuses of the paths not asked about yet together, so the
  // questions that follow find them.
  // The answers come back in the paths' order.
  std::vector<const std::optional<struct stat>*> read_ahead(
      std::span<const std::string* const> paths);

 private:
  std::unordered_map<std::string, std::optional<struct stat>> seen_;
};

}  // namespace corvak::disa_aktarma
