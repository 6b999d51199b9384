#pragma once
// Bringing half-done transfers back: every 3 seconds the thread "corvak-devam"
// looks for a job whose volumes are back and still the same volumes, and runs
// its command again with the journalled arguments; the command takes the
// half-done job over and goes on from the files already verified.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/error.h"
#include "transfer/registry.h"
#include "transfer/source_files.h"

namespace corvak::app {
class App;
}

namespace corvak::transfer {

inline constexpr std::string_view kResumeThreadName = "corvak-devam";

// What a restart runs for each command, answering the command's JSON result.
// The default is the real entry operations; tests put stand-ins in their place.
struct RestartRunners {
  using Roots = std::vector<AktarimKoku>;
  // Busy when the command was refused because another writer runs.
  using Result = runtime::Expected<nlohmann::json>;
  std::function<Result(const app::App*, Roots)> import_batch;
  std::function<Result(const app::App*, Roots, std::string, std::optional<KaynakOnayi>)>
      offload_apply;
  std::function<Result(const app::App*, Roots, std::string, std::optional<KaynakOnayi>)>
      offload_then_import;
  std::function<Result(const app::App*, const nlohmann::json& args)> export_apply;
};

// The export's entry for a journalled job (built with the export commands).
std::expected<nlohmann::json, std::string> restart_export_apply(const app::App* app,
                                                                const nlohmann::json& args);
const RestartRunners& entry_restart_runners();

// Runs the command again as the page's call would, with the arguments read
// back from the journal ("key: reader's message" when one is missing or of the
// wrong shape).
runtime::Expected<nlohmann::json> restart_transfer_command(
    const app::App* app, const std::string& komut, const nlohmann::json& args,
    const RestartRunners& runners = entry_restart_runners());

// The list the resume thread emitted last, so an unchanged list is not sent
// to the page every 3 seconds.
struct ResumeMemory {
  std::vector<TransferStatus> emitted;
};

// One pass: the live job's paused state, then at most one restart, which the
// pass waits for.
void resume_half_done_transfers(const app::App* app, ResumeMemory& memory,
                                const RestartRunners& runners = entry_restart_runners());

// The body of "corvak-devam": a pass every 3 seconds until the application is gone.
void run_resume_poller(std::weak_ptr<app::App> app);

}  // namespace corvak::transfer
