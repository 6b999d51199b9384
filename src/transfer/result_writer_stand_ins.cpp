// A weak stand-in for the offload-and-import result writer, so the restart of half-done
// transfers links while the offload engine and the job bodies are still
// placeholders (which never answer a result). The real writer is a strong
// definition and replaces this at link time; this file goes when they land.
#include "transfer/offload.h"
#include "transfer/transfer_jobs.h"

namespace corvak::transfer {

[[gnu::weak]] nlohmann::ordered_json offload_import_result_json(const OffloadImportResult&) {
  return nlohmann::ordered_json::object();
}

}  // namespace corvak::transfer
