#pragma once
// The probe worker of the folder scan: several run at once over one shared
// list of (key, path) pairs, time each probe into the "probe" stage counter
// and store its result under the key.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/guarded.h"

namespace corvak::db {

// One measured stage: how many times it ran and for how long in all. Raised
// with atomic additions from any thread.
struct StageCounter {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> total_ms{0};
  std::atomic<std::uint64_t> duvar_ms{0};  // wall-clock time of the passes that ran them
};

struct ProbeWorkList {
  std::vector<std::pair<std::string, std::filesystem::path>> items;
  std::size_t next = 0;
};

template <class Result>
using ProbeResults = std::map<std::string, Result>;

// Ends when the list is used up or its lock is broken; a broken result lock
// drops that one result and the worker goes on.
template <class Result>
void run_probe_worker(Guarded<ProbeWorkList>& work, Guarded<ProbeResults<Result>>& results,
                      const std::function<Result(const std::filesystem::path&)>& probe,
                      StageCounter& stage) {
  for (;;) {
    std::pair<std::string, std::filesystem::path> item;
    {
      auto list = work.lock();
      if (!list || (*list)->next >= (*list)->items.size()) return;
      item = (*list)->items[(*list)->next++];
    }
    const auto started = std::chrono::steady_clock::now();
    Result result = probe(item.second);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    stage.count.fetch_add(1);
    stage.total_ms.fetch_add(ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
    if (auto map = results.lock())
      (**map).insert_or_assign(std::move(item.first), std::move(result));
  }
}

}  // namespace corvak::db
