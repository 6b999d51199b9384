#pragma once
// The SQL functions of our own that catalogue statements call. Registered on
// every catalogue connection as it opens, never per statement: registering
// again would expire the connection's prepared statements, and fails outright
// while one of them is running.
#include "db/sqlite.h"

namespace corvak::db {

// corvak_birim_oneki(path): the root of the removable-media volume holding the
// path followed by "/" (/media/<user>/<name>/, /run/media/<user>/<name>/,
// /mnt/<name>/), else "/" for the start-up disk; NULL for NULL.
SqlResult<void> register_catalogue_functions(Connection& db);

}  // namespace corvak::db
