#pragma once
// The 90 numbered steps that build the catalogue layout. Step N turns a
// catalogue of layout version N-1 into one of version N; each is a fixed SQL
// batch or a routine in code. The engine (migration.h) runs them inside its
// transaction; tests use run_schema_steps to build catalogues of old versions.
#include <cstdint>
#include <span>
#include <string_view>

#include "db/place_name_lookup.h"
#include "db/sqlite.h"

namespace corvak::db {

inline constexpr std::int64_t kSchemaStepCount = 90;

// Services of other subsystems that some steps need.
struct MigrationServices {
  // Fills `files.yer` in steps 73 and 82. Without one the steps leave every
  // `yer` as it is, so a build without a gazetteer never erases a place name.
  const PlaceNames* places = nullptr;
};

// Runs steps first..last (inclusive, 1-based) in order on the connection as
// it stands, setting PRAGMA user_version to each step's number after it. Opens
// no transaction of its own; stops at the first failing statement.
SqlResult<void> run_schema_steps(Connection& db, std::int64_t first, std::int64_t last,
                                 const MigrationServices& services);

namespace migration_steps_detail {

using CodeStep = SqlResult<void> (*)(Connection& db, const MigrationServices& services);

struct SchemaStep {
  std::int64_t number = 0;
  std::string_view sql;           // a batch; empty for a code step
  CodeStep code = nullptr;        // a routine; null for a SQL step
  bool sets_own_version = false;  // the batch ends with its own PRAGMA user_version
};

// The table, in three parts kept in their own files; together they hold the
// steps 1..90 in order.
std::span<const SchemaStep> steps_1_to_40();
std::span<const SchemaStep> steps_41_to_62();
std::span<const SchemaStep> steps_63_to_90();

// Step N of the table (1..90).
const SchemaStep& schema_step(std::int64_t number);

// "ALTER TABLE {table} ADD COLUMN {name} {type};" unless the table already
// has that column. Table, name and type are fixed words of the steps.
SqlResult<void> add_column_if_missing(Connection& db, std::string_view table, std::string_view name,
                                      std::string_view type);

}  // namespace migration_steps_detail

}  // namespace corvak::db
