/*
 * Process-wide application callbacks live here behind one mutex. Each query or report copies the
 * callback it needs under the lock and calls the copy unlocked, so a callback may itself use these
 * functions without deadlock.
 */
#include "transfer/environment.h"

#include <mutex>

namespace corvak::transfer {
namespace {

std::mutex g_mutex;
Environment g_env;

// Returns a copy, since a reference could be read while set_environment replaces the member.
template <typename F>
F snapshot(F Environment::*member) {
  std::lock_guard lock(g_mutex);
  return g_env.*member;
}

}  // namespace

void emit_transfer_event(std::string_view name, const nlohmann::ordered_json& payload) {
  auto f = snapshot(&Environment::emit_event);
  if (!f) return;
  try {
    f(name, payload);
  } catch (...) {
    // The page catches up with the next event.
  }
}

void set_environment(Environment env) {
  std::lock_guard lock(g_mutex);
  g_env = std::move(env);
}

bool is_aktarma_paused() {
  auto f = snapshot(&Environment::aktarma_paused);
  return f && f();
}

bool is_app_closing() {
  auto f = snapshot(&Environment::app_closing);
  return f && f();
}

void report_transfer_stage(const std::string& name, std::string_view word, std::uint64_t done,
                           std::uint64_t total) {
  if (auto f = snapshot(&Environment::report_stage)) f(name, word, done, total);
}

}  // namespace corvak::transfer
