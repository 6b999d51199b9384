#pragma once
// Interactive media work: a request the user waits for. While one runs the
// background passes hold back; when it starts, passes stopped for an earlier
// catalogue change may go on again.
#include "app/app_state.h"

namespace corvak::uretim {

enum class PreviewWork : bool { NotCounted, Counted };

class InteractiveWork {
 public:
  // Holds one unit of `user_jobs_running` (the foreground work count) and,
  // for preview work, of `foreground_requests` (the preview work count).
  InteractiveWork(app::AppState& state, PreviewWork preview);
  ~InteractiveWork();
  InteractiveWork(const InteractiveWork&) = delete;
  InteractiveWork& operator=(const InteractiveWork&) = delete;

 private:
  app::AppState& state_;
  const bool preview_;
};

}  // namespace corvak::uretim
