/*
 * Reads file statuses, on several threads when there are many paths, and remembers them by path. A
 * remembered answer is not read again, so a file that changes later still shows its first status.
 * The map is touched only by the calling thread; helper threads write into a separate result
 * vector.
 */
#include "disa_aktarma/source_stats.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

namespace corvak::disa_aktarma {
namespace {

constexpr std::size_t kMaxReaders = 4;
constexpr std::size_t kPathsPerReader = 512;  // fewer are not worth a thread
constexpr std::size_t kBatch = 64;

PathStatus read_status(const std::string& path, bool follow) {
  PathStatus out;
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0)
    out.st = st;
  else
    out.error = errno;
  return out;
}

}  // namespace

std::vector<PathStatus> read_statuses(std::span<const std::string* const> paths, bool follow) {
  // Sized before any thread starts, so each reader fills its own elements without a lock.
  std::vector<PathStatus> out(paths.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (;;) {
      // Each call claims a separate range. With 100 paths the claims are 0 to 63, 64 to 99, then
      // 128, which ends the loop.
      const std::size_t from = next.fetch_add(kBatch);
      if (from >= paths.size()) return;
      const std::size_t to = std::min(paths.size(), from + kBatch);
      for (std::size_t i = from; i < to; ++i) out[i] = read_status(*paths[i], follow);
    }
  };
  // The count includes the calling thread: 300 paths give 0 and 1024 give 2, so one helper at
  // most; 5000 give 9, capped at 4.
  const std::size_t readers =
      std::min({kMaxReaders, paths.size() / kPathsPerReader,
                static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency()))});
  {
    // The helpers use locals by reference; leaving this block joins them before `out` is returned.
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < readers; ++t) {
      try {
        helpers.emplace_back([&] {
          ::pthread_setname_np(::pthread_self(), "export-stat");
          work();
        });
      } catch (const std::system_error&) {
        break;  // fewer threads: the rest is read here
      }
    }
    work();
  }
  return out;
}

const std::optional<struct stat>& SourceStats::followed(const std::string& path) {
  // A failed read is stored as an empty status, so a missing file is not asked about twice. The
  // returned reference survives later inserts, since the map does not move its elements.
  auto [at, fresh] = seen_.try_emplace(path);
  if (fresh) at->second = read_status(path, true).st;
  return at->second;
}

std::vector<const std::optional<struct stat>*> SourceStats::read_ahead(
    std::span<const std::string* const> paths) {
  // Slots are made first, one lookup per path, and filled in place.
  std::vector<const std::optional<struct stat>*> answers;
  answers.reserve(paths.size());
  std::vector<const std::string*> wanted;
  std::vector<std::optional<struct stat>*> slots;
  seen_.reserve(seen_.size() + paths.size());
  for (const std::string* path : paths) {
    auto [at, fresh] = seen_.try_emplace(*path);
    answers.push_back(&at->second);
    // A path given twice in one call is read once, and both answers point to the same slot.
    if (!fresh) continue;
    wanted.push_back(path);
    slots.push_back(&at->second);
  }
  const auto read = read_statuses(wanted, true);
  for (std::size_t i = 0; i < read.size(); ++i) *slots[i] = read[i].st;
  return answers;
}

}  // namespace corvak::disa_aktarma
