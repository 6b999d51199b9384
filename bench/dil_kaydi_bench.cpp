// Normalising index text for many files at once: 100 MB of mixed Turkish,
// English and Japanese texts, reported in MB/s (1 MB = 10^6 bytes).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dil_kaydi/normalize.h"

namespace corvak {
namespace {

// A lower bound in UTF-8 bytes, not characters. The corpus ends with the text that reaches it, so
// it may run over by less than one text.
constexpr std::size_t kCorpusBytes = 100'000'000;

// Texts the size of one file's index column: names, titles, notes, speech.
const std::vector<std::string>& corpus() {
  // Built once, on the first call, and shared by both benchmarks, so they normalise identical
  // input.
  static const std::vector<std::string> texts = [] {
    const char* samples[] = {
        "C0001.MP4 Röportaj İSTANBUL çekimi, ŞEHİR manzarası ve bir şey daha",
        "ne yapıyorsun burada? Şimdi geliyorum, falan filan, değil mi abi",
        "yarın sabah Kadıköy'de drone çekeceğiz; ışık güzel olacak, böyle devam",
        "Interview with the director about the final cut, take 3 of the wide shot",
        "B-roll: sunset over the harbour, slow pan left, stabilised in post",
        "東京タワーの夜景を撮影しました。明日は渋谷で撮ります。",
        "カメラのバッテリーが切れそうです 4K 60fps テスト",
        "Straße Æsir Łódź café naïve — mixed Latin with ligatures and accents",
    };
    std::vector<std::string> out;
    std::size_t total = 0;
    for (std::size_t i = 0; total < kCorpusBytes; ++i) {
      // Join two or three samples so texts vary in length and mix scripts.
      std::string text = samples[i % std::size(samples)];
      // The steps 7 and 5 share no factor with the 8 samples, so the partners cycle through all of
      // them. For i = 1 the text is samples 1 and (7 + 3) % 8 = 2; for i = 0 it is samples 0, 3
      // and 1, as every third text gets a third part.
      text.append(" ").append(samples[(i * 7 + 3) % std::size(samples)]);
      if (i % 3 == 0) text.append(" ").append(samples[(i * 5 + 1) % std::size(samples)]);
      // The size is added before the move, which leaves the string's content unspecified.
      total += text.size();
      out.push_back(std::move(text));
    }
    return out;
  }();
  return texts;
}

void normalise_corpus(benchmark::State& state, LanguageSet languages) {
  // Fetching the corpus and summing its bytes happen before the timed loop, so neither counts.
  const auto& texts = corpus();
  std::size_t bytes = 0;
  for (const std::string& text : texts) bytes += text.size();
  for (auto _ : state) {
    // Summing the output sizes and passing the sum to DoNotOptimize keeps the compiler from
    // dropping the normalisation as unused.
    std::size_t out = 0;
    for (const std::string& text : texts) out += normalize_index_text(text, languages).size();
    benchmark::DoNotOptimize(out);
  }
  // The value is the megabytes of one iteration; the flag multiplies it by the iteration count and
  // divides by the time. 100 MB per iteration and 3 iterations in 1.5 s give 200.
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

LanguageSet set_of(std::initializer_list<std::string_view> codes) {
  LanguageSet set;
  for (std::string_view code : codes) set.insert(parse_language_code(code).value());
  return set;
}

// The two benchmarks differ only in "tr", so the gap between them is the cost of having Turkish in
// the set.
void BM_NormalizeMixed_WithTurkish(benchmark::State& state) {
  normalise_corpus(state, set_of({"tr", "en", "ja"}));
}
void BM_NormalizeMixed_WithoutTurkish(benchmark::State& state) {
  normalise_corpus(state, set_of({"en", "ja"}));
}
BENCHMARK(BM_NormalizeMixed_WithTurkish)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NormalizeMixed_WithoutTurkish)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvak
