// corvak: the desktop application.
#include <cstdlib>
#include <string_view>

#include "host/host.h"
#include "runtime/volume_call_guard.h"

int main(int argc, char** argv) {
  // The test builds' guard: a call that can wait on a volume from the main
  // thread or under the catalogue lock ends the run naming its caller.
  if (const char* hooks = std::getenv("CORVAK_TEST_HOOKS"); hooks && std::string_view(hooks) == "1")
    corvak::abort_on_volume_call_violations();
  return corvak::host::run_application(argc, argv);
}
