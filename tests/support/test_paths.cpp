/*
 * Serves two compile-time paths as strings, each built on first call.
 */
#include "support/test_paths.h"

namespace corvak::test {

const std::string& source_dir() {
  // Static, so the returned reference outlives the call.
  static const std::string dir = CORVAK_TEST_SOURCE_DIR;
  return dir;
}

const std::string& binary_dir() {
  static const std::string dir = CORVAK_TEST_BINARY_DIR;
  return dir;
}

}  // namespace corvak::test
