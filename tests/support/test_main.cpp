// The main of every test program. It ends the way the programs themselves do:
// threads a test started detached may still be reading statics when the last
// test returns.
#include <gtest/gtest.h>

#include "app/end_process.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  corvak::lib::end_process(RUN_ALL_TESTS());
}
