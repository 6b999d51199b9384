#pragma once
// Wiping part of the user's own work on the clips while the clips stay
// catalogued: triage decisions, written names/notes/tags, or decisions and
// organisation. A full copy of the catalogue is taken first.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "lib/app.h"

namespace corvak::db {

// The copy's path, nothing (the catalogue has no file), or an error text.
// An unknown scope is refused before anything happens.
std::expected<std::optional<std::string>, std::string> reset_catalogue_scope(
    lib::App& app, std::string_view scope);

// A "Corvak-sifirlama-oncesi-" copy in the data folder and a job snapshot
// labelled "sifirlama-oncesi"; nothing when the catalogue is not a file.
std::expected<std::optional<std::filesystem::path>, std::string> snapshot_before_reset(
    Connection& db);
// Keeps the three newest reset copies of the folder.
void prune_reset_backups(const std::filesystem::path& folder);

}  // namespace corvak::db
