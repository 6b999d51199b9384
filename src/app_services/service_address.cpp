/*
 * Returns the service address, with a mutex guarding the test override that can replace the
 * build's value at run time.
 */
#include "app_services/service_address.h"

#include <mutex>
#include <optional>

#ifndef CORVAK_SERVICE_BASE_URL
#define CORVAK_SERVICE_BASE_URL ""
#endif

namespace corvak::app_services {
namespace {
std::mutex g_mutex;
std::optional<std::string> g_test_url;
}  // namespace

std::string service_base_url() {
  std::lock_guard lock(g_mutex);
  // An override set to empty text still wins over the build's value.
  return g_test_url.value_or(CORVAK_SERVICE_BASE_URL);
}

void set_service_base_url_for_tests(std::string_view url) {
  std::lock_guard lock(g_mutex);
  g_test_url = std::string(url);
}

}  // namespace corvak::app_services
