#pragma once
// The export screen's questions: the plan an export would follow now, and
// the clips of each scope.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "db/sqlite.h"
#include "disa_aktarma/records.h"

namespace corvak::disa_aktarma {

// Writes nothing but what the source check refreshes and logs. The clips and
// the destination lie on cards and shares that may stop answering: the
// planning is waited for while their volumes answer, and one that does not
// is named in the error ("makine.yanit_vermiyor").
std::expected<Plan, std::string> export_preview_task(const std::shared_ptr<app::AppState>& state,
                                                     const std::vector<std::int64_t>& ids,
                                                     const Rules& rules,
                                                     const std::optional<std::string>& dest);
// The same plan made on the calling thread, for a caller that already waits
// on the same volumes (disa_aktarma/planning_volumes.h); once `left` says it
// was left behind, the source check refreshes no row.
std::expected<Plan, std::string> plan_export_now(app::AppState& state,
                                                 const std::vector<std::int64_t>& ids,
                                                 const Rules& rules,
                                                 const std::optional<std::string>& dest,
                                                 const std::function<bool()>& left = {});

// The six scopes in their fixed order, each with its count of live clips; an
// unknown scope name is logged and left out.
db::SqlResult<std::vector<std::pair<std::string, std::int64_t>>> export_scope_counts(
    db::Connection& db);
// The live clips of any of the scopes, newest modification first.
db::SqlResult<std::vector<std::int64_t>> all_export_ids(db::Connection& db,
                                                        const std::vector<std::string>& kapsam);

}  // namespace corvak::disa_aktarma
