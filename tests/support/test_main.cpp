// The main of every test program. It ends the way the programs themselves do:
// threads a test started detached may still be reading statics when the last
// test returns.
#include <gtest/gtest.h>

#include "app/end_process.h"
#include "support/test_folders.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int code = RUN_ALL_TESTS();
  corvak::testing::end_test_folders(code == 0);
  corvak::app::end_process(code);
}
