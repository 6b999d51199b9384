#pragma once
// SQL pieces the copy checks share with the clip listing: the state of a
// file, the volume a path lies on, and the keep priority that ranks the
// copies of one clip.
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace corvak::db {

// Each takes a table alias made of letters only. The volume of a path is
// corvak_birim_oneki (db/catalogue_functions.h).
std::string state_sql(std::string_view alias);
std::string volume_prefix_sql(std::string_view alias);
std::string keep_priority_sql(std::string_view alias);
// The extra-copy condition on the alias f.
std::string clip_status_sql();

}  // namespace corvak::db
