/*
 * Checks the text built by error_key_message: its exact layout, its escaping as a separate JSON
 * parser reads it, and its fallback when a value cannot be written.
 */
#include "runtime/error_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvak {
namespace {

// Without parameters the params member is left out. A name given twice keeps its last value, so
// free=1 then free=2 gives 2.
TEST(ErrorText, KeysAndSortedParams) {
  struct Case {
    std::vector<ErrorParam> params;
    std::string expected;
  } cases[] = {
      {{}, R"(corvak:error:{"key":"k"})"},
      {{{"need", "12"}, {"free", "3"}},
       R"(corvak:error:{"key":"k","params":{"free":"3","need":"12"}})"},
      {{{"free", "1"}, {"free", "2"}}, R"(corvak:error:{"key":"k","params":{"free":"2"}})"},
      {{{"ab", "1"}, {"a", "2"}}, R"(corvak:error:{"key":"k","params":{"a":"2","ab":"1"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_key_message("k", c.params), c.expected);
  EXPECT_EQ(error_key_message("error.backend.log_missing"),
            R"(corvak:error:{"key":"error.backend.log_missing"})");
}

TEST(ErrorText, ValuesRoundTripThroughAJsonParser) {
  const std::string tricky = "a\"b\\c\nd\x01/é";
  const std::string text = error_key_message("k", {{"v", tricky}});
  EXPECT_NE(text.find(R"(\u0001)"), std::string::npos);
  EXPECT_NE(text.find("/é"), std::string::npos);  // slash and UTF-8 unescaped
  // The parser takes just the JSON object, so the prefix is cut off first.
  const auto parsed = nlohmann::json::parse(text.substr(kErrorPrefix.size()));
  EXPECT_EQ(parsed["params"]["v"], tricky);
}

// The byte 0xff occurs nowhere in UTF-8, so the value cannot be written; the key k is given up
// with it, and the result is still well formed.
TEST(ErrorText, UnwritableObjectGivesTheUnknownKey) {
  EXPECT_EQ(error_key_message("k", {{"v", "\xff"}}), R"(corvak:error:{"key":"error.unknown"})");
}

}  // namespace
}  // namespace corvak
