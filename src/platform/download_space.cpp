/*
 * Compares the download plus its margin with the free bytes, logging exact figures and returning
 * rounded ones.
 */
#include "platform/download_space.h"

#include <limits>

#include "platform/volumes.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak {
inline namespace platform {

std::expected<void, std::string> check_download_space(std::uint64_t need,
                                                      std::optional<std::uint64_t> free_bytes) {
  if (need == 0 || !free_bytes) return {};
  // The sum is capped at the largest value; without that a huge need would wrap round to a small
  // number and pass.
  const std::uint64_t required =
      need > std::numeric_limits<std::uint64_t>::max() - kDownloadMarginBytes
          ? std::numeric_limits<std::uint64_t>::max()
          : need + kDownloadMarginBytes;
  if (*free_bytes >= required) return {};
  write_log_line(kLogError, fill_in("indirme için yer yok: {} bayt gerekiyor, {} bayt boş",
                                    required, *free_bytes));
  constexpr std::uint64_t kGB = 1'000'000'000;
  // A need of 5,500,000,000 requires 7,500,000,000, shown as 8; with 7,400,000,000 free the answer
  // shows 7, so rounding never makes a refusal look like enough space.
  return std::unexpected(
      error_key_message("error.backend.download_no_space",
                        {{"need", std::to_string(required / kGB + (required % kGB != 0))},
                         {"free", std::to_string(*free_bytes / kGB)}}));
}

std::expected<void, std::string> check_download_space(std::uint64_t need) {
  // Returns before the volume is asked for its free space.
  if (need == 0) return {};
  return check_download_space(need, free_space_at(app_support_dir()));
}

}  // namespace platform
}  // namespace corvak
