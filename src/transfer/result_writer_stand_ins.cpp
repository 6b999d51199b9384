// Weak stand-ins for the offload result writers, so the restart of half-done
// transfers links while the offload engine and the job bodies are still
// placeholders (which never answer a result). The real writers are strong
// definitions and replace these at link time; this file goes when they land.
#include "transfer/offload.h"
#include "transfer/transfer_jobs.h"

namespace corvak::transfer {

[[gnu::weak]] nlohmann::ordered_json offload_result_json(const OffloadResult&) {
  return nlohmann::ordered_json::object();
}

[[gnu::weak]] nlohmann::ordered_json offload_import_result_json(const OffloadImportResult&) {
  return nlohmann::ordered_json::object();
}

}  // namespace corvak::transfer
