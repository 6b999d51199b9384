/*
 * Holds the shared download state in function-local statics, built on first use, so callers across
 * the process reach the same objects.
 */
#include "app_services/update_state.h"

namespace corvak::app_services {

UpdateSlot<UpdateProgress>& update_progress() {
  static UpdateSlot<UpdateProgress> progress;
  return progress;
}

UpdateSlot<ReadyUpdate>& ready_update() {
  static UpdateSlot<ReadyUpdate> ready;
  return ready;
}

std::atomic<bool>& update_cancel_requested() {
  static std::atomic<bool> requested{false};
  return requested;
}

}  // namespace corvak::app_services
