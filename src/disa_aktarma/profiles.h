#pragma once
// Saved export layouts: a name with the folder tokens, the name template,
// the prefix and the mode of the rules. The caller holds the catalogue lock.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "disa_aktarma/records.h"

namespace corvak::disa_aktarma {

// [{id, name, folder_tokens, name_template, prefix, mode}] by name, case ignored.
db::SqlResult<nlohmann::ordered_json> list_profiles(db::Connection& db);
// A name equal to a stored one but for case updates that row and keeps its
// id, its first save time and its spelling.
db::SqlResult<void> save_profile(db::Connection& db, const std::string& name, const Rules& rules,
                                 std::int64_t now);
db::SqlResult<void> delete_profile(db::Connection& db, std::int64_t id);

}  // namespace corvak::disa_aktarma
