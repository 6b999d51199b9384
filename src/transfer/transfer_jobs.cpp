#include "transfer/transfer_jobs.h"

namespace corvak::transfer {

// Placeholders until the job bodies land: every entry refuses.
std::expected<ImportReport, std::string> spawn_import_batch(const lib::App*,
                                                            std::vector<AktarimKoku>,
                                                            std::optional<std::uint64_t>,
                                                            ImportProgressSink) {
  return std::unexpected(std::string("içe aktarma henüz yok"));
}
std::expected<OffloadResult, std::string> spawn_offload_apply(const lib::App*,
                                                              std::vector<AktarimKoku>,
                                                              std::string,
                                                              std::optional<KaynakOnayi>) {
  return std::unexpected(std::string("offload henüz yok"));
}
std::expected<OffloadImportResult, std::string> spawn_offload_then_import(
    const lib::App*, std::vector<AktarimKoku>, std::string, std::optional<KaynakOnayi>) {
  return std::unexpected(std::string("offload henüz yok"));
}

}  // namespace corvak::transfer
