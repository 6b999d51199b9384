// The main of every test program. It ends the way the programs themselves do:
// threads a test started detached may still be reading statics when the last
// test returns. A call that can wait on a volume made where none may be (the
// main thread, under the catalogue lock) fails the test that made it. A write
// to a child that has ended (a driver killed by a run) is an error of that
// run's test, not the end of the whole program.
#include <gtest/gtest.h>

#include <csignal>

#include <string>

#include "app/end_process.h"
#include "runtime/volume_call_guard.h"
#include "support/test_folders.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  (void)corvak::report_volume_call_violations(
      [](std::string_view why, const std::source_location& caller) {
        ADD_FAILURE() << "a call that can wait on a volume was made on " << why << " by "
                      << corvak::caller_name(caller);
      });
  const int code = RUN_ALL_TESTS();
  corvak::testing::end_test_folders(code == 0);
  corvak::app::end_process(code);
}
