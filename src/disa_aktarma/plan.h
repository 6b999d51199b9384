#pragma once
// The one plan builder of an export: the preview, the preflight and the job
// all plan with it, so the screen shows the folders and names the delivery
// uses. It reads the chosen clips from the catalogue, places them into
// folders, names them, adds their companions and reports what is left out.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "db/sqlite.h"
#include "disa_aktarma/records.h"
#include "disa_aktarma/source_stats.h"

namespace corvak::disa_aktarma {

// The statements load_export_rows runs for these ids: the clips, their
// collections and their shot-list slots.
std::array<std::string, 3> export_row_statements(const std::vector<std::int64_t>& ids);

// The caller holds the catalogue lock. Deleted and unknown ids give no row.
db::SqlResult<std::vector<ExportRow>> load_export_rows(db::Connection& db,
                                                       const std::vector<std::int64_t>& ids);

// `stats` may carry what the caller already read of the sources.
Plan plan_clip_items(const std::vector<ExportRow>& rows, const Rules& rules,
                     SourceStats* stats = nullptr);
Plan build_export_plan(const std::vector<ExportRow>& rows, const Rules& rules,
                       const std::optional<std::filesystem::path>& dest,
                       const std::vector<std::string>& unreachable_roots,
                       SourceStats* stats = nullptr);

// Gives each item a name that is free in its folder under the project root,
// where a file of another size already lies.
void name_against_target(Plan& plan, const std::filesystem::path& project_root);

// The cleaned prefix, else today's local date "2026-06-02".
std::string project_folder_name(const std::string& prefix);
// The name, else "name 2", "name 3", … that no checked root holds.
std::string unique_project_folder(const std::filesystem::path& first,
                                  const std::optional<std::filesystem::path>& second, int checked,
                                  const std::string& name);

db::SqlResult<FolderNamesById> read_folder_names_by_id(db::Connection& db,
                                                       const std::vector<std::int64_t>& ids);
std::vector<std::string> export_row_paths(const std::vector<ExportRow>& rows);
void keep_rows_with_paths(std::vector<ExportRow>& rows,
                          const std::set<std::filesystem::path>& paths);
std::vector<std::int64_t> plan_item_file_ids(const std::vector<PlanItem>& items);

struct ClipDeliveryDetails {
  std::string collections, decision, tags, markers, note;
  bool operator==(const ClipDeliveryDetails&) const = default;
};
// Never fails: a poisoned lock or a failing statement gives the empty map.
std::map<std::int64_t, ClipDeliveryDetails> clip_delivery_details(
    app::AppState& state, const std::vector<std::int64_t>& ids);
// "1:15", "1:02:05".
std::string format_span(std::int64_t ms);

// Whether the volume of the nearest existing ancestor can make copy-on-write
// clones; true when it cannot be judged.
bool probe_clone_support(const std::filesystem::path& path);

}  // namespace corvak::disa_aktarma
