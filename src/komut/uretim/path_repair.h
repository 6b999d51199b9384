#pragma once
// Stored paths of derived pictures and copies found again after the data
// folder moved, and the page's `repair_thumbnails`, which then makes the
// covers still missing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "app/command_call.h"
#include "db/sqlite.h"

namespace corvak::komut::uretim {

// Stored copy paths that now lie under the data folder's "proxies"; the
// number rewritten. Compare-and-set: a path changed meanwhile stays.
std::expected<std::int64_t, std::string> rebase_proxy_paths(
    db::Connection& db, const std::filesystem::path& data_folder);
// Cover, sheet and filmstrip paths, then the copy paths; the first count.
std::expected<std::int64_t, std::string> repair_derived_paths(
    db::Connection& db, const std::filesystem::path& catalogue_file);
// The number of covers made, or the error text for the page.
std::expected<std::uint64_t, std::string> repair_thumbnails(const app::CommandCall& call);

}  // namespace corvak::komut::uretim
