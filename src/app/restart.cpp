#include "app/restart.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "runtime/files.h"
#include "runtime/log.h"

namespace corvak::app {
namespace {
std::atomic<bool> g_restart{false};

std::mutex g_mutex;
bool g_start_again = false;
std::optional<std::vector<std::string>> g_arguments;  // without the program

// This program's file. After an update swapped the install folder the link
// names the replaced file " (deleted)": the new one stands at that path.
std::optional<std::string> own_program() {
  char target[4096];
  const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
  if (n <= 0) return std::nullopt;
  std::string path(target, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t nul = all.find('\0', at);
    const std::size_t stop = nul == std::string::npos ? all.size() : nul;
    words.emplace_back(all, at, stop - at);
    at = stop + 1;
  }
  if (!words.empty()) words.erase(words.begin());
  return words;
}
}  // namespace

void restart_app(const App& app) {
  g_restart.store(true, std::memory_order_release);
  app.request_exit(0);
}

bool restart_requested() { return g_restart.load(std::memory_order_acquire); }

void start_again_on_restart(char** argv) {
  std::lock_guard lock(g_mutex);
  g_start_again = true;
  if (argv == nullptr || argv[0] == nullptr) return;
  std::vector<std::string> words;
  for (char** a = argv + 1; *a != nullptr; ++a) words.emplace_back(*a);
  g_arguments = std::move(words);
}

std::optional<platform::Command> new_instance_command() {
  if (!restart_requested()) return std::nullopt;
  std::lock_guard lock(g_mutex);
  if (!g_start_again) return std::nullopt;
  const auto program = own_program();
  if (!program) {
    write_log_line(kLogError, "yeniden başlatılamadı: programın yolu okunamadı");
    return std::nullopt;
  }
  return platform::Command{*program, g_arguments ? *g_arguments : own_arguments()};
}

void start_new_instance(const platform::Command& command) {
  // Dropped at once: the new instance is on its own, and this process ends.
  // The log is already let go; the standard error stream is still ours.
  auto started = platform::ChildProcess::spawn(
      command, {platform::Stdio::Inherit, platform::Stdio::Inherit, platform::Stdio::Inherit});
  if (!started) {
    const std::string text = "corvak: yeniden başlatılamadı: " + started.error() + "\n";
    (void)!::write(2, text.data(), text.size());
  }
}

}  // namespace corvak::app
