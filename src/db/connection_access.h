#pragma once
// How catalogue code that must take the application's lock itself reaches
// the live connection, without knowing the application state: the shell
// passes a function that runs the body under its lock.
#include <expected>
#include <functional>
#include <string>

#include "db/sqlite.h"
#include "runtime/guarded.h"

namespace corvak::db {

// Runs the body with the live connection while holding the lock; a broken
// lock gives its text ("poisoned lock: another task failed inside") and the
// body does not run.
using ConnectionAccess =
    std::function<std::expected<void, std::string>(const std::function<void(Connection&)>& body)>;

// The access through a guarded connection (the application state's own).
inline ConnectionAccess guarded_access(Guarded<Connection>& guarded) {
  return
      [&guarded](const std::function<void(Connection&)>& body) -> std::expected<void, std::string> {
        auto held = guarded.lock();
        if (!held) return std::unexpected(held.error());
        body(**held);
        return {};
      };
}

}  // namespace corvak::db
