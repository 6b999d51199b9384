/*
 * Condenses the rank of each query into summary figures and lays out the scorecard as JSON.
 * `summarise_exam_ranks` takes shares over all rows but the median over found ones only;
 * `exam_json` does not call it and writes the summary already stored in the card.
 */
#include "sinav/karne.h"

#include <algorithm>

namespace corvak::sinav {

RankSummary summarise_exam_ranks(const std::vector<SorguSirasi>& rows) {
  RankSummary s;
  s.sorgu = rows.size();
  // Leaves the figures at 0 and the median unset, and keeps the divisions below from dividing by
  // zero.
  if (rows.empty()) return s;
  std::vector<std::uint64_t> found;
  double reciprocal = 0;
  for (const SorguSirasi& row : rows) {
    // A miss adds nothing to the reciprocal sum but still counts in the divisor.
    if (!row.sira) continue;
    found.push_back(*row.sira);
    reciprocal += 1.0 / static_cast<double>(*row.sira);
  }
  // Ranks 1, 4 and none give top1 1/3, top5 2/3, kacirma 1/3, mrr 1.25/3 and medyan 2.5.
  const auto n = static_cast<double>(rows.size());
  const auto share = [&](std::uint64_t limit) {
    return static_cast<double>(std::ranges::count_if(found, [&](auto r) { return r <= limit; })) /
           n;
  };
  s.top1 = share(1);
  s.top5 = share(5);
  s.top10 = share(10);
  s.kacirma = (n - static_cast<double>(found.size())) / n;
  s.mrr = reciprocal / n;
  if (!found.empty()) {
    std::ranges::sort(found);
    // The upper middle; an even count averages it with the one before, so 2 and 5 give 3.5.
    const std::size_t mid = found.size() / 2;
    s.medyan = found.size() % 2 == 1 ? static_cast<double>(found[mid])
                                     : static_cast<double>(found[mid - 1] + found[mid]) / 2.0;
  }
  return s;
}

nlohmann::ordered_json exam_json(const SinavKarnesi& k) {
  using ojson = nlohmann::ordered_json;
  ojson sonuclar = ojson::array();
  for (const SorguSirasi& row : k.sonuclar)
    sonuclar.push_back(ojson{{"sorgu", row.sorgu},
                             {"sira", row.sira ? ojson(*row.sira) : ojson()},
                             {"donen", row.donen},
                             {"dogru_sayisi", row.dogru_sayisi}});
  ojson uretim = ojson::array();
  for (const UretimTekrari& row : k.uretim)
    uretim.push_back(ojson{{"sorgu", row.sorgu},
                           {"dogrular", row.dogrular},
                           {"ham", row.ham},
                           {"kesin", row.kesin},
                           {"belirgin", row.belirgin},
                           {"haric", row.haric},
                           {"ortam_farki", row.ortam_farki}});
  const RankSummary& s = k.ozet;
  // Whole values are written as integers, so an empty run reads 0, not 0.0.
  const auto number = [](double v) {
    // The cast cuts the fraction off: 3.0 survives the comparison and is written as 3, while 0.5
    // becomes 0, differs and stays a double.
    const auto whole = static_cast<std::int64_t>(v);
    return static_cast<double>(whole) == v ? ojson(whole) : ojson(v);
  };
  // Null when no query found its clip, so that it cannot be taken for a rank.
  const ojson medyan = s.medyan ? number(*s.medyan) : ojson();
  return ojson{
      {"sorgu", s.sorgu},         {"top1", number(s.top1)},       {"top5", number(s.top5)},
      {"top10", number(s.top10)}, {"kacirma", number(s.kacirma)}, {"medyan", medyan},
      {"mrr", number(s.mrr)},     {"gecersiz", k.gecersiz},       {"sonuclar", std::move(sonuclar)},
      {"eski", k.eski},           {"uretim", std::move(uretim)}};
}

}  // namespace corvak::sinav
