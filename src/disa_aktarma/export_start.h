#pragma once
// An export's start before its first file: its plan (the look at the clips
// and their side files), the checks of its sources and targets, and the sweep
// of temporary copies an earlier run left. Each of these reads the clips'
// cards and writes the targets, and a card or target that stops answering
// keeps the thread that asked in the kernel. So the start runs on a thread of
// its own that the job waits for while every volume it touches answers, and it
// owns everything it touches: a start left behind journals nothing (the job
// thread journals its plan once it is back), and once its volume answers
// again it makes no folder and sweeps nothing.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disa_aktarma/records.h"
#include "disa_aktarma/run_bookkeeping.h"
#include "disa_aktarma/uygula.h"

namespace corvak::app {
struct AppState;
}

namespace corvak::disa_aktarma {

struct StartError {
  std::string text;
};

// What the job has found out before the loop runs.
struct Prepared {
  IsPlani plan;
  bool resumed = false;
  std::filesystem::path target_root;
  std::optional<std::filesystem::path> backup_root;
  std::vector<std::filesystem::path> source_folders;
  std::vector<AktarmaSayaci> earlier;
  PlannedSizes planned;
  std::vector<std::uint64_t> offsets;
  std::uint64_t planned_bytes = 0;
  bool hash_lists_written = false;
  // The volumes the loop watches for a pull (the target's first, then the
  // sources'), and the backup's.
  std::vector<std::filesystem::path> volume_roots;
  std::optional<std::filesystem::path> backup_volume;
};

// What the job's thread read from the journal for the start.
struct StartJournal {
  std::optional<IsPlani> stored_plan;  // a resumed run's plan
  bool hash_lists_written = false;
  std::vector<AktarmaSayaci> earlier;  // the earlier runs' tallies, as journalled
};

struct StartOutcome {
  std::expected<Prepared, std::string> prepared = std::unexpected(std::string());
  bool plan_built = false;           // a new plan, for the job to journal
  std::optional<StartError> failed;  // a check that failed: nothing was swept
  std::size_t swept = 0;             // stale temporary copies removed
};

// The whole start; safe to run on a thread the job may leave behind, which
// `abandoned` tells once the job has. `chosen` gets a new plan before any
// folder of it is made: a start left behind in a mkdir that comes back later
// leaves a folder the job must resume into, not plan around.
StartOutcome run_export_start(std::shared_ptr<app::AppState> state, ExportJobInput in,
                              std::optional<std::string> backup, StartJournal journal,
                              const std::function<bool()>& abandoned,
                              const std::function<void(const IsPlani&)>& chosen = {});

}  // namespace corvak::disa_aktarma
