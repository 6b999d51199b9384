/*
 * Keeps the folder of preview copies under a byte limit by deleting the copies that have gone
 * unused longest. One directory pass collects the eligible files and their summed size, then a
 * pass over them sorted by age deletes until the sum fits. The sum is lowered by subtraction; the
 * folder is not measured again.
 */
#include "uretim/copy_cap.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::uretim {
namespace fs = std::filesystem;
namespace {

struct Candidate {
  fs::path path;
  std::uint64_t bytes = 0;
  timespec age{};
};

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

}  // namespace

std::vector<fs::path> enforce_proxy_cap(const fs::path& folder,
                                        const std::optional<fs::path>& keep) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::vector<fs::path> removed;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return removed;
  std::vector<Candidate> candidates;
  std::uint64_t total = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = path.filename().native();
    if (!name.ends_with(".mp4") || name.ends_with(".avc.mp4")) continue;
    struct ::stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Allocated blocks are counted in units of 512 bytes, so a sparse file weighs what it occupies
    // on disk. The age is the later of access and modification time, so a new copy nobody has read
    // yet still counts as fresh.
    Candidate c{path, static_cast<std::uint64_t>(st.st_blocks) * 512,
                before(st.st_atim, st.st_mtim) ? st.st_mtim : st.st_atim};
    total += c.bytes;
    candidates.push_back(std::move(c));
  }
  if (total <= kProxyCapBytes) return removed;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return before(a.age, b.age); });
  const fs::path kept = keep ? keep->lexically_normal() : fs::path();
  for (const Candidate& c : candidates) {
    // With 1,700,000,000 bytes in total and an oldest copy of 100,000,000, one removal leaves
    // 1,600,000,000, which is under the cap, and the loop ends.
    if (total <= kProxyCapBytes) break;
    if (keep && c.path.lexically_normal() == kept) continue;
    // In use lately (or stamped in the future): it stays.
    if (c.age.tv_sec > now.tv_sec || now.tv_sec - c.age.tv_sec < kProxyCapMinAgeSeconds) continue;
    std::error_code rm;
    // A copy that is already gone or cannot be deleted is neither reported nor subtracted.
    if (!fs::remove(c.path, rm) || rm) continue;
    removed.push_back(c.path);
    total -= std::min(total, c.bytes);
  }
  if (!removed.empty())
    write_log_line(kLogInfo, fill_in("önizleme kopyası tavanı: {} eski kopya silindi, kalan {} MB",
                                     removed.size(), total / 1048576));
  return removed;
}

}  // namespace corvak::uretim
