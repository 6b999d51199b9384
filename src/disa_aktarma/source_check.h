#pragma once
// Before an export is planned, each chosen clip's file is compared with what
// the catalogue recorded: a file whose content changed since import has its
// row refreshed from a new probe, so the plan and the delivery log describe
// the file that is really delivered.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "db/connection_access.h"
#include "disa_aktarma/source_stats.h"

namespace corvak::disa_aktarma {

// The state's catalogue lock for the caller; a poisoned lock gives its text.
std::expected<Guarded<db::Connection>::Guard, std::string> lock_catalogue(app::AppState& state);

// True: the content changed and the row was refreshed.
std::expected<bool, std::string> source_changed_since_import(const db::ConnectionAccess& catalogue,
                                                             std::int64_t file_id);

// Runs the check for every id in order; a failed check is logged and skipped.
// The files' status is kept in `stats` for the rest of the planning call.
// Once `left` says the call was left behind, no row is refreshed.
void check_export_sources(app::AppState& state, const std::vector<std::int64_t>& ids,
                          SourceStats* stats = nullptr, const std::function<bool()>& left = {});

}  // namespace corvak::disa_aktarma
