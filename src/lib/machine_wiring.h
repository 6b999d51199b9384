#pragma once
// Connects the subsystems that only know their own environment hooks (the
// transfers, the folder scan, the hash-list jobs) to the analysis machine:
// their stage and progress reports go into the job table, their pause and
// stop questions are answered from the machine's bits and the state's flags.
// Called once at start-up, after the application state is managed.
#include <memory>

namespace corvak::app {
class App;
struct AppState;
}  // namespace corvak::app

namespace corvak::lib {

void wire_transfer_environment(const std::shared_ptr<app::App>& app);
void wire_scan_environment(const std::shared_ptr<app::AppState>& state);
void wire_mhl_job_host(const std::shared_ptr<app::App>& app,
                       const std::shared_ptr<app::AppState>& state);

// All three.
void wire_machine_environments(const std::shared_ptr<app::App>& app,
                               const std::shared_ptr<app::AppState>& state);

}  // namespace corvak::lib
