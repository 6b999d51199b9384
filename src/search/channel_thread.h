#pragma once
// A long-lived thread that does a search channel's scoring while the
// search's own thread goes on with the catalogue. It lives as long as the
// process because the scoring keeps its large buffers per thread, and
// touching them afresh for every search would cost more than the scoring.
//
//   static ChannelThread thread("arama-gorsel");
//   auto scored = thread.run([&] { return score(rows); });
//   ... catalogue work ...
//   use(scored.get());
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "app/task_pool.h"

namespace corvak::search {

class ChannelThread {
 public:
  explicit ChannelThread(std::string name) : pool_(std::move(name), 1) {}

  // The job's result to come. Jobs run one after another in the order
  // given; when the thread could not be started, the job runs here and now.
  // An exception the job throws comes out of the future.
  template <typename Job>
  std::future<std::invoke_result_t<Job&>> run(Job job) {
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Job&>()>>(std::move(job));
    auto result = task->get_future();
    if (!pool_.try_spawn([task] { (*task)(); })) (*task)();
    return result;
  }

 private:
  app::TaskPool pool_;  // one thread, so jobs keep their order
};

}  // namespace corvak::search
