#include "olcum/builtin_benchmark.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvak {
namespace {

// The benchmark answer's keys and their order are what the page reads.
TEST(BuiltinBenchmarkJson, StepsAndTotalsInTheirAnswerOrder) {
  olcum::BenchmarkResult result{12, 4096, {}};
  EXPECT_EQ(nlohmann::ordered_json(result).dump(),
            R"({"klip_sayisi":12,"veritabani_bayt":4096,"adimlar":[]})");
  result.adimlar.push_back({"ara", "arama", 1.5, 1.0, 1.25, 2.0, 3, "satir", -1});
  EXPECT_EQ(
      nlohmann::ordered_json(result).dump(),
      R"({"klip_sayisi":12,"veritabani_bayt":4096,"adimlar":[{"ad":"ara","aciklama":"arama",)"
      R"("ilk_ms":1.5,"en_iyi_ms":1.0,"ortanca_ms":1.25,"en_kotu_ms":2.0,"tur":3,"birim":"satir",)"
      R"("miktar":-1}]})");
}

}  // namespace
}  // namespace corvak
