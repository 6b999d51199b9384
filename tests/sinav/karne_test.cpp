// The exam's summary figures over the plain replay's ranks, and the exact
// text of the answer.
#include "sinav/karne.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace corvak::sinav {
namespace {

// Rank lists become exam rows, the rows are summarised, and the summary is checked figure by
// figure before the JSON answer is checked as exact text. An empty rank stands for a miss. The
// query names come from the row's position, and the last two values are fixed because only the
// ranks vary between the summary cases.
std::vector<SorguSirasi> ranked(std::initializer_list<std::optional<std::uint64_t>> ranks) {
  std::vector<SorguSirasi> rows;
  for (const auto& rank : ranks) rows.push_back({"q" + std::to_string(rows.size()), rank, 10, 1});
  return rows;
}

TEST(ExamSummary, FiguresOverRanksAndMisses) {
  struct Case {
    std::vector<SorguSirasi> rows;
    RankSummary expected;
  };
  // Expected values run count, top1, top5, top10, misses, median, mrr. For ranks 3, miss, 12, 1
  // the rank 12 is outside the top ten yet no miss, so top10 is 2/4 and misses 1/4. The median
  // skips the miss (1, 3, 12 gives 3), while mrr still divides by 4. An even count averages the
  // middle two: 2 and 5 give 3.5.
  const std::vector<Case> cases = {
      {{}, {0, 0, 0, 0, 0, std::nullopt, 0}},
      {ranked({1, 2, 4, 9}), {4, 0.25, 0.75, 1, 0, 3.0, (1 + 0.5 + 0.25 + 1.0 / 9) / 4}},
      {ranked({1, 2, 9}), {3, 1.0 / 3, 2.0 / 3, 1, 0, 2.0, (1 + 0.5 + 1.0 / 9) / 3}},
      {ranked({std::nullopt, std::nullopt}), {2, 0, 0, 0, 1, std::nullopt, 0}},
      {ranked({3, std::nullopt, 12, 1}),
       {4, 0.25, 0.5, 0.5, 0.25, 3.0, (1.0 / 3 + 1.0 / 12 + 1) / 4}},
      {ranked({2, 5}), {2, 0, 1, 1, 0, 3.5, (0.5 + 0.2) / 2}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RankSummary got = summarise_exam_ranks(cases[i].rows);
    const RankSummary& want = cases[i].expected;
    EXPECT_EQ(got.sorgu, want.sorgu) << i;
    EXPECT_DOUBLE_EQ(got.top1, want.top1) << i;
    EXPECT_DOUBLE_EQ(got.top5, want.top5) << i;
    EXPECT_DOUBLE_EQ(got.top10, want.top10) << i;
    EXPECT_DOUBLE_EQ(got.kacirma, want.kacirma) << i;
    EXPECT_EQ(got.medyan, want.medyan) << i;
    // The sum of reciprocals may round differently with the order of addition, so a small
    // tolerance is allowed.
    EXPECT_NEAR(got.mrr, want.mrr, 1e-12) << i;
  }
}

TEST(ExamAnswer, EmptyRunAndRowsInTheirOrder) {
  // Whole figures are written without a fraction, 0 and not 0.0, and a missing median is null.
  EXPECT_EQ(exam_json(SinavKarnesi{}).dump(),
            R"({"sorgu":0,"top1":0,"top5":0,"top10":0,"kacirma":0,"medyan":null,"mrr":0,)"
            R"("gecersiz":0,"sonuclar":[],"eski":0,"uretim":[]})");

  SinavKarnesi karne;
  // Rank 2 and a miss give top5 0.5, median 2 and mrr (1/2 + 0) / 2 = 0.25.
  karne.sonuclar = {{"deniz", 2, 7, 3}, {"orman", std::nullopt, 0, 1}};
  karne.ozet = summarise_exam_ranks(karne.sonuclar);
  karne.gecersiz = 1;
  karne.eski = 2;
  // The ids 5, 4 are out of numeric order on purpose: the answer must keep them as given.
  karne.uretim = {{"deniz", {4}, {5, 4}, {}, {5}, {9, 11}, true}};
  EXPECT_EQ(exam_json(karne).dump(),
            R"({"sorgu":2,"top1":0,"top5":0.5,"top10":0.5,"kacirma":0.5,"medyan":2,"mrr":0.25,)"
            R"("gecersiz":1,"sonuclar":[{"sorgu":"deniz","sira":2,"donen":7,"dogru_sayisi":3},)"
            R"({"sorgu":"orman","sira":null,"donen":0,"dogru_sayisi":1}],"eski":2,)"
            R"("uretim":[{"sorgu":"deniz","dogrular":[4],"ham":[5,4],"kesin":[],"belirgin":[5],)"
            R"("haric":[9,11],"ortam_farki":true}]})");
}

}  // namespace
}  // namespace corvak::sinav
