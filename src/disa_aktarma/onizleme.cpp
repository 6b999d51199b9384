/*
 * Builds the plan an export would follow and answers which live clips the named scopes hold. The
 * preview first works out the places the planning touches, then runs plan_export_now through
 * on_planning_volumes. That function checks the sources, reads the catalogue under its lock and
 * builds the plan once the lock is released. Scope counts and id lists both resolve a name through
 * scope_condition, so a scope selects the same clips in both.
 */
#include "disa_aktarma/onizleme.h"

#include <array>

#include "db/file_rows.h"
#include "disa_aktarma/plan.h"
#include "disa_aktarma/planning_volumes.h"
#include "disa_aktarma/source_check.h"
#include "katalog/scopes.h"
#include "makine/coverage.h"
#include "runtime/fill.h"
#include "runtime/log.h"

namespace corvak::disa_aktarma {
namespace {

constexpr std::array<std::string_view, 6> kScopes = {"folders", "reviewed", "maybe",
                                                     "reject",  "teslim",   "all"};

std::optional<std::string> scope_condition(std::string_view name) {
  auto condition = katalog::scope_condition_sql(name);
  if (!condition) write_log_line(kLogWarning, fill_in("bilinmeyen dışa aktarma kapsamı: {}", name));
  return condition;
}

}  // namespace

std::expected<Plan, std::string> export_preview_task(const std::shared_ptr<app::AppState>& state,
                                                     const std::vector<std::int64_t>& ids,
                                                     const Rules& rules,
                                                     const std::optional<std::string>& dest) {
  auto places = planning_places(*state, ids, dest);
  if (!places) return std::unexpected(std::move(places).error());
  // The closure holds its own copies of the ids, rules and destination and shares ownership of the
  // state, so it stays valid if the planning runs on after this call has given up waiting.
  return on_planning_volumes<Plan>(*places, [state, ids, rules, dest](const PlanningLeft& left) {
    return plan_export_now(*state, ids, rules, dest, left);
  });
}

std::expected<Plan, std::string> plan_export_now(app::AppState& state,
                                                 const std::vector<std::int64_t>& ids,
                                                 const Rules& rules,
                                                 const std::optional<std::string>& dest,
                                                 const std::function<bool()>& left) {
  // Filled by the source check and handed on to the plan builder, which reuses what was already
  // read of the files. The check runs before the rows are loaded, so the plan sees the rows it
  // refreshed.
  SourceStats stats;
  check_export_sources(state, ids, &stats, left);
  std::vector<ExportRow> rows;
  std::vector<db::SourceRow> sources;
  {
    // Held for the two catalogue reads only. Both results are moved out of the block, so the
    // volume checks and file probes of the planning do not keep the catalogue locked.
    auto held = lock_catalogue(state);
    if (!held) return std::unexpected(std::move(held).error());
    auto read = load_export_rows(**held, ids);
    if (!read) return std::unexpected(read.error().message);
    rows = std::move(*read);
    auto source_rows = db::load_source_rows(**held);
    if (!source_rows) return std::unexpected(source_rows.error().message);
    sources = std::move(*source_rows);
  }
  const auto unreachable = makine::unreachable_volume_roots(sources);
  return build_export_plan(rows, rules,
                           dest ? std::optional<std::filesystem::path>(*dest) : std::nullopt,
                           unreachable, &stats);
}

db::SqlResult<std::vector<std::pair<std::string, std::int64_t>>> export_scope_counts(
    db::Connection& db) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const std::string_view name : kScopes) {
    const auto condition = scope_condition(name);
    if (!condition) continue;
    // The parentheses keep an OR inside the condition from escaping the deleted_at test.
    auto count = db.query_int64("SELECT COUNT(*) FROM files f WHERE f.deleted_at IS NULL AND (" +
                                *condition + ")");
    if (!count) return std::unexpected(std::move(count).error());
    out.emplace_back(name, *count);
  }
  return out;
}

db::SqlResult<std::vector<std::int64_t>> all_export_ids(db::Connection& db,
                                                        const std::vector<std::string>& kapsam) {
  std::string joined;
  for (const auto& name : kapsam) {
    const auto condition = scope_condition(name);
    if (!condition) continue;
    // Two known scopes A and B give "(A) OR (B)". A clip in both is still returned once, since one
    // SELECT tests the whole expression.
    joined += (joined.empty() ? "(" : " OR (") + *condition + ")";
  }
  std::vector<std::int64_t> ids;
  // No scope, or only unknown ones, selects nothing; an empty condition would not be valid SQL.
  if (joined.empty()) return ids;
  auto stmt = db.prepare("SELECT f.id FROM files f WHERE f.deleted_at IS NULL AND (" + joined +
                         ") ORDER BY f.mtime DESC");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has).error());
    if (!*has) break;
    ids.push_back(stmt->column_int64(0));
  }
  return ids;
}

}  // namespace corvak::disa_aktarma
