#pragma once
// Where the source tree and the build tree are, for tests that read fixtures or
// start the built programs. The paths are compiled into one small object of the
// test main instead of every test's command line, so that the compiler cache
// hits for the same sources in another clone.
#include <string>

namespace corvak::test {

const std::string& source_dir();
const std::string& binary_dir();

}  // namespace corvak::test

#define CORVAK_SOURCE_DIR (::corvak::test::source_dir())
#define CORVAK_BINARY_DIR (::corvak::test::binary_dir())
