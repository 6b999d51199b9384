/*
 * Compares pairs of version texts with compare_versions and checks the sign of the result, then
 * swaps the two and expects the opposite sign. The table covers number order, pre-releases, build
 * metadata and texts that are no version.
 */
#include <gtest/gtest.h>

#include "app_services/versions.h"

namespace {

TEST(CompareVersions, CoresPreReleasesAndInvalidTexts) {
  struct Case {
    const char* a;
    const char* b;
    // Expected order of a against b: 1 when a is newer, 0 when equal, -1 when older.
    int sign;
  };
  // A text that is no version counts as 0.0.0: "2" has too few parts, "V1.2.0" starts with a
  // capital, and 99999999999999999999 does not fit in 64 bits, so it sorts below 0.0.1. The
  // largest 64-bit number still counts in full. Numeric pre-release parts compare as numbers, so
  // alpha.2 comes before alpha.10.
  for (const Case& c : {
           Case{"0.9.1", "0.9.1", 0},
           Case{"0.9.2", "0.9.1", 1},
           Case{"0.10.0", "0.9.9", 1},
           Case{"1.10.0", "1.9.9", 1},
           Case{"1.2", "1.2.0", 0},
           Case{"vv1.10.0", "1.9.9", 1},
           Case{"vv1.10.0", "1.10.0", 0},
           Case{" \t1.2.0\u3000", "1.2", 0},
           Case{"V1.2.0", "0.0.0", 0},
           Case{"1.0.0-beta", "1.0.0", -1},
           Case{"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
           Case{"1.0.0-2", "1.0.0-alpha", -1},
           Case{"1.0.0-alpha", "1.0.0", -1},
           Case{"1.0.0-01", "1.0.0-1", 0},
           // Build metadata is cut first, so "-+3" is an empty pre-release (a word).
           Case{"1.0.0-+3", "1.0.0-3", 1},
           Case{"1.0.0-alpha", "1.0.0-alpha.1", -1},
           Case{"1.0.0-alphab", "1.0.0-alpha", 1},
           Case{"1.0.0-", "1.0.0", -1},
           Case{"1.0.0-", "1.0.0-0", 1},
           Case{"0.9.1-beta2", "0.9.1-beta1", 1},
           Case{"0.9.1-rc.1", "0.9.1", -1},
           Case{"1.0.0+build5", "1.0.0", 0},
           Case{"1.0.0-rc.1+build.2", "1.0.0-rc.1", 0},
           Case{"1.2.3.9", "1.2.3", 0},
           Case{"+1.+2.+3", "1.2.3", -1},
           Case{"2", "0.0.0", 0},
           Case{"abc", "0.0.0", 0},
           Case{"2", "abc", 0},
           Case{"1..2", "0.0.0", 0},
           Case{"1.2.", "0.0.0", 0},
           Case{"1.++2", "0.0.0", 0},
           Case{"1.-", "0.0.0-", 0},
           Case{"1.-", "0.0.0", -1},
           Case{"1", "0.9.1", -1},
           Case{"", "0.9.1", -1},
           Case{"99999999999999999999.0.0", "0.0.1", -1},
           Case{"18446744073709551615.0.0", "18446744073709551614.9.9", 1},
       }) {
    const int got = corvak::app_services::compare_versions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since its size carries no meaning here.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    const int back = corvak::app_services::compare_versions(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

}  // namespace
