#pragma once
// Replacing the live catalogue with another catalogue file (a backup, a job
// snapshot, the previous catalogue): the source is copied to a candidate
// beside the live file, brought to this build's layout and tested, the live
// catalogue is archived, and only then are the names exchanged. A failure
// before the exchange leaves the live catalogue as it was; a failure after it
// puts the kept catalogue back.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "db/sqlite.h"
#include "isler/backup.h"

namespace corvak::isler {

inline constexpr std::string_view kPreviousCatalogueName = "Corvak-onceki.db";

std::filesystem::path live_catalogue_path();
std::filesystem::path restore_temp_path(const std::filesystem::path& live);
std::filesystem::path previous_catalogue_path(const std::filesystem::path& live);
// Where the previous catalogue waits while its replacement is made; it is
// removed only once the exchange has succeeded.
std::filesystem::path previous_aside_path(const std::filesystem::path& live);
// The file and its "-wal", "-shm", "-journal", every failure ignored.
void remove_catalogue_files(const std::filesystem::path& path);

std::expected<CatalogueFileResult, std::string> restore_catalogue_from_backup(
    app::App& app, const std::filesystem::path& source);

// Missing reference columns and tables ("files.lens", "tags").
db::SqlResult<std::vector<std::string>> check_schema_complete(db::Connection& candidate);
// Drops every trigger and view the reference layout lacks (or holds with
// other text) and creates the reference's missing ones; gives the dropped names.
db::SqlResult<std::vector<std::string>> align_schema_objects(db::Connection& candidate,
                                                             bool create_missing);

std::optional<CatalogueSummary> previous_catalog();
std::expected<CatalogueFileResult, std::string> restore_previous(app::App& app);

// Start-up, before the catalogue is opened: the leftovers of a restore that
// was interrupted (the candidate, a previous catalogue set aside).
void clean_up_interrupted_restore(const std::filesystem::path& live);

namespace restore_detail {
// Called with the step number as a restore reaches each step (tests end
// the process there).
void set_step_hook(std::function<void(int)> hook);
}  // namespace restore_detail

}  // namespace corvak::isler
