#include "db/migration_steps.h"

#include <cstdlib>
#include <string>

namespace corvak::db {

namespace migration_steps_detail {

const SchemaStep& schema_step(std::int64_t number) {
  const std::span<const SchemaStep> parts[] = {steps_1_to_40(), steps_41_to_62(), steps_63_to_90()};
  std::int64_t index = number - 1;
  for (const auto& part : parts) {
    if (index >= 0 && index < static_cast<std::int64_t>(part.size())) return part[index];
    index -= static_cast<std::int64_t>(part.size());
  }
  // Callers only ask for 1..kSchemaStepCount; anything else is a bug here.
  std::abort();
}

}  // namespace migration_steps_detail

SqlResult<void> run_schema_steps(Connection& db, std::int64_t first, std::int64_t last,
                                 const MigrationServices& services) {
  using migration_steps_detail::schema_step;
  if (first < 1) first = 1;
  if (last > kSchemaStepCount) last = kSchemaStepCount;
  for (std::int64_t number = first; number <= last; ++number) {
    const auto& step = schema_step(number);
    auto done = step.code != nullptr ? step.code(db, services) : db.exec(step.sql);
    if (!done) return done;
    if (step.sets_own_version) continue;
    // The number is ours, not user input: the pragma takes no bound parameter.
    if (auto stamped = db.exec("PRAGMA user_version = " + std::to_string(number) + ";"); !stamped) {
      return stamped;
    }
  }
  return {};
}

}  // namespace corvak::db
