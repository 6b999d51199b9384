#include "app/restart.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "app/app.h"
#include "runtime/files.h"
#include "runtime/log.h"

namespace corvak::app {
namespace {
std::atomic<bool> g_restart{false};
}

void restart_app(const App& app) {
  g_restart.store(true, std::memory_order_release);
  app.request_exit(0);
}

bool restart_requested() { return g_restart.load(std::memory_order_acquire); }

void reexec_if_restart_requested(char** argv) {
  if (!restart_requested() || argv == nullptr || argv[0] == nullptr) return;
  ::execv("/proc/self/exe", argv);
  write_log_line(kLogError, "yeniden başlatılamadı: " + os_error_text(errno));
}

}  // namespace corvak::app
