/*
 * Holds one process-wide list of ids behind a mutex, so that one thread can ask for a stop while
 * another polls for it.
 */
#include "plugin/cancel_requests.h"

#include <algorithm>
#include <mutex>

namespace corvak::plugin {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_requests;

}  // namespace

void plugin_cancel(std::string_view id) {
  std::lock_guard l(g_mutex);
  if (std::ranges::find(g_requests, id) == g_requests.end()) g_requests.emplace_back(id);
}

bool plugin_cancel_requested(std::string_view id) {
  std::lock_guard l(g_mutex);
  return std::ranges::find(g_requests, id) != g_requests.end();
}

void forget_plugin_cancel(std::string_view id) {
  std::lock_guard l(g_mutex);
  // Forgetting an id that is not listed changes nothing.
  std::erase(g_requests, std::string(id));
}

std::vector<std::string> plugin_cancel_list() {
  std::lock_guard l(g_mutex);
  return g_requests;
}

}  // namespace corvak::plugin
