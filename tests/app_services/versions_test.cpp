#include <gtest/gtest.h>

#include "app_services/versions.h"

namespace {

TEST(CompareVersions, NumbersThenSuffixes) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  for (const Case& c :
       {Case{"0.9.1", "0.9.1", 0}, Case{"0.9.2", "0.9.1", 1}, Case{"0.10.0", "0.9.9", 1},
        Case{"1", "0.9.1", 1}, Case{"0.9", "0.9.0", 0}, Case{"", "0.9.1", -1},
        Case{"0.9.1-beta", "0.9.1", -1}, Case{"0.9.1-beta2", "0.9.1-beta1", 1},
        Case{"x", "0.0.0", -1}, Case{"99999999999999999999.0.0", "0.0.1", -1}}) {
    const int got = corvak::compare_versions(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
}

}  // namespace
