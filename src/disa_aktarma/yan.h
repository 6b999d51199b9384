#pragma once
// Companion files of exported clips: which proxies, previews, metadata files
// and photos travel with a clip and under which names, and, after a delivery
// run, the settlement of each clip with its companions as one group.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disa_aktarma/job_records.h"
#include "disa_aktarma/records.h"
#include "disa_aktarma/source_stats.h"

namespace corvak::disa_aktarma {

// Adds the companion items to a plan whose clip items are named; on an
// error the plan is left as it was given.
std::expected<void, std::string> collect_sidecars(
    Plan& plan, const Rules& rules, const std::optional<std::filesystem::path>& project_root,
    SourceStats* stats = nullptr);

// The light way's test: `stem` is the clip's name up to its first ".", in lower case.
bool sidecar_belongs_to_clip(std::string_view stem, std::string_view name);

// After a run's loop: completes each clip-with-companions group, or leaves
// its sources in place and reports the failed sidecar.
void finish_sidecar_groups(const std::vector<PlanItem>& items, const DeliveryContext& context,
                           AktarmaSayaci& tally);

}  // namespace corvak::disa_aktarma
