#pragma once
// The scoped catalogue reset as one whole-catalogue operation: the catalogue
// writers stopped, a full copy taken first, the scope cleared, the analysis
// channels resumed (downloads stay as they were).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "db/sqlite.h"

namespace corvak::isler {

// The copy's path, nothing (the catalogue has no file), or an error text.
// An unknown scope is refused before anything happens.
std::expected<std::optional<std::string>, std::string> reset_catalogue_scope(
    app::App& app, std::string_view scope);

// A "Corvak-sifirlama-oncesi-" copy in the data folder and a job snapshot
// labelled "sifirlama-oncesi"; nothing when the catalogue is not a file.
std::expected<std::optional<std::filesystem::path>, std::string> snapshot_before_reset(
    db::Connection& db);

}  // namespace corvak::isler
