#pragma once
// Moving rejected clips to the desktop's trash. A file goes only while it
// still is what its catalogue row says (same size, same content); protected,
// delivered, unplugged and card files stay and are counted by reason. The
// catalogue lock is held only to select, to look up same-size files and to
// write the result; files are hashed and moved outside it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "runtime/guarded.h"
#include "runtime/json_fields.h"
#include "trash/cleanup.h"

namespace corvak::trash {

struct TrashRequest {
  std::optional<std::vector<std::string>> scopes;
  std::optional<std::vector<std::int64_t>> ids;
  std::optional<std::string> haric_kok;  // the delivery target root: its files stay
};

struct TrashSummary {
  std::int64_t done = 0, bytes = 0, failed = 0, changed = 0, paylasilan = 0, takili_degil = 0,
               kartta = 0, korunan = 0, teslimde = 0;
  bool operator==(const TrashSummary&) const = default;
};
CORVAK_JSON_WRITER(TrashSummary, done, bytes, failed, changed, paylasilan, takili_degil, kartta,
                   korunan, teslimde)

// One moved file as the `trashed` table keeps it.
struct TrashedRecord {
  std::int64_t file_id = 0;
  std::string original_path;
  std::string trash_path;
  std::int64_t size = 0;
  std::optional<std::string> content_id;
  std::int64_t trashed_at = 0;
  bool operator==(const TrashedRecord&) const = default;
};

// What the run reaches outside itself. The clock and the sleep are the
// product's wall clock and sleep; tests drive the 20 s wait with their own.
struct TrashRunEnv {
  Guarded<db::Connection>* catalogue = nullptr;
  std::atomic<bool>* mutation_running = nullptr;
  std::function<std::uint64_t()> now_ms;
  std::function<void(std::chrono::milliseconds)> sleep;
  // (files handled, candidates) for the `progress` phase "purging".
  std::function<void(std::uint64_t, std::uint64_t)> progress;
  // {"done","total","hedef"} for the page event `bayt_ilerleme`.
  std::function<void(const nlohmann::ordered_json&)> bytes_progress;
};
// The wall clock, a real sleep, no progress sinks.
TrashRunEnv default_trash_run_env(Guarded<db::Connection>& catalogue,
                                  std::atomic<bool>& mutation_running);

std::expected<TrashSummary, std::string> move_rejects_to_trash(const TrashRunEnv& env,
                                                               const TrashRequest& request);

// Sorts the selected rows into counts and candidates, in their order.
std::vector<CleanupRow> classify_trash_candidates(const std::vector<CleanupRow>& rows,
                                                  const TrashRequest& request,
                                                  TrashSummary& counts);

// Per candidate id: the paths of the other live rows of its size.
using SameSizePaths = std::map<std::int64_t, std::vector<std::string>>;
db::SqlResult<SameSizePaths> same_size_paths(db::Connection& db,
                                             const std::vector<CleanupRow>& candidates);

struct TrashOutcome {
  std::vector<std::int64_t> moved;
  std::vector<std::pair<std::int64_t, std::string>> identities;  // computed now, none stored
  std::vector<TrashedRecord> records;
};
TrashOutcome trash_candidates(const TrashRunEnv& env, const std::vector<CleanupRow>& candidates,
                              const SameSizePaths& same_size, TrashSummary& counts);

// The whole write in one outer savepoint; any failure leaves none of it.
std::expected<void, std::string> record_trashed_files(db::Connection& db,
                                                      const TrashOutcome& outcome,
                                                      std::int64_t now_seconds);

// After files 1, 6, 11 … and the last.
void report_trash_progress(const TrashRunEnv& env, std::uint64_t handled, std::uint64_t candidates,
                           std::int64_t bytes, std::int64_t total);

// Ends the run's count among catalogue writes (raising the quiet time) and
// gives the mutation flag back, also when the first step throws.
void finish_exclusive_catalogue_write(std::atomic<bool>& mutation_running);

}  // namespace corvak::trash
