#include "platform/sleep_inhibitor.h"

#include <unistd.h>

#include <system_error>

namespace corvak {
inline namespace platform {
namespace {

class ChildInhibition final : public SleepInhibition {
 public:
  explicit ChildInhibition(ChildProcess child) : child_(std::move(child)) {}
  ~ChildInhibition() override { release(); }

  bool active() override {
    auto status = child_.try_wait();
    return status && !status->has_value();
  }

  void release() override {
    if (released_) return;
    released_ = true;
    child_.kill_group();  // systemd-inhibit and the tail it holds
    child_.kill();
    (void)child_.wait();
  }

 private:
  ChildProcess child_;
  bool released_ = false;
};

}  // namespace

SystemdSleepInhibitor::SystemdSleepInhibitor(std::filesystem::path program,
                                             std::filesystem::path systemd_runtime)
    : program_(std::move(program)), systemd_runtime_(std::move(systemd_runtime)) {}

Command SystemdSleepInhibitor::holder_command(pid_t owner) const {
  return Command{program_.string(),
                 {"--what=idle:sleep", "--who=Corvak", "--why=uzun iş sürüyor", "--mode=block",
                  "/usr/bin/tail", "--pid=" + std::to_string(owner), "-f", "/dev/null"}};
}

std::expected<std::unique_ptr<SleepInhibition>, std::string> SystemdSleepInhibitor::acquire() {
  // Without systemd there is no logind to hold a lock with; systemd-inhibit
  // would start and end at once, so say so instead.
  std::error_code ec;
  if (!std::filesystem::is_directory(systemd_runtime_, ec)) {
    return std::unexpected("systemd-logind çalışmıyor (" + systemd_runtime_.string() + " yok)");
  }
  SpawnOptions options;  // every stream to the null device
  options.own_process_group = true;
  auto child = ChildProcess::spawn(holder_command(::getpid()), options);
  if (!child) return std::unexpected(child.error());
  return std::make_unique<ChildInhibition>(std::move(*child));
}

}  // namespace platform
}  // namespace corvak
