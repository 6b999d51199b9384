#pragma once
// The entry operations of the three long transfer commands. Each runs its
// job body on a worker thread and waits for it; the page's commands and the
// resume of half-done transfers both call them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scan/folder_scan.h"
#include "transfer/offload.h"
#include "transfer/source_files.h"

namespace corvak::app {
class App;
}

namespace corvak::transfer {

// The answer of `offload_ve_aktar`: exactly one of aktarim and
// aktarim_hatasi is set when the offload reached its import half.
struct OffloadImportResult {
  OffloadResult offload;
  std::optional<scan::ImportReport> aktarim;
  std::optional<std::string> aktarim_hatasi;
};
nlohmann::ordered_json offload_import_result_json(const OffloadImportResult& result);

// The import's progress channel: receives the queue notices ("sirada",
// "basladi") as JSON messages.
using ImportProgressSink = std::function<void(const nlohmann::json& message)>;

std::expected<scan::ImportReport, std::string> spawn_import_batch(const app::App* app,
                                                                  std::vector<AktarimKoku> roots,
                                                                  std::optional<std::uint64_t> adet,
                                                                  ImportProgressSink baslangic);
std::expected<OffloadResult, std::string> spawn_offload_apply(const app::App* app,
                                                              std::vector<AktarimKoku> roots,
                                                              std::string target,
                                                              std::optional<KaynakOnayi> approval);
std::expected<OffloadImportResult, std::string> spawn_offload_then_import(
    const app::App* app, std::vector<AktarimKoku> roots, std::string target,
    std::optional<KaynakOnayi> approval);

}  // namespace corvak::transfer
