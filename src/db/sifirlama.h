#pragma once
// The catalogue side of wiping part of the user's own work on the clips while
// the clips stay catalogued: triage decisions, written names/notes/tags, or
// decisions and organisation. The operation around it (the copy taken first,
// the stopped writers, the machine's bits) is isler/reset.h.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace corvak::db {

inline constexpr std::string_view kResetBackupPrefix = "Corvak-sifirlama-oncesi-";

// The statements of "kararlar", "emek" or "kullanici"; none for other words.
std::optional<std::span<const std::string_view>> reset_scope_statements(std::string_view scope);

// The scope's statements and the undo log's end in one savepoint (rolled back
// at the first failure), then the search rows of every library file rebuilt.
// A failed rebuild is logged: the reset is committed by then.
std::expected<void, std::string> clear_reset_scope(Connection& db,
                                                   std::span<const std::string_view> statements);

// Keeps the three newest reset copies of the folder.
void prune_reset_backups(const std::filesystem::path& folder);

}  // namespace corvak::db
