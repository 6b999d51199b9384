#pragma once
// The base address of the maker's reporting service (usage measurement,
// feedback). It is a build setting, empty unless the build names one; the
// test programs may put a loopback address in its place.
#include <string>
#include <string_view>

namespace corvak::app_services {

std::string service_base_url();
// corvak-driver, or corvak under CORVAK_TEST_HOOKS=1, from the environment
// variable CORVAK_SERVICE_BASE_URL.
void set_service_base_url_for_tests(std::string_view url);

}  // namespace corvak::app_services
