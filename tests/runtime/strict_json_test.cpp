// The one strict reader: a key repeated in any object, however deep, refuses
// the whole text and names the key.
#include <gtest/gtest.h>

#include <cmath>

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

TEST(StrictJson, CompactWriterNumbersAndStrings) {
  struct Case {
    nlohmann::ordered_json value;
    const char* text;
  } cases[] = {
      {30.0, "30.0"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.5e-7, "1.5e-7"},
      {0.0001, "0.0001"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {std::nan(""), "null"},
      {-INFINITY, "null"},
      {-7, "-7"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {"a\"\\\b\t\n\f\r\x01\x7f ç", R"("a\"\\\b\t\n\f\r\u0001 ç")"},
      {nlohmann::ordered_json{{"z", 1}, {"a", nlohmann::ordered_json::array({1.0, nullptr, true})}},
       R"({"z":1,"a":[1.0,null,true]})"},
  };
  for (const auto& c : cases) {
    auto text = write_compact_json(c.value);
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, c.text);
  }
  EXPECT_FALSE(write_compact_json(nlohmann::ordered_json("\xff")));
}

TEST(StrictJson, RecordMembersKeepTheirWidths) {
  auto value =
      read_strict_json(R"({"u8":256,"neg":-1,"f":1.5,"s":"x","big":18446744073709551615})");
  ASSERT_TRUE(value);
  auto r = StrictRecord::of(*value, "struct R");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->required<std::uint8_t>("u8").error(), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(r->required<std::uint32_t>("neg").error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(r->required<std::int64_t>("f").error(),
            "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(r->required<std::int64_t>("big").error(),
            "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(r->required<std::uint64_t>("big").value(), 18446744073709551615u);
  EXPECT_EQ(r->required<std::string>("u8").error(),
            "invalid type: integer `256`, expected a string");
  EXPECT_EQ(r->required<std::string>("nope").error(), "missing field `nope`");
  EXPECT_EQ(r->or_default<std::string>("nope", "d").value(), "d");
  EXPECT_EQ(StrictRecord::of(nlohmann::json::array(), "struct R").error(),
            "invalid type: sequence, expected struct R");
  // Where a syntax error lies is named.
  EXPECT_NE(read_strict_json("{\n  \"a\": x}").error().find("line 2, column"), std::string::npos);
}

}  // namespace
}  // namespace corvak
