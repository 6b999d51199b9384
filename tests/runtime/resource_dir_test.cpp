// Where the resources of a running program are, found from its own path.
#include "runtime/resource_dir.h"

#include <gtest/gtest.h>

namespace corvak {
namespace {

TEST(ResourceDir, AProgramInABinFolderHasShareCorvakBesideIt) {
  const struct {
    const char* program;
    const char* resources;       // nullptr: none
    const char* update_install;  // nullptr: not a self-updating install
  } cases[] = {
      // the self-updating install folder
      {"/opt/Corvak.app/bin/corvak", "/opt/Corvak.app/share/corvak", "/opt/Corvak.app"},
      {"/home/u/Uygulamalar/Corvak Beta.app/bin/corvak-driver",
       "/home/u/Uygulamalar/Corvak Beta.app/share/corvak", "/home/u/Uygulamalar/Corvak Beta.app"},
      // the build tree
      {"/work/build/bin/corvak", "/work/build/share/corvak", nullptr},
      // installs by cmake --install
      {"/usr/local/bin/corvak", "/usr/local/share/corvak", nullptr},
      {"/usr/bin/corvak", "/usr/share/corvak", nullptr},
      {"/opt/.app/bin/corvak", "/opt/.app/share/corvak", nullptr},
      // no bin folder, or nothing to hold share beside it
      {"/opt/Corvak.app/libexec/corvak", nullptr, nullptr},
      {"/opt/Corvak.app/bin/", nullptr, nullptr},
      {"/bin/corvak", nullptr, nullptr},
      {"bin/corvak", nullptr, nullptr},
      {"corvak", nullptr, nullptr},
      {"/Corvak.app/corvak", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto found = resource_dir_of_program(c.program);
    if (c.resources)
      EXPECT_EQ(found, std::filesystem::path(c.resources)) << c.program;
    else
      EXPECT_FALSE(found) << c.program;
    const auto install = update_install_of_program(c.program);
    if (c.update_install)
      EXPECT_EQ(install, std::filesystem::path(c.update_install)) << c.program;
    else
      EXPECT_FALSE(install) << c.program;
  }
}

}  // namespace
}  // namespace corvak
