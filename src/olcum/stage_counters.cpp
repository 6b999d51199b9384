/*
 * Maps stage names to counter cells and adds finished runs to them; the lock covers only the
 * lookup, and the adding goes through fetch_add.
 */
#include "olcum/stage_counters.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace corvak {

db::StageCounter& performance_stage(std::string_view stage) {
  static std::mutex mutex;
  // Cells sit behind unique_ptr and are never erased, so a returned reference stays valid after
  // the lock is released.
  static std::map<std::string, std::unique_ptr<db::StageCounter>, std::less<>> stages;
  std::lock_guard lock(mutex);
  auto it = stages.find(stage);
  if (it == stages.end())
    it = stages.emplace(std::string(stage), std::make_unique<db::StageCounter>()).first;
  return *it->second;
}

void count_stage_run(db::StageCounter& stage, std::chrono::steady_clock::time_point started) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  stage.count.fetch_add(1);
  stage.total_ms.fetch_add(ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
}

}  // namespace corvak
