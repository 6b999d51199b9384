// Where a long array reply splits into runs of whole elements.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/answer_parts.h"

namespace corvak::lib {
using namespace corvak::app;
namespace {

using nlohmann::ordered_json;

// The runs read as the page reads them, joined into one array.
ordered_json joined(std::string_view reply, const std::vector<app::ReplyRun>& runs) {
  ordered_json all = ordered_json::array();
  for (const app::ReplyRun& run : runs) {
    const auto part =
        ordered_json::parse("[" + std::string(reply.substr(run.begin, run.end - run.begin)) + "]");
    EXPECT_FALSE(part.empty()) << "an empty run";
    for (const auto& element : part) all.push_back(element);
  }
  return all;
}

TEST(ArrayReplyRuns, RunsOfWholeElementsJoinIntoTheArrayAsWritten) {
  // Texts that hold the characters which end an element or a string, escaped
  // or not, and elements of very different sizes.
  ordered_json elements = ordered_json::array();
  for (int i = 0; i < 400; ++i) {
    elements.push_back({{"i", i},
                        {"ad", "ışık,]} \"\\\"" + std::to_string(i)},
                        {"yol", std::string(i % 7 == 0 ? 300 : 3, '\\')},
                        {"ic", {i, {{"x", "],[{"}}, ordered_json::array()}},
                        {"n", nullptr}});
    elements.push_back(i % 3 == 0 ? ordered_json("\",\"") : ordered_json(i * 1.5));
  }
  const std::string reply = "{\"ok\":" + elements.dump() + "}";
  for (std::size_t parts : {2, 3, 7, 32, 5000}) {
    const auto runs = app::array_reply_runs(reply, parts);
    ASSERT_GE(runs.size(), 2u) << parts;
    EXPECT_LE(runs.size(), parts);
    EXPECT_EQ(joined(reply, runs), elements) << parts;
    for (std::size_t r = 1; r < runs.size(); ++r)
      EXPECT_EQ(reply[runs[r].begin - 1], ',') << "run " << r << " of " << parts;
    if (parts <= 32) {
      // About equal: no run more than twice its share.
      for (const app::ReplyRun& run : runs)
        EXPECT_LE(run.end - run.begin, 2 * reply.size() / parts) << parts;
    }
  }
  // Two elements in two runs, one each.
  const std::string two = R"({"ok":[{"a":[1,2]},"b,c"]})";
  const auto runs = app::array_reply_runs(two, 8);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(two.substr(runs[0].begin, runs[0].end - runs[0].begin), R"({"a":[1,2]})");
  EXPECT_EQ(two.substr(runs[1].begin, runs[1].end - runs[1].begin), R"("b,c")");
}

TEST(ArrayReplyRuns, AnythingButALongArrayReplyTravelsWhole) {
  const char* const whole[] = {
      R"({"err":"kilit, [zehirli]"})",
      R"({"ok":{"a":[1,2,3]}})",
      R"({"ok":"[1,2]}"})",
      R"({"ok":[]})",
      R"({"ok":[{"a":1,"b":2}]})",
      R"({"ok":[1,2])",
      R"({"ok":[1,"2]})",
      R"({"ok":[1,2]]})",
      R"({"ok":[1,2],"x":[3]})",
      R"({"ok":[1,,2]})",
      R"( {"ok":[1,2]})",
      "",
  };
  for (const char* reply : whole) EXPECT_TRUE(app::array_reply_runs(reply, 4).empty()) << reply;
  // One part is no split.
  EXPECT_TRUE(app::array_reply_runs(R"({"ok":[1,2,3]})", 1).empty());
}

}  // namespace
}  // namespace corvak::lib
