// Where an install keeps its resources, found from the program's own path.
#include "runtime/resource_dir.h"

#include <gtest/gtest.h>

namespace corvak {
namespace {

TEST(ResourceDir, OnlyAProgramInAnInstallsBinHasOne) {
  const struct {
    const char* program;
    const char* resources;  // nullptr: none
  } cases[] = {
      {"/opt/Corvak.app/bin/corvak", "/opt/Corvak.app/share/corvak"},
      {"/home/u/Uygulamalar/Corvak Beta.app/bin/corvak-driver",
       "/home/u/Uygulamalar/Corvak Beta.app/share/corvak"},
      {"/work/build/bin/corvak", nullptr},
      {"/opt/Corvak.app/libexec/corvak", nullptr},
      {"/opt/.app/bin/corvak", nullptr},
      {"/opt/Corvak.app/bin/", nullptr},
      {"corvak", nullptr},
      {"/Corvak.app/corvak", nullptr},
  };
  for (const auto& c : cases) {
    const auto found = resource_dir_of_program(c.program);
    if (c.resources)
      EXPECT_EQ(found, std::filesystem::path(c.resources)) << c.program;
    else
      EXPECT_FALSE(found) << c.program;
  }
}

}  // namespace
}  // namespace corvak
