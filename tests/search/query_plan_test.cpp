// The plan one search's words become: the required words drop fillers (all of
// them only when nothing else is left), each has its stem beside it, phrase
// variants exist only for several words, and the term query falls back to the
// required words.
#include "search/query_plan.h"

#include <gtest/gtest.h>

#include "dil_kaydi/dil_kaydi_support.h"

namespace corvak::search {
namespace {

using testing_support::langs;
using Words = std::vector<std::string>;

TEST(QueryPlan, WordsRequiredWordsStemsAndTerms) {
  struct Case {
    const char* text;
    Words request_terms;
    Words words, required, stems, terms;
    bool phrases;
  };
  const Case cases[] = {
      {"  ", {}, {}, {}, {}, {}, false},
      {"?!", {}, {}, {}, {}, {}, false},
      {"arabada", {}, {"arabada"}, {"arabada"}, {"araba"}, {"arabada"}, false},
      {"kedi ve kopek",
       {},
       {"kedi", "ve", "kopek"},
       {"kedi", "kopek"},
       {"kedi", "kopek"},
       {"kedi", "kopek"},
       true},
      {"ve ile", {}, {"ve", "ile"}, {"ve", "ile"}, {"ve", "ile"}, {"ve", "ile"}, true},
      {" mavi deniz ",
       {"mavi deniz"},
       {"mavi", "deniz"},
       {"mavi", "deniz"},
       {"mavi", "deniz"},
       {"mavi deniz"},
       true},
  };
  for (const Case& c : cases) {
    const QueryPlan plan = plan_query(c.text, c.request_terms, langs({"tr", "en"}));
    EXPECT_EQ(plan.words, c.words) << c.text;
    EXPECT_EQ(plan.required, c.required) << c.text;
    EXPECT_EQ(plan.stems, c.stems) << c.text;
    EXPECT_EQ(plan.terms, c.terms) << c.text;
    EXPECT_EQ(!plan.spoken.empty(), c.phrases) << c.text;
    if (!plan.spoken.empty()) EXPECT_EQ(plan.spoken.front(), c.words) << c.text;
  }
  EXPECT_EQ(plan_query(" mavi deniz ", {}, langs({"en"})).text, "mavi deniz");
}

}  // namespace
}  // namespace corvak::search
