#pragma once
// The per-file loop of an export: each planned file placed at its target by
// copy, move or clone, proven identical, recorded for the hash lists, its
// backup written, and everything it did counted in one tally.
#include <vector>

#include "disa_aktarma/job_records.h"
#include "disa_aktarma/records.h"
#include "disa_aktarma/run_bookkeeping.h"

namespace corvak::disa_aktarma {

// Never fails as a whole: every problem ends up in the tally or the log.
AktarmaSayaci deliver_export_files(const std::vector<PlanItem>& items,
                                   const DeliveryContext& context, const EarlierHashMaps& earlier);

// The verified copy, the dual copy and the checked clone of the transfer
// engine, cancelled by the context's stop check.
void use_verified_file_ops(DeliveryContext& context);

// The running job's journal holds a verified record of the file there with this size.
bool already_verified_at_target(const std::filesystem::path& target, std::uint64_t size);

}  // namespace corvak::disa_aktarma
