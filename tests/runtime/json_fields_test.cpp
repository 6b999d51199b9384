/*
 * Checks that CORVAK_JSON_WRITER turns a struct into JSON with its fields in the order given to
 * the macro, and that an empty std::optional becomes null at the top level, inside a list and
 * inside a nested struct. Each sample goes through both nlohmann::ordered_json and nlohmann::json,
 * so one macro line has to serve both types.
 */
#include "runtime/json_fields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvak {
namespace {

struct Inner {
  std::optional<std::string> ad;
  std::optional<std::int64_t> sayi;
};
CORVAK_JSON_WRITER(Inner, ad, sayi)

// Declared out of alphabetical order: the writer keeps the declared one.
struct Outer {
  std::string zeta;
  std::optional<double> alfa;
  std::vector<Inner> icler;
  std::optional<Inner> tek;
};
CORVAK_JSON_WRITER(Outer, zeta, alfa, icler, tek)

TEST(JsonFields, EmptyOptionalsAreNullAndKeysKeepTheirOrder) {
  const struct Case {
    Outer in;
    std::string ordered;  // ordered_json: the declared order
    std::string sorted;   // nlohmann::json: its own sorted keys, same values
  } cases[] = {
      {{},
       R"({"zeta":"","alfa":null,"icler":[],"tek":null})",
       R"({"alfa":null,"icler":[],"tek":null,"zeta":""})"},
      {{"z", 1.5, {{"a", std::nullopt}, {std::nullopt, -3}}, Inner{"b", 7}},
       R"({"zeta":"z","alfa":1.5,"icler":[{"ad":"a","sayi":null},{"ad":null,"sayi":-3}],"tek":{"ad":"b","sayi":7}})",
       R"({"alfa":1.5,"icler":[{"ad":"a","sayi":null},{"ad":null,"sayi":-3}],"tek":{"ad":"b","sayi":7},"zeta":"z"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nlohmann::ordered_json(c.in).dump(), c.ordered);
    // nlohmann::json keeps object keys sorted, so zeta comes last here although it is written
    // first.
    EXPECT_EQ(nlohmann::json(c.in).dump(), c.sorted);
  }
}

TEST(JsonFields, AnOptionalAloneOrInAListIsItsValueOrNull) {
  EXPECT_EQ(nlohmann::ordered_json(std::optional<int>()).dump(), "null");
  // A present zero must print as 0: testing the value instead of its presence would turn it into
  // null.
  EXPECT_EQ(nlohmann::ordered_json(std::optional<int>(0)).dump(), "0");
  EXPECT_EQ(nlohmann::json(std::vector<std::optional<bool>>{true, std::nullopt, false}).dump(),
            "[true,null,false]");
}

}  // namespace
}  // namespace corvak
