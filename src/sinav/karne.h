#pragma once
// The scorecard of search against the ground truth: one row per query of
// the plain replay, one per recorded request replayed, and the summary
// figures (top 1, 5, 10, misses, median rank, mean reciprocal rank).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::sinav {

struct SorguSirasi {
  std::string sorgu;
  std::optional<std::uint64_t> sira;  // 1-based rank of the first marked clip
  std::uint64_t donen = 0;
  std::uint64_t dogru_sayisi = 0;
  bool operator==(const SorguSirasi&) const = default;
};

struct UretimTekrari {
  std::string sorgu;
  std::vector<std::int64_t> dogrular;
  std::vector<std::int64_t> ham;
  std::vector<std::int64_t> kesin;
  std::vector<std::int64_t> belirgin;
  std::vector<std::int64_t> haric;
  bool ortam_farki = false;
  bool operator==(const UretimTekrari&) const = default;
};

struct RankSummary {
  std::uint64_t sorgu = 0;
  double top1 = 0, top5 = 0, top10 = 0, kacirma = 0;
  std::optional<double> medyan;
  double mrr = 0;
  bool operator==(const RankSummary&) const = default;
};

struct SinavKarnesi {
  RankSummary ozet;
  std::uint64_t gecersiz = 0;
  std::vector<SorguSirasi> sonuclar;
  std::uint64_t eski = 0;
  std::vector<UretimTekrari> uretim;
};

RankSummary summarise_exam_ranks(const std::vector<SorguSirasi>& rows);

// The answer's keys in their fixed order, the summary's first.
nlohmann::ordered_json exam_json(const SinavKarnesi& karne);

}  // namespace corvak::sinav
