#pragma once
// Runs one batch of a plugin program inside its sandbox: the request goes in
// on standard input, standard output comes back within its limit, progress
// lines reach the job table, and the program is stopped on time-out, on a
// limit or when the user cancels, with its whole sandbox gone afterwards.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "makine/progress.h"
#include "platform/child_process.h"
#include "runtime/error.h"

namespace corvak::plugin::calistirma {

// The text a cancelled run fails with (the page shows it as a stop, not a failure).
inline constexpr std::string_view kPluginCancelled = "__iptal__";

// The job's key text, the clips finished before this batch and the run's total.
struct PluginProgressContext {
  std::string job_key;
  std::uint64_t done_before = 0;
  std::uint64_t total = 0;
};

// Where progress goes; report_progress of the job table unless replaced.
using PluginProgressSink = std::function<void(makine::ProgressRecord)>;

// The process ids of running plugin programs, each leading its own process
// group; the exit kills those groups.
void register_plugin_process(pid_t pid);
void unregister_plugin_process(pid_t pid);
std::vector<pid_t> plugin_process_registry();

// The standard output text (invalid UTF-8 replaced) or one error text;
// a Cancelled error ("__iptal__") when the user cancelled through plugin_cancel.
runtime::Expected<std::string> run_plugin_process(std::string_view plugin_id,
                                                  const Command& command, std::string request,
                                                  std::uint64_t timeout_s,
                                                  const PluginProgressContext& context,
                                                  const PluginProgressSink& sink = {});

}  // namespace corvak::plugin::calistirma
