// The one strict reader: a key repeated in any object, however deep, refuses
// the whole text and names the key.
#include <gtest/gtest.h>

#include "runtime/strict_json.h"

namespace corvak {
namespace {

TEST(StrictJson, RefusesRepeatedKeysAtAnyDepthAndNamesThem) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  for (const Case& c : {
           Case{R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", nullptr},
           Case{R"({"a":1,"a":1})", "duplicate field `a`"},
           Case{R"({"x":[{"y":{"mode":"copy","mode":"move"}}]})", "duplicate field `mode`"},
           Case{R"([{"k":1},{"k":2,"k":3}])", "duplicate field `k`"},
       }) {
    const auto read = read_strict_json(c.text);
    if (!c.error) {
      EXPECT_TRUE(read) << c.text;
      continue;
    }
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error);
    EXPECT_FALSE(parse_strict_json(c.text));
  }
  for (const char* bad : {R"({"a":1} x)", R"({"a":)", ""}) {
    const auto read = read_strict_json(bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_FALSE(read.error().empty());
  }
}

}  // namespace
}  // namespace corvak
