/*
 * Answers with one stat call and a few flag reads and takes no lock itself, so a yes to storing
 * holds only as long as the caller keeps the catalogue locked.
 */
#include "klipte_ara/reach.h"

#include <sys/stat.h>

#include "app/app_state.h"
#include "makine/worker_gate.h"

namespace corvak::klipte_ara {

bool clip_file_reachable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool may_store_in_clip_results(const InClipRequest& request) {
  // A request without a state or with its `left` flag set stores nothing; a null `left` counts as
  // not set.
  if (!request.state || (request.left && request.left->load())) return false;
  return request.state->catalogue_generation.load() == request.catalogue_generation &&
         !makine::catalogue_reset_running() && !request.state->stop_passes.load();
}

}  // namespace corvak::klipte_ara
