/*
 * Lets SQL on a registered connection ask the platform's volume lookup for a path's volume prefix.
 */
#include "db/catalogue_functions.h"

#include <sqlite3.h>

#include "platform/volumes.h"

namespace corvak::db {
namespace {

void volume_prefix(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const unsigned char* text = sqlite3_value_text(argv[0]);
  if (text == nullptr) return sqlite3_result_null(ctx);
  const auto root = volumes_root_of_path(reinterpret_cast<const char*>(text));
  // The closing slash keeps the prefix for "/mnt/a" from also matching "/mnt/ab/x".
  const std::string prefix = root ? root->string() + "/" : std::string("/");
  // SQLITE_TRANSIENT makes SQLite copy the text, since prefix is destroyed on return.
  sqlite3_result_text(ctx, prefix.c_str(), static_cast<int>(prefix.size()), SQLITE_TRANSIENT);
}

}  // namespace

SqlResult<void> register_catalogue_functions(Connection& db) {
  // SQLITE_DETERMINISTIC promises the same answer for the same path within a statement.
  const int rc = sqlite3_create_function_v2(db.handle(), "corvak_birim_oneki", 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            &volume_prefix, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db.last_error());
  return {};
}

}  // namespace corvak::db
