#include "uretim/interactive_work.h"

#include "makine/worker_gate.h"

namespace corvak::uretim {

InteractiveWork::InteractiveWork(app::AppState& state, PreviewWork preview)
    : state_(state), preview_(preview == PreviewWork::Counted) {
  // A restore or reset waiting for the writers keeps its stop flag.
  if (!makine::catalogue_reset_running())
    state_.stop_passes.store(false, std::memory_order_release);
  state_.user_jobs_running.fetch_add(1, std::memory_order_seq_cst);
  if (preview_) state_.foreground_requests.fetch_add(1, std::memory_order_seq_cst);
}

InteractiveWork::~InteractiveWork() {
  if (preview_) state_.foreground_requests.fetch_sub(1, std::memory_order_seq_cst);
  state_.user_jobs_running.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace corvak::uretim
