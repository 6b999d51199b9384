#pragma once
// Selection scopes: one keyword names a set of catalogued clips by where they
// stand in the culling work. Export, scene grouping, the quit check, the
// clean-up dialog and the library totals all count with these conditions, so
// every feature counts the same clips for the same word.
#include <optional>
#include <string>
#include <string_view>

#include "katalog/decisions.h"

namespace corvak::katalog {

// Fragments over `files f`; they take no parameters.
inline constexpr std::string_view foldered_sql =
    "f.id IN (SELECT file_id FROM collection_items UNION SELECT file_id FROM cekim_kutucuklari "
    "WHERE file_id IS NOT NULL)";
inline constexpr std::string_view exported_sql =
    "EXISTS (SELECT 1 FROM export_items ei WHERE ei.file_id = f.id)";
inline constexpr std::string_view slot_sql =
    "EXISTS (SELECT 1 FROM cekim_kutucuklari ck WHERE ck.file_id = f.id)";

// The condition over `files f` for one keyword (byte for byte, no trimming),
// or none for a keyword that is not a scope. Callers put it in parentheses
// after "f.deleted_at IS NULL AND"; several scopes are OR-joined inside one
// pair of parentheses.
std::optional<std::string> scope_condition_sql(std::string_view keyword);

}  // namespace corvak::katalog
