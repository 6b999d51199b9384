#include "transfer/offload.h"

namespace corvak::transfer {

// Placeholder until the engine lands: refuses every offload.
std::expected<OffloadResult, std::string> run_offload(const lib::App*, const TransferControl&,
                                                      const std::vector<AktarimKoku>&,
                                                      const std::string&,
                                                      std::optional<scan::PathChannel::Sender>,
                                                      const KaynakOnayi&) {
  return std::unexpected(std::string("offload motoru henüz yok"));
}

}  // namespace corvak::transfer
