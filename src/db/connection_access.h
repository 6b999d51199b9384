#pragma once
// How catalogue code that must take the application's lock itself reaches
// the live connection, without knowing the application state: the shell
// passes a function that runs the body under its lock.
#include <expected>
#include <functional>
#include <string>

#include "db/sqlite.h"

namespace corvak::db {

// Runs the body with the live connection while holding the lock; a broken
// lock gives its text ("poisoned lock: another task failed inside") and the
// body does not run.
using ConnectionAccess =
    std::function<std::expected<void, std::string>(const std::function<void(Connection&)>& body)>;

}  // namespace corvak::db
