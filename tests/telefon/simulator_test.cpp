// Scenario files are test input, but a broken one must still give an error, not a crash.
#include "simulator.h"

#include <gtest/gtest.h>

namespace corvak::tools::telefon {
namespace {

TEST(Simulator, MalformedScenariosAreErrors) {
  // Each text is well-formed JSON, so json::parse accepts it and the refusal has to come from
  // parse_scenario. The cases cover a wrong top-level type, wrong value types, missing keys,
  // values out of range such as size -1, and unknown words such as "explode".
  for (const char* text : {
           R"([])",
           R"({"devices": 5})",
           R"({"devices": [{"files": [{"size": 3}]}]})",
           R"({"devices": [{"files": [{"path": ""}]}]})",
           R"({"devices": [{"files": [{"path": "a.mov", "size": -1}]}]})",
           R"({"devices": [{"files": [{"path": "a.mov", "thumbnail": true}]}]})",
           R"({"devices": [{"files": [{"path": "a.mov", "thumbnail": {"width": 0}}]}]})",
           R"({"devices": [{"files": [{"path": "a.mov", "source": "/nonexistent/fixture"}]}]})",
           R"({"devices": [{"access": "maybe"}]})",
           R"({"devices": [{"rate": 0}]})",
           R"({"devices": [{"name": 7}]})",
           R"({"events": [{"at": 1, "device": "x", "do": "explode"}]})",
           R"({"events": [{"device": "x", "do": "lock"}]})",
       }) {
    auto parsed = parse_scenario(nlohmann::json::parse(text), "");
    EXPECT_FALSE(parsed) << text;
  }
  // A file that cannot be opened is reported through the result as well.
  EXPECT_FALSE(load_scenario("/nonexistent/scenario.json"));
  // The counterpart to the refusals: an object with neither devices nor events is a valid
  // scenario.
  EXPECT_TRUE(parse_scenario(nlohmann::json::object(), ""));
}

}  // namespace
}  // namespace corvak::tools::telefon
