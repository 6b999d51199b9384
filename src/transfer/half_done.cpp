/*
 * Carries out the two choices open for an interrupted job, confirming it or forgetting it. Each
 * picks and changes the job under the registry lock, then lists and emits once that scope has
 * closed.
 */
#include "transfer/half_done.h"

#include "transfer/cleanup.h"
#include "transfer/registry.h"
#include "transfer/volume_identity.h"

namespace corvak::transfer {
namespace {

// Caller holds the registry lock.
TransferJob* choose_half_done(TransferRegistry& registry, const std::optional<std::string>& id) {
  if (id) {
    for (auto& job : registry.jobs) {
      if (job.id == *id && job.is_half_done()) return &job;
    }
    // Stops here so that an unknown id does not fall through to the job registered last.
    return nullptr;
  }
  for (auto it = registry.jobs.rbegin(); it != registry.jobs.rend(); ++it) {
    if (it->is_half_done()) return &*it;
  }
  return nullptr;
}

}  // namespace

void confirm_half_done_transfer(const app::App* app, const std::optional<std::string>& id) {
  if (auto registry = transfer_registry().lock()) {
    if (TransferJob* job = choose_half_done(**registry, id)) {
      // waiting() in moved_cards.cpp passes over a job still marked onay_bekliyor, whatever its
      // hal.
      job->onay_bekliyor = false;
      job->hal = TransferState::Bekliyor;
      job->engel.reset();
      append_journal_line((*registry)->journal_folder, job->id,
                          satir::Hal{TransferState::Bekliyor, job->kopan, job->biten});
    }
  }
  emit_half_done_transfers(app, list_half_done_transfers());
}

void forget_half_done_transfer(const app::App* app, const std::optional<std::string>& id) {
  if (auto registry = transfer_registry().lock()) {
    if (TransferJob* job = choose_half_done(**registry, id)) {
      // Copied so that the id passed on does not live inside the job being retired.
      const std::string chosen = job->id;
      retire_transfer_job(**registry, chosen);
    }
  }
  // Runs even when no job was chosen.
  start_orphan_cleanup_thread();
  emit_half_done_transfers(app, list_half_done_transfers());
}

}  // namespace corvak::transfer
